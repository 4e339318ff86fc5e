/* Entry of the benchmark program: calls each linked copy of the library's caller in turn.
   COPIES (1 to 4) says how many copies, named c0_ to c3_, the program holds. */
int c0_bench_run(void);
int c1_bench_run(void);
int c2_bench_run(void);
int c3_bench_run(void);

volatile int bench_result;

void _start(void)
{
  bench_result = c0_bench_run();
#if COPIES > 1
  bench_result += c1_bench_run();
#endif
#if COPIES > 2
  bench_result += c2_bench_run();
#endif
#if COPIES > 3
  bench_result += c3_bench_run();
#endif
  for (;;)
    ;
}
