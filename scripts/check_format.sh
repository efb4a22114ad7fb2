#!/usr/bin/env bash
# Fails when a C++ source strays from the house layout (.clang-format) and
# names the lines; `clang-format -i <file>` puts it right. The pages'
# TypeScript is held to Prettier (`npm run format` in the page puts it right)
# and to ESLint's recommended JavaScript and TypeScript rules. Every check
# runs, so that one report names all that is wrong.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
find bench cmake src tests tools -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run -Werror || status=1
for page in apps/phone apps/desktop; do
  if [[ ! -d $page/node_modules ]]; then
    echo "check_format: $page has no node_modules; run scripts/setup.sh" >&2
    status=1
    continue
  fi
  (cd "$page" && npm run --silent format:check) || status=1
  (cd "$page" && npm run --silent lint) || status=1
done
exit "$status"
