#!/usr/bin/env bash
# run_fuzz_targets.sh <seconds> <seed root> <artifact folder> <target>...
# Runs every target for <seconds> on a scratch copy of its seeds
# (seeds/<target without fuzz_>/) so that the checked-in corpus stays as it
# is. Any crash, leak, timeout or broken invariant fails the run; the input
# that caused it is kept in <artifact folder>.
set -euo pipefail
seconds=$1 seeds=$2 artifacts=$3
shift 3
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=()
for target in "$@"; do
  name=$(basename "$target")
  seed_dir="$seeds/${name#fuzz_}"
  if [[ ! -d "$seed_dir" ]]; then
    echo "fuzz: $name has no seed folder $seed_dir" >&2
    failed+=("$name")
    continue
  fi
  corpus="$scratch/$name"
  mkdir -p "$corpus"
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$corpus" "$seed_dir" \
      >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log" >&2
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units' "$scratch/$name.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all $# targets ran without a finding"
