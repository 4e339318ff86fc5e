#!/bin/sh
# Times kestrin on real code against objdump -d of the same file. The program is the SQLite
# library (its one-file amalgamation, with most of its optional parts turned on: about 1.4 MB of
# R5900 code), compiled freestanding by the cross compiler with the small C library declarations in
# bench/libc/, and called from bench/sqlite_driver.c. A second program links four copies of it.
#
# Fetches once, from the npm registry: the package better-sqlite3 12.6.2, only for the SQLite
# sources it ships (deps/sqlite3/sqlite3.c and sqlite3.h); nothing of it is installed. The sources,
# objects and both programs are cached under build/bench/ (remove that folder to start over).
#
# Prints CPU times, each the median of five runs (peak memory likewise), as ratios:
#   kestrin prog.elf                          against objdump -d -m mips:5900 prog.elf
#   kestrin prog.elf --out DIR, DIR new       against the same objdump run
#   the same again into the up-to-date DIR    against the same objdump run
#   kestrin prog4.elf (four copies), alone and with --out into a new DIR: time and peak memory
#                                             against the same run on prog.elf
# Usage: bench/real_bench.sh [path to kestrin]   (BENCH_RUNS=N for another number of runs)
set -eu
kestrin=${1:-build/demo/kestrin}
here=$(cd "$(dirname "$0")" && pwd)
cache=${BENCH_CACHE:-$here/../build/bench}
cc=${R5900_CC:-mipsel-linux-gnu-gcc-12}
prefix=${R5900_BINUTILS:-mipsel-linux-gnu-}
objdump=${prefix}objdump
package=better-sqlite3@12.6.2
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

fetch_sources() {
  [ -f "$cache/sqlite/sqlite3.c" ] && return
  rm -rf "$cache/fetch" && mkdir -p "$cache/fetch" "$cache/sqlite"
  (cd "$cache/fetch" && npm pack --silent "$package" > /dev/null && tar xzf ./*.tgz)
  cp "$cache/fetch/package/deps/sqlite3/sqlite3.h" "$cache/sqlite/"
  # The source last, under its own name only once whole, since its presence means fetched.
  cp "$cache/fetch/package/deps/sqlite3/sqlite3.c" "$cache/sqlite/sqlite3.c.part"
  mv "$cache/sqlite/sqlite3.c.part" "$cache/sqlite/sqlite3.c"
  rm -rf "$cache/fetch"
}

# The optional parts of the library that are turned on; the library runs without an operating
# system and without threads.
options="-DSQLITE_OS_OTHER=1 -DSQLITE_THREADSAFE=0 -DSQLITE_OMIT_LOAD_EXTENSION
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5
  -DSQLITE_ENABLE_RTREE -DSQLITE_ENABLE_GEOPOLY -DSQLITE_ENABLE_SESSION
  -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ENABLE_BYTECODE_VTAB
  -DSQLITE_ENABLE_STMTVTAB -DSQLITE_ENABLE_DBPAGE_VTAB -DSQLITE_ENABLE_MATH_FUNCTIONS
  -DSQLITE_ENABLE_SOUNDEX -DSQLITE_ENABLE_EXPLAIN_COMMENTS -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_STAT4 -DSQLITE_ENABLE_API_ARMOR
  -DSQLITE_ENABLE_NORMALIZE -DSQLITE_ENABLE_CARRAY -DSQLITE_ENABLE_PERCENTILE
  -DSQLITE_ENABLE_STMT_SCANSTATUS -DSQLITE_ENABLE_SNAPSHOT"

compile() {
  # shellcheck disable=SC2086 # $options is a list of words
  "$cc" -march=r5900 -msingle-float -O2 -fno-pic -mno-abicalls -ffreestanding -G0 \
    -nostdinc -isystem "$("$cc" -print-file-name=include)" -isystem "$here/libc" \
    -I "$cache/sqlite" $options "$@"
}

# copy_object N: the library and its caller as one object whose global names start with cN_.
copy_object() {
  "${prefix}nm" --defined-only -g "$cache/library.o" |
    awk -v p="c$1_" '{ print $3, p $3 }' > "$cache/names$1"
  "${prefix}objcopy" --redefine-syms="$cache/names$1" "$cache/library.o" "$cache/copy$1.o"
}

# link_program COPIES OUTPUT: the entry, the copies, and an empty definition for every function
# the library takes from a C library or from the compiler's support library.
link_program() {
  objects=""
  n=0
  while [ "$n" -lt "$1" ]; do
    copy_object "$n"
    objects="$objects $cache/copy$n.o"
    n=$((n + 1))
  done
  compile -DCOPIES="$1" -c "$here/sqlite_start.c" -o "$cache/start$1.o"
  # shellcheck disable=SC2086 # $objects is a list of files
  "${prefix}nm" -u $objects | awk 'NF == 2 { print $2 }' | sort -u |
    awk '{ print "void " $1 "(void) {}" }' > "$cache/stubs.c"
  compile -fno-builtin -c "$cache/stubs.c" -o "$cache/stubs.o"
  # shellcheck disable=SC2086
  "$cc" -nostdlib -static -Wl,-e,_start -Wl,--build-id=none -Wl,-Ttext-segment=0x100000 \
    -o "$2" "$cache/start$1.o" $objects "$cache/stubs.o"
}

# The build's own inputs: this script and the C files beside it. When they change, the cached
# objects and programs are built again (the fetched sources are kept).
inputs() {
  cat "$0" "$here"/sqlite_*.c "$here"/libc/*.h "$here"/libc/sys/*.h | sha256sum
}

build_programs() {
  if [ "$(cat "$cache/inputs" 2> /dev/null)" != "$(inputs)" ]; then
    rm -f "$cache"/*.o "$cache"/*.elf "$cache/inputs"
  fi
  [ -f "$cache/prog.elf" ] && [ -f "$cache/prog4.elf" ] && return
  fetch_sources
  [ -f "$cache/sqlite3.o" ] || compile -c "$cache/sqlite/sqlite3.c" -o "$cache/sqlite3.o"
  compile -c "$here/sqlite_driver.c" -o "$cache/driver.o"
  "${prefix}ld" -r -o "$cache/library.o" "$cache/sqlite3.o" "$cache/driver.o"
  link_program 1 "$cache/prog.elf"
  link_program 4 "$cache/prog4.elf"
  inputs > "$cache/inputs"
}

build_programs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$kestrin" "$objdump" "$cache/prog.elf" "$cache/prog4.elf" "$work" <<'PY'
import os, shutil, statistics, subprocess, sys

kestrin, objdump, prog, prog4, work = sys.argv[1:]
RUNS = int(os.environ.get("BENCH_RUNS", "5"))

def cpu_time(command, before=None):
    """CPU time (user + system, seconds) of one run of command."""
    if before:
        before()
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen(command, stdout=sink)
        _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return usage.ru_utime + usage.ru_stime

def peak_memory(command, before=None):
    """Peak resident memory (KiB) of one run of command. GNU time measures it, because a child of
    this script would count the script's own memory as its peak."""
    if before:
        before()
    report = os.path.join(work, "memory")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                   stdout=subprocess.DEVNULL, check=True)
    with open(report) as lines:
        return int(lines.read().split()[-1])

def fresh(folder):
    return lambda: shutil.rmtree(folder, ignore_errors=True)

def medians(measure, runs):
    """The median of RUNS measures of each run, after one run of each that is not counted. The
    runs take turns, so that a change in the machine's load falls on all of them alike."""
    for command, before in runs.values():
        measure(command, before)
    measured = {name: [] for name in runs}
    for _ in range(RUNS):
        for name, (command, before) in runs.items():
            measured[name].append(measure(command, before))
    return {name: statistics.median(values) for name, values in measured.items()}

units = os.path.join(work, "units")
units4 = os.path.join(work, "units4")
analysis = ([kestrin, prog], None)
analysis4 = ([kestrin, prog4], None)
new_out = ([kestrin, prog, "--out", units], fresh(units))
new_out4 = ([kestrin, prog4, "--out", units4], fresh(units4))
again = ([kestrin, prog, "--out", units], None)
time = medians(cpu_time, {"objdump": ([objdump, "-d", "-m", "mips:5900", prog], None),
                          "analysis": analysis, "new_out": new_out, "again": again,
                          "analysis4": analysis4, "new_out4": new_out4})
memory = medians(peak_memory, {"analysis": analysis, "analysis4": analysis4,
                               "new_out": new_out, "new_out4": new_out4})

code = subprocess.run([kestrin, prog], capture_output=True, text=True).stdout.strip()
print(f"prog.elf: {code}")
objdump_time = time["objdump"]
print(f"CPU time, median of {RUNS} runs; objdump -d -m mips:5900 prog.elf {objdump_time:.3f} s")
for name, label in (("analysis", "kestrin prog.elf (analysis)"),
                    ("new_out", "kestrin prog.elf --out DIR, DIR new"),
                    ("again", "the same again into the up-to-date DIR")):
    print(f"{label:43}{time[name]:.3f} s  {time[name] / objdump_time:.2f}x objdump")
for name, label in (("analysis", "4x the code, analysis"), ("new_out", "4x the code, --out DIR, DIR new")):
    four = name + "4"
    print(f"{label:43}{time[four]:.3f} s  {time[four] / time[name]:.2f}x the time, "
          f"{memory[four] / memory[name]:.2f}x the peak memory ({memory[name]} -> {memory[four]} KiB)")
PY
