#!/usr/bin/env bash
# Installs what is missing, checks the sources' layout, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# Fails on any failure.
# Then builds the parsers' fuzz targets with clang and runs each for a
# bounded time (tests/fuzz/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
scripts/check_format.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci

# libFuzzer comes with clang, which nothing else needs; it is installed
# here rather than with the program's packages.
fuzz_packages=(clang-16 libclang-rt-16-dev)
missing=()
for package in "${fuzz_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "test: missing Debian packages for the fuzz targets (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  echo "test: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
