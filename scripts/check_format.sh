#!/usr/bin/env bash
# Fails when a C++ source strays from the house layout (.clang-format) and
# names the lines; `clang-format -i <file>` puts it right.
set -euo pipefail
cd "$(dirname "$0")/.."
find bench cmake src tests tools -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run -Werror
