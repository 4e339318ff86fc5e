#!/usr/bin/env bash
# Builds the translators and the bundled R5900 sample, then runs kestrin on the sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/demo -DPS2_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)"
echo "== kestrin build/demo/examples/sample.elf --stats"
build/demo/kestrin build/demo/examples/sample.elf --stats
# The EE road: write the sample's units and compile them against the test runtime headers.
echo "== kestrin build/demo/examples/sample.elf --out build/demo/sample_units"
build/demo/kestrin build/demo/examples/sample.elf --out build/demo/sample_units
for source in build/demo/sample_units/*.cpp; do
  g++ -std=c++20 -fsyntax-only -I tests/include "$source"
done
echo "== generated EE sources compile: $(cd build/demo/sample_units && echo *)"
# The VU1 road: rebuild the recordings of the bundled VU1 sample from its ELF and manifest,
# translate them, and compile the generated sources against the test runtime headers.
rm -rf build/demo/vu1_recordings build/demo/vu1_out
echo "== valmoor --scan build/demo/examples/vu1_sample.elf examples/vu1/vu1_sample.vumanifest build/demo/vu1_recordings"
build/demo/valmoor --scan build/demo/examples/vu1_sample.elf examples/vu1/vu1_sample.vumanifest build/demo/vu1_recordings
echo "== valmoor build/demo/vu1_recordings build/demo/vu1_out"
build/demo/valmoor build/demo/vu1_recordings build/demo/vu1_out
for source in build/demo/vu1_out/*.cpp; do
  g++ -std=c++20 -fsyntax-only -I tests/include "$source"
done
echo "== generated VU1 sources compile: $(ls build/demo/vu1_out)"
