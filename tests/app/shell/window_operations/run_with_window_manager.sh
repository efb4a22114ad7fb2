#!/bin/sh
# Runs a test program on the current (virtual) display with openbox as the window manager, so that
# maximising and closing behave as on a desktop. Stops the window manager it started, and nothing else.
set -u
openbox --sm-disable --replace >/dev/null 2>&1 &
wm=$!
# Openbox owns the manager selection once it runs; the test waits on window states, not on time.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
MIRN_TEST_WINDOW_MANAGER=openbox "$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
