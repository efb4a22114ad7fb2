#!/usr/bin/env bash
# run_gui.sh <command> [arguments...]
#
# Runs a desktop test under a display and a session bus of its own:
# dbus-run-session (so that GLib starts no bus that outlives the test)
# around xvfb-run -a (a free display number), with HOME and every XDG
# folder in a fresh temporary folder that is removed afterwards. The
# command's exit code is the script's.
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mirn-gui.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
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

status=0
dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" "$@" || status=$?
exit "$status"
