#!/usr/bin/env bash
# Installs, through apt-get, whatever the build and the tests need and this machine lacks, and the
# packages named as arguments.
set -euo pipefail
needed=(cmake g++ make libfmt-dev libgtest-dev gcc-12-mipsel-linux-gnu binutils-mipsel-linux-gnu "$@")
missing=()
for pkg in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
