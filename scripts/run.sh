#!/usr/bin/env bash
# Installs what is missing (as root), builds optimised and starts the
# desktop program `mirn` in the current graphical session. The transfer
# service starts from the window ("Dienst starten"). Without a graphical
# session (neither DISPLAY nor WAYLAND_DISPLAY) mirn exits with code 101.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target mirn
exec build/release/bin/mirn
