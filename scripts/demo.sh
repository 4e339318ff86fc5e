#!/usr/bin/env bash
# Builds the translators and the bundled R5900 sample, then runs kestrin on the sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/demo -DPS2_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)"
echo "== kestrin build/demo/examples/sample.elf --stats"
build/demo/kestrin build/demo/examples/sample.elf --stats
