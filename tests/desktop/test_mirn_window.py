"""The window of `mirn`: title, size, position, minimum size and icon, and
that closing it ends the program with 0."""

import os
import subprocess
import unittest

import desktop_test
from webdriver import wait_until

SCREEN = (1600, 1200)  # run_gui.sh's Xvfb screen


class WindowTest(unittest.TestCase):
    def test_window_opens_centred_at_its_size_and_closing_it_ends_with_0(self):
        scratch = os.environ["MIRN_GUI_SCRATCH"]
        environment = {key: value for key, value in os.environ.items() if key != "MIRN_AUTOMATION"}
        mirn = subprocess.Popen([desktop_test.program("mirn")], env=environment, stderr=subprocess.PIPE, text=True)
        window_manager = None
        try:
            window = desktop_test.find_window(desktop_test.WINDOW_TITLE)
            x, y, width, height = desktop_test.window_geometry(window)
            self.assertEqual((width, height), (1180, 820))
            self.assertEqual((x, y), ((SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2))

            hints = desktop_test.window_property(window, "WM_NORMAL_HINTS")
            self.assertIn("program specified minimum size: 780 by 620", hints)
            self.assertNotIn("maximum size", hints)
            icon = desktop_test.window_property(window, "_NET_WM_ICON")
            self.assertIn("Icon (32 x 32):", icon)

            # A window manager turns the close button into a request to the
            # window, as a user's click does.
            window_manager = desktop_test.WindowManager().start()
            wait_until(lambda: subprocess.run(["wmctrl", "-c", desktop_test.WINDOW_TITLE]).returncode == 0,
                       what="the window manager to close the window")
            self.assertEqual(mirn.wait(60), 0, mirn.stderr.read())
            self.assertEqual(os.listdir(os.path.join(scratch, "config")), [], "a settings file was written")
        finally:
            if mirn.poll() is None:
                mirn.kill()
                mirn.wait()
            mirn.stderr.close()
            if window_manager is not None:
                window_manager.stop()


if __name__ == "__main__":
    desktop_test.main()
