#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts mirn.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake --preset release
cmake --build --preset release
exec build/release/bin/mirn "$@"
