#!/bin/sh
# Times kestrin on a large cross-compiled R5900 program (about 1 MB of code made of generated C
# functions, switches and function-pointer tables) against objdump -d of the same file: the
# analysis alone, and the analysis with generation (--out). Each time is the best of three runs.
# Usage: bench/scan_bench.sh [path to kestrin] [number of functions]
set -eu
kestrin=${1:-build/demo/kestrin}
count=${2:-3000}
cc=${R5900_CC:-mipsel-linux-gnu-gcc-12}
objdump=${R5900_OBJDUMP:-mipsel-linux-gnu-objdump}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/big.c" "$count" <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
out = ["volatile int sink;", "typedef int (*fn)(int);"]
for i in range(count):
    out.append(f"""__attribute__((noinline)) int f{i}(int v)
{{
    int acc = v * {i % 97 + 3};
    for (int k = 0; k < (v & 7); ++k) acc = (acc << 1) ^ (k + {i});
    switch ((unsigned)acc % 9u) {{
    case 0: sink += acc; return acc * 3;
    case 1: sink ^= {i}; return acc - 1;
    case 2: sink -= acc >> 2; return sink;
    case 3: sink |= 5; return acc + sink;
    case 4: sink = acc * {i % 13 + 1}; return 7;
    case 5: return sink / (acc | 1);
    case 6: sink &= acc; return 2;
    case 7: return acc % (sink | 3);
    default: return {i} + acc;
    }}
}}""")
out.append("fn const table[] = {" + ", ".join(f"f{i}" for i in range(count)) + "};")
out.append("""void _start(void)
{
    for (unsigned i = 0;; ++i) sink = table[i % %d](sink);
}""".replace("%d", str(count)))
open(path, "w").write("\n".join(out) + "\n")
PY

"$cc" -march=r5900 -msingle-float -O2 -fno-pic -mno-abicalls -ffreestanding -fno-builtin -G0 \
    -nostdlib -static -Wl,-e,_start -Wl,--build-id=none -Wl,-Ttext-segment=0x100000 \
    -o "$work/big.elf" "$work/big.c"
size=$(stat -c %s "$work/big.elf")

now() { date +%s.%N; }
# best <command...>: the shortest wall time of three runs, in seconds.
best() {
  b=""
  for _ in 1 2 3; do
    t0=$(now); "$@" > /dev/null; t1=$(now)
    b=$(python3 -c "t = $t1 - $t0; b = '$b'; print(t if not b else min(t, float(b)))")
  done
  echo "$b"
}
analysis=$(best "$kestrin" "$work/big.elf")
# A fresh output folder each time, so every run writes all of its files.
generate() { rm -rf "$work/units"; "$kestrin" "$work/big.elf" --out "$work/units"; }
generation=$(best generate)
objdump_time=$(best "$objdump" -d -m mips:5900 "$work/big.elf")
"$kestrin" "$work/big.elf"
python3 -c "
a = $analysis; g = $generation; o = $objdump_time
print(f'ELF {$size} bytes: objdump -d {o:.3f} s')
print(f'kestrin analysis {a:.3f} s, ratio {a / o:.2f}')
print(f'kestrin analysis and --out {g:.3f} s, ratio {g / o:.2f}')"
