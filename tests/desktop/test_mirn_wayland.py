"""`mirn` on a Wayland compositor: weston with its headless backend. The window's application id is the desktop
entry's name, and a second start with a launcher's token ends with 0 beside the running one. The token goes over
the wire only where the compositor offers xdg-activation; weston 10 offers none, so there the token's way to the
window is checked on X11 (test_mirn_tray.py)."""

import os
import re
import subprocess
import tempfile
import time
import unittest

import desktop_test
from webdriver import wait_until

SOCKET = "wayland-mirn-test"
TOKEN = "mirn-wayland-token"


def wayland_environment():
    environment = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "MIRN_AUTOMATION")}
    environment.update(WAYLAND_DISPLAY=SOCKET, GDK_BACKEND="wayland")
    return environment


class WaylandTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(dir=os.environ["MIRN_GUI_SCRATCH"])
        self.compositor = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--idle-time=0"],
            env=wayland_environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(os.path.join(os.environ["XDG_RUNTIME_DIR"], SOCKET)),
                   what="weston's socket")
        self.programs = []

    def tearDown(self):
        desktop_test.end_programs(self.programs)
        self.compositor.terminate()
        self.compositor.wait(30)

    def start_mirn(self, trace=None, **variables):
        environment = {**wayland_environment(), **variables}
        if trace:
            environment["WAYLAND_DEBUG"] = "client"
        # The protocol trace goes to stderr, with any sanitizer report, which run_gui.sh looks for there too.
        output = open(trace, "w") if trace else subprocess.DEVNULL
        program = subprocess.Popen([desktop_test.program("mirn")], env=environment, stdout=subprocess.DEVNULL,
                                   stderr=output)
        if trace:
            output.close()
        self.programs.append(program)
        return program

    def test_the_window_bears_the_entrys_name_and_a_second_start_with_a_token_ends_with_0(self):
        trace_path = os.path.join(os.environ["MIRN_PROGRAM_OUTPUT"], "mirn-wayland.stderr")
        first = self.start_mirn(trace=trace_path)

        def trace():
            with open(trace_path, encoding="utf-8", errors="replace") as file:
                return file.read()

        app_id = wait_until(lambda: re.search(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', trace()),
                            timeout=120, what="the window's application id").group(1)
        entry = os.path.join(desktop_test.paths.bin, "..", "share", "applications", "de.mirn.desktop.desktop")
        self.assertEqual(app_id + ".desktop", os.path.basename(entry))
        self.assertEqual(app_id, desktop_test.desktop_entry(entry)["StartupWMClass"])

        second = self.start_mirn(XDG_ACTIVATION_TOKEN=TOKEN)
        self.assertEqual(second.wait(60), 0)
        if "xdg_activation_v1" in trace():
            wait_until(lambda: f'activate("{TOKEN}"' in trace(), what="the token handed to the compositor")
        self.assertIsNone(first.poll())


if __name__ == "__main__":
    desktop_test.main()
