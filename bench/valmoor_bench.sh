#!/bin/sh
# Times valmoor on the unkind recordings of the shared hostile inputs: the Q-reading loops alone,
# with 16 and with 512 jump-target programs in the same image (made here from the loops), the
# recording that yields 2,048 programs, and --scan of a 4 MiB all-zero ELF. Each time is the best
# wall time of a few runs; a run that outlasts the limit is cut off and shown as "> limit".
# Usage: bench/valmoor_bench.sh [path to valmoor] [hostile-inputs/valmoor dir] [runs]
# Environment: VALMOOR_BENCH_LIMIT, seconds per run (default 900).
set -eu
valmoor=${1:-build/test-plain/valmoor}
hostile=${2:-../shared/hostile-inputs/valmoor}
runs=${3:-3}
limit=${VALMOOR_BENCH_LIMIT:-900}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The loops recording with N pairs turned into IADDIU vi3, vi00, k: each constant is a jump target,
# so the image yields N more programs. The recording is written under the key of its new contents.
python3 - "$hostile/q_reads_in_loops" "$work" <<'PY'
import glob, os, struct, sys
src, work = sys.argv[1], sys.argv[2]
MASK = 0x3FFF
WALK = {0x20: (1, 0, 1), 0x21: (1, 1, 1), 0x24: (0, 0, 1), 0x25: (0, 1, 1), 0x28: (1, 0, 0),
        0x29: (1, 0, 0), 0x2C: (1, 0, 0), 0x2D: (1, 0, 0), 0x2E: (1, 0, 0), 0x2F: (1, 0, 0)}

def word(img, o):
    return struct.unpack_from('<I', img, o & MASK)[0]

def extent(img, start):
    visited, pending, found = bytearray(2048), [start & MASK], []
    while pending:
        pc, end = pending.pop(), False
        for _ in range(4096):
            if visited[pc // 8]:
                break
            visited[pc // 8] = 1
            found.append(pc)
            if end:
                break
            upper = word(img, pc + 4)
            end = bool(upper & 0x40000000)
            if not upper & 0x80000000:
                lower = word(img, pc)
                rule = WALK.get(lower >> 25)
                if rule:
                    imm = lower & 0x7FF
                    if rule[0]:
                        pending.append((pc + 8 + (imm - 0x800 if imm & 0x400 else imm) * 8) & MASK)
                    if rule[1]:
                        pending.append((pc + 16) & MASK)
                    end = end or bool(rule[2])
            pc = (pc + 8) & MASK
    return sorted(found)

def key(img, start):
    h = 0xCBF29CE484222325 ^ start
    for o in extent(img, start):
        for b in struct.pack('<I', o) + bytes(img[o:o + 8]):
            h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h

loops = bytearray(open(glob.glob(src + '/*.bin')[0], 'rb').read())
for n in (16, 512):
    img = bytearray(loops)
    step = 2040 // n
    for i in range(n):
        pair = 8 + i * step                    # below 0x3FF0: the E bit and the DIV stay
        struct.pack_into('<I', img, pair * 8, 0x10030000 | (pair + 1) % 2040)
    out = os.path.join(work, 'jump_targets_%d' % n)
    os.makedirs(out)
    open(os.path.join(out, '%016X_0000.bin' % key(img, 0)), 'wb').write(img)
PY
truncate -s 4M "$work/zero.elf"

now() { date +%s.%N; }
# best <command...>: the shortest wall time of the runs, in seconds.
best() {
    shortest=
    i=0
    while [ "$i" -lt "$runs" ]; do
        t0=$(now)
        status=0
        timeout "$limit" "$@" >/dev/null 2>&1 || status=$?
        if [ "$status" -eq 124 ]; then echo "> $limit"; return; fi
        t=$(python3 -c "print($(now) - $t0)")
        shortest=$(python3 -c "s = '$shortest'; print($t if not s else min($t, float(s)))")
        i=$((i + 1))
    done
    printf '%.2f\n' "$shortest"
}

out="$work/out"
printf '%-58s %s\n' "input" "seconds"
printf '%-58s %s\n' "q_reads_in_loops (one recording)" "$(best "$valmoor" "$hostile/q_reads_in_loops" "$out")"
printf '%-58s %s\n' "q_reads_in_loops with 16 jump-target programs" "$(best "$valmoor" "$work/jump_targets_16" "$out")"
printf '%-58s %s\n' "q_reads_in_loops with 512 jump-target programs" "$(best "$valmoor" "$work/jump_targets_512" "$out")"
printf '%-58s %s\n' "every_pair_a_jump_target (2,048 programs)" \
    "$(best "$valmoor" "$hostile/every_pair_a_jump_target" "$out")"
printf '%-58s %s\n' "--scan of a 4 MiB zero ELF, one manifest line" \
    "$(best "$valmoor" --scan "$work/zero.elf" "$hostile/scan_zero_elf/one_segment.vumanifest" "$out/scan")"
