#!/bin/sh
# Times kestrin's analysis of a large cross-compiled R5900 program (about 1 MB of code made of
# generated C functions, switches and function-pointer tables) against objdump -d of the same
# file, and prints the ratio. Usage: bench/scan_bench.sh [path to kestrin] [number of functions]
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
t0=$(now); "$kestrin" "$work/big.elf"; t1=$(now)
"$objdump" -d -m mips:5900 "$work/big.elf" > /dev/null; t2=$(now)
python3 -c "
k = $t1 - $t0; o = $t2 - $t1
print(f'ELF {$size} bytes: kestrin {k:.3f} s, objdump -d {o:.3f} s, ratio {k / o:.2f}')"
