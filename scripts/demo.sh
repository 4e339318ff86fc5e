#!/usr/bin/env bash
# Builds the translators and the bundled samples, then runs the main job end to end: kestrin on the
# R5900 sample (statistics, units, and the same code as a module and a code window), valmoor on the
# recordings rebuilt from the VU1 sample; every generated source is compiled against the test-only
# runtime headers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/demo -DPS2_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)"
# compile_all DIR: compiles every generated .cpp file of DIR (syntax and semantics, no linking).
compile_all() {
  for source in "$1"/*.cpp; do
    g++ -std=c++20 -fsyntax-only -I tests/include "$source"
  done
}
echo "== kestrin build/demo/examples/sample.elf --stats"
build/demo/kestrin build/demo/examples/sample.elf --stats
# The EE road: write the sample's units and compile them against the test runtime headers.
echo "== kestrin build/demo/examples/sample.elf --out build/demo/sample_units"
build/demo/kestrin build/demo/examples/sample.elf --out build/demo/sample_units
compile_all build/demo/sample_units
echo "== generated EE sources compile: $(cd build/demo/sample_units && echo *)"
# Modules and code windows: the sample's code once more, as an "SNR2" module (a 64-byte header,
# seeded at offset 64) and as a window image captured at 0x400000.
rm -rf build/demo/sample_modules build/demo/sample_windows build/demo/sample_all_units
mkdir -p build/demo/sample_modules build/demo/sample_windows
mipsel-linux-gnu-objcopy -O binary --only-section=.text build/demo/examples/sample.elf build/demo/sample_text.bin
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
image_size=$((64 + $(stat -c %s build/demo/sample_text.bin)))
{
  printf "SNR2$(le32 0)$(le32 0)$(le32 0)$(le32 0)$(le32 0)$(le32 64)$(le32 0)"
  printf "$(le32 0)$(le32 0)$(le32 0)$(le32 "$image_size")$(le32 0)$(le32 0)$(le32 0)$(le32 0)"
  cat build/demo/sample_text.bin
} > build/demo/sample_modules/sample.rel
cp build/demo/sample_text.bin build/demo/sample_windows/00400000_sample.bin
truncate -s 1024 build/demo/sample_windows/00400000_sample.bin
echo "== kestrin build/demo/examples/sample.elf --modules build/demo/sample_modules --overlays build/demo/sample_windows --out build/demo/sample_all_units"
build/demo/kestrin build/demo/examples/sample.elf --modules build/demo/sample_modules \
  --overlays build/demo/sample_windows --out build/demo/sample_all_units
compile_all build/demo/sample_all_units
echo "== generated EE sources with a module and a window compile: $(cd build/demo/sample_all_units && echo *)"
# The VU1 road: rebuild the recordings of the bundled VU1 sample from its ELF and manifest,
# translate them, and compile the generated sources against the test runtime headers.
rm -rf build/demo/vu1_recordings build/demo/vu1_out
echo "== valmoor --scan build/demo/examples/vu1_sample.elf examples/vu1/vu1_sample.vumanifest build/demo/vu1_recordings"
build/demo/valmoor --scan build/demo/examples/vu1_sample.elf examples/vu1/vu1_sample.vumanifest build/demo/vu1_recordings
echo "== valmoor build/demo/vu1_recordings build/demo/vu1_out"
build/demo/valmoor build/demo/vu1_recordings build/demo/vu1_out
compile_all build/demo/vu1_out
echo "== generated VU1 sources compile: $(ls build/demo/vu1_out)"
