#!/usr/bin/env bash
# run_gui.sh <command> [arguments...]
#
# Runs a desktop test under a display and a session bus of its own:
# dbus-run-session (so that GLib starts no bus that outlives the test)
# around xvfb-run -a (a free display number), with HOME and every XDG
# folder in a fresh temporary folder that is removed afterwards. The
# command's exit code is the script's, except that a sanitizer report of any
# program the test started (the ci build's mirn crashing as its driver lets
# go of it, for one) fails the test: those programs are not the test's
# children, so their ends are seen nowhere else. Reports come two ways: the
# files of log_path, and the programs' stderr, which the tests write to
# files in MIRN_PROGRAM_OUTPUT (g++ 12's UndefinedBehaviorSanitizer ignores
# log_path).
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mirn-gui.XXXXXX")
# The processes the command started, found by the MIRN_GUI_SCRATCH in the environment they began with.
programs_left() {
  # grep fails when nothing is left, or a process ends while it reads: neither stops the clean-up.
  { grep -lzxF "MIRN_GUI_SCRATCH=$scratch" /proc/[0-9]*/environ 2>/dev/null || true; } |
    sed 's#^/proc/\([0-9]*\)/environ$#\1#'
}
# A program that a case killed leaves its helpers (the web engine's processes) to end a moment later, and until
# they have, they may still write into the scratch folder (GL's shader cache): removing it then failed. They get
# 5 s to end, then a SIGKILL, so that no process of the test outlives it.
clean_up() {
  unset MIRN_GUI_SCRATCH  # the clean-up's own commands are none of the test's
  local left round
  for round in $(seq 100); do
    left=$(programs_left)
    if [[ -z "$left" ]]; then break; fi
    if ((round == 50)); then kill -KILL $left 2>/dev/null || true; fi
    sleep 0.1
  done
  rm -rf "$scratch"
}
trap clean_up EXIT
mkdir -p "$scratch"/{home,config,state,data,cache}
mkdir -m 700 "$scratch/runtime"
export HOME=$scratch/home
export XDG_CONFIG_HOME=$scratch/config
export XDG_STATE_HOME=$scratch/state
export XDG_DATA_HOME=$scratch/data
export XDG_CACHE_HOME=$scratch/cache
export XDG_RUNTIME_DIR=$scratch/runtime
export MIRN_GUI_SCRATCH=$scratch
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# The window title holds an en dash; wmctrl and xdotool need a UTF-8 locale.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# No accessibility bus: nothing in the tests reads it.
export NO_AT_BRIDGE=1
mkdir "$scratch/sanitizer" "$scratch/stderr"
export MIRN_PROGRAM_OUTPUT=$scratch/stderr
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$scratch/sanitizer/asan"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$scratch/sanitizer/ubsan"

status=0
dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" "$@" || status=$?
if [[ $status -ne 0 && $status -ne 77 ]]; then
  # What the programs logged is the first thing to read about a failure.
  for log in "$scratch"/state/de.mirn.desktop/logs/*; do
    [[ -f "$log" ]] || continue
    echo "---- last lines of ${log#$scratch/}" >&2
    tail -n 60 "$log" >&2
  done
fi
reports=("$scratch"/sanitizer/*)
mapfile -t reporting_outputs < <(grep -lE 'runtime error:|ERROR: [A-Za-z]+Sanitizer' "$scratch"/stderr/* 2>/dev/null)
if [[ -e "${reports[0]}" || ${#reporting_outputs[@]} -gt 0 ]]; then
  echo "FAILED: a program of the test reported a sanitizer error:" >&2
  [[ -e "${reports[0]}" ]] && cat "${reports[@]}" >&2
  for output in "${reporting_outputs[@]}"; do
    echo "---- ${output#$scratch/}" >&2
    grep -E -B2 -A60 'runtime error:|ERROR: [A-Za-z]+Sanitizer' "$output" >&2
  done
  status=1
fi
exit "$status"
