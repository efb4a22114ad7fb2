"""What `cmake --install` puts in place for the desktop: the program, its desktop entry (as desktop-file-validate
judges it) and its icon in the hicolor theme, named so that the desktop finds one from the other."""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import desktop_test

ENTRY = "share/applications/de.mirn.desktop.desktop"
ICON_SIZE = 32


class InstallTest(unittest.TestCase):
    def test_install_into_a_prefix_gives_the_program_its_entry_and_icon(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run([arguments.cmake, "--install", arguments.build, "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            entry_path = os.path.join(prefix, ENTRY)
            # Hints and warnings count as faults: the entry is ours to keep clean.
            validated = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
            self.assertEqual((validated.returncode, validated.stdout + validated.stderr), (0, ""))

            entry = desktop_test.desktop_entry(entry_path)
            self.assertEqual(entry["Name"], desktop_test.WINDOW_TITLE)
            self.assertEqual(entry["Comment"], "Lokaler Dateitransfer zwischen Desktop und Mobilgerät")
            self.assertEqual(entry["StartupNotify"], "true")
            # The window's class and Wayland application id are the entry's name (test_mirn_window.py reads the
            # class), and the icon is found by the same name in the theme.
            self.assertEqual(entry["StartupWMClass"], "de.mirn.desktop")
            self.assertEqual(entry["Icon"], "de.mirn.desktop")
            icon = os.path.join(prefix, "share/icons/hicolor", f"{ICON_SIZE}x{ICON_SIZE}", "apps",
                                entry["Icon"] + ".png")
            with open(icon, "rb") as png:
                head = png.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", head[16:24]), (ICON_SIZE, ICON_SIZE))

            program = os.path.join(prefix, "bin", entry["Exec"].split()[0])
            self.assertTrue(os.access(program, os.X_OK), program)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    arguments, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
