"""How `mirn` ends before any window: the internal firewall mode's
argument check, and start-up without a graphical session."""

import os
import subprocess
import tempfile
import unittest

import desktop_test

FAILURE_TEXT = "MIRN konnte nicht gestartet werden"
SWITCH = "--mirn-internal-firewall-configure"


def run_mirn(arguments, scratch):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    environment.update(HOME=scratch, XDG_CONFIG_HOME=os.path.join(scratch, "config"),
                       XDG_STATE_HOME=os.path.join(scratch, "state"), XDG_CACHE_HOME=os.path.join(scratch, "cache"),
                       XDG_DATA_HOME=os.path.join(scratch, "data"))
    return subprocess.run([desktop_test.program("mirn"), *arguments], env=environment, capture_output=True,
                          text=True, timeout=60)


class StartTest(unittest.TestCase):
    def test_bad_firewall_arguments_exit_2_and_create_nothing(self):
        for arguments in ([SWITCH], [SWITCH, "abc"], [SWITCH, "80"], [SWITCH, "1023"], [SWITCH, "8765", "extra"]):
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as scratch:
                ended = run_mirn(arguments, scratch)
                self.assertEqual(ended.returncode, 2)
                self.assertEqual(ended.stdout + ended.stderr, "")
                self.assertEqual(os.listdir(scratch), [])

    def test_without_a_display_start_fails_with_101(self):
        # The switch only counts as the first argument: elsewhere it is one
        # of the ignored arguments of a normal start.
        for arguments in ([], ["--help"], ["x", SWITCH]):
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as scratch:
                ended = run_mirn(arguments, scratch)
                self.assertEqual(ended.returncode, 101)
                self.assertTrue(ended.stderr.startswith(FAILURE_TEXT), ended.stderr)
                self.assertFalse(os.path.exists(os.path.join(scratch, "config")))


if __name__ == "__main__":
    desktop_test.main()
