#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang, ASan and UBSan into build/fuzz and runs
# each for the given number of seconds (default 60), all of them or the named ones:
#   bash scripts/fuzz.sh [seconds] [elf|modules|windows|lists|recordings|manifest ...]
# Each target keeps its corpus in build/fuzz/corpus/<target> (grown from seeds made of the bundled
# examples and the tests' R5900 fixtures) and its findings (crash-*, timeout-*, oom-*, leak-*) in
# build/fuzz/artifacts/<target>; the log of the last run is build/fuzz/logs/<target>.log.
# A finding does not end the run: the target goes on until its time is up. To run one input again,
# with the programs' output: build/fuzz/tests/fuzz/fuzz_<target> <file>. Not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
all_targets=(elf modules windows lists recordings manifest)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $target "* ]] || { echo "unknown fuzz target: $target" >&2; exit 2; }
done

# clang's runtime libraries (Debian's libclang-rt-14-dev) hold libFuzzer.
bash scripts/setup.sh clang libclang-rt-14-dev

build=build/fuzz
cmake -S . -B $build -DCMAKE_CXX_COMPILER=clang++ -DPS2_FUZZ=ON -DPS2_SANITIZE=ON -DPS2_BUILD_TESTS=OFF >/dev/null
cmake --build $build -j "$(nproc)"

# Seeds, made afresh every run. Inputs that hold several files separate them with this line.
separator=$'\n~~ next file ~~\n'
seeds=$build/seeds
rm -rf $seeds
mkdir -p $seeds/{elf,modules,windows,lists,recordings,manifest} $build/scratch
programs=($build/examples/sample.elf $build/examples/vu1_sample.elf $build/tests/fuzz/programs/*.elf)
cp "${programs[@]}" $seeds/elf/
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# module PROGRAM: an "SNR2" module whose code (from offset 64, its only seed) is the program's .text.
module() {
  mipsel-linux-gnu-objcopy -O binary --only-section=.text "$1" $build/scratch/text.bin
  local size=$((64 + $(stat -c %s $build/scratch/text.bin)))
  printf "SNR2$(le32 0)$(le32 0)$(le32 0)$(le32 0)$(le32 0)$(le32 64)$(le32 0)"
  printf "$(le32 0)$(le32 0)$(le32 0)$(le32 $size)$(le32 0)$(le32 0)$(le32 0)$(le32 0)"
  cat $build/scratch/text.bin
}
# window PROGRAM: the program's .text as a 1 KiB window image.
window() {
  mipsel-linux-gnu-objcopy -O binary --only-section=.text "$1" $build/scratch/window.bin
  truncate -s 1024 $build/scratch/window.bin
  cat $build/scratch/window.bin
}
sample=$build/examples/sample.elf
other=$build/tests/fuzz/programs/intake_window.elf
{ echo; module $sample; } > $seeds/modules/one
{ echo sample.rel; module $sample; printf '%s' "$separator"; echo copy.rel; module $sample
  printf '%s' "$separator"; echo other.rel; module $other; } > $seeds/modules/three
{ echo 00400000_sample.bin; window $sample; } > $seeds/windows/one
{ echo 00400000_sample.bin; window $sample; printf '%s' "$separator"; echo 00400000_other.bin; window $other
  printf '%s' "$separator"; echo 00500000_again.bin; window $sample; } > $seeds/windows/three
# Entries: the sample's function addresses, a named value and a comment; probes: two of them.
functions=$(mipsel-linux-gnu-nm $sample | awk '$2 == "T" { print $1 }')
{ echo "# functions"; echo "$functions"; echo "sample:40"; } > $seeds/lists/entries
{ cat $seeds/lists/entries; printf '%s' "$separator"; echo "$functions" | head -2; } > $seeds/lists/both
# Recordings rebuilt from the VU1 sample; a recording seed names its start and lets the harness
# name the file by the key of its contents.
recordings=$build/scratch/recordings
rm -rf $recordings
$build/valmoor --scan $build/examples/vu1_sample.elf examples/vu1/vu1_sample.vumanifest $recordings 2>/dev/null
recording_parts() {
  local first=1 file stem
  for file in $recordings/*.bin; do
    stem=$(basename "$file" .bin)
    [ $first = 1 ] || printf '%s' "$separator"
    first=0
    echo "${stem#*_}"
    cat "$file"
  done
}
recording_parts > $seeds/recordings/all
{ echo "$(basename "$(ls $recordings/*.bin | head -1)")"; cat "$(ls $recordings/*.bin | head -1)"; } \
  > $seeds/recordings/named
{ echo elf; cat $build/examples/vu1_sample.elf; printf '%s' "$separator"; echo manifest
  cat examples/vu1/vu1_sample.vumanifest; } > $seeds/manifest/scan
{ echo elf; cat $build/examples/vu1_sample.elf; printf '%s' "$separator"; recording_parts; } \
  > $seeds/manifest/make

# The harnesses write their input files and the programs' output for every execution: in memory
# (/dev/shm) where there is one, as that doubles the executions per second.
scratch_root=$PWD/$build
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_root=/dev/shm
export TMPDIR
TMPDIR=$(mktemp -d "$scratch_root/ps2-fuzz.XXXXXX")
trap 'rm -rf "$TMPDIR"' EXIT
mkdir -p $build/logs
summary=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  log=$build/logs/$target.log
  mkdir -p "$corpus" "$artifacts"
  before=$(ls "$artifacts" | sort)
  echo "== fuzz_$target for ${seconds}s"
  # Fork mode with one job: a crash, timeout or out-of-memory input is saved and fuzzing goes on.
  $build/tests/fuzz/fuzz_$target "$corpus" "$seeds/$target" -dict=tests/fuzz/fuzz.dict \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
    -artifact_prefix="$artifacts/" >"$log" 2>&1 || true
  executions=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  found=$(comm -13 <(echo "$before") <(ls "$artifacts" | sort) | grep . || true)
  line="fuzz_$target: ${executions:-0} executions, $(echo -n "$found" | grep -c . || true) new findings"
  echo "$line"
  summary+=("$line")
  for artifact in $found; do
    echo "  $artifacts/$artifact"
    # The report of a crash or leak, from running its input once more (timeouts and
    # out-of-memory inputs are not run again: their kind is in the name).
    case $artifact in
      crash-* | leak-*)
        timeout 120 $build/tests/fuzz/fuzz_$target -runs=1 -close_fd_mask=1 "$artifacts/$artifact" 2>&1 |
          grep -m 2 -E 'runtime error:|^SUMMARY:' | sed 's/^/    /' || true ;;
    esac
  done
done
echo "== summary"
printf '%s\n' "${summary[@]}"
