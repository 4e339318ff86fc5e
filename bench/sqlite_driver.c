/* The library's caller in the benchmark program: opens an in-memory database, runs a few
   statements and walks their rows, so that the analysis reaches the library from the entry point
   the way a real program's main would. The program is only analysed, never run. */
#include "sqlite3.h"

/* No operating system: the library is built without one, and the in-memory database needs none. */
int sqlite3_os_init(void) { return SQLITE_OK; }
int sqlite3_os_end(void) { return SQLITE_OK; }

static int count_row(void *counter, int columns, char **values, char **names)
{
  (void)values;
  (void)names;
  *(int *)counter += columns;
  return 0;
}

static const char *const statements[] = {
  "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c REAL)",
  "CREATE VIRTUAL TABLE f USING fts5(body)",
  "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1, y0, y1)",
  "INSERT INTO t(b, c) SELECT printf('row %d', value), value * 1.5 FROM generate_series(1, 100)",
  "SELECT json_group_array(json_object('b', b, 'c', round(c, 2))) FROM t WHERE c > 10",
  "SELECT b, count(*) OVER (ORDER BY c) FROM t ORDER BY b DESC LIMIT 5",
};

int bench_run(void)
{
  sqlite3 *db = 0;
  int seen = 0;
  if (sqlite3_initialize() != SQLITE_OK || sqlite3_open(":memory:", &db) != SQLITE_OK)
    return -1;
  for (unsigned i = 0; i < sizeof statements / sizeof statements[0]; ++i) {
    char *error = 0;
    if (sqlite3_exec(db, statements[i], count_row, &seen, &error) != SQLITE_OK)
      sqlite3_free(error);
  }
  sqlite3_stmt *statement = 0;
  if (sqlite3_prepare_v2(db, "SELECT a, b, c FROM t WHERE a > ?", -1, &statement, 0) == SQLITE_OK) {
    sqlite3_bind_int(statement, 1, 10);
    while (sqlite3_step(statement) == SQLITE_ROW)
      seen += sqlite3_column_int(statement, 0) + sqlite3_column_bytes(statement, 1);
    sqlite3_finalize(statement);
  }
  sqlite3_int64 size = 0;
  sqlite3_free(sqlite3_serialize(db, "main", &size, 0));
  sqlite3_close(db);
  sqlite3_shutdown();
  return seen;
}
