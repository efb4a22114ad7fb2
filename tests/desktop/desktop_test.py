"""What the desktop tests share: their command line (--bin, --artifacts,
--source), a check that a PNG shows more than one flat colour, and the X11
window lookups (xdotool, xwininfo, xprop)."""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Helpers that tests of other folders share (the fake tray panel).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from webdriver import wait_until  # noqa: E402

WINDOW_TITLE = "MIRN – Quorvelle"
paths = argparse.Namespace(bin=None, artifacts=None, source=None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--artifacts", default=None)
    parser.add_argument("--source", default=None)
    known, rest = parser.parse_known_args()
    paths.bin, paths.artifacts, paths.source = known.bin, known.artifacts, known.source
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def descendants(pid):
    """The pids below `pid`, by the parents /proc gives."""
    parents = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (FileNotFoundError, ProcessLookupError):
            continue
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        children = [child for child, of in parents.items() if of == parent]
        found.extend(children)
        frontier.extend(children)
    return found


def program(name):
    return os.path.join(paths.bin, name)


def desktop_entry(path=None):
    """The keys of the program's desktop entry (the build's own unless `path`)."""
    path = path or os.path.join(paths.bin, "..", "share", "applications", "de.mirn.desktop.desktop")
    keys = {}
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            key, separator, value = line.rstrip("\n").partition("=")
            if separator:
                keys[key] = value
    return keys


def artifact(name):
    folder = paths.artifacts or os.path.join(paths.bin, "..", "artifacts", "desktop")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def png_pixels(png):
    """(width, height, set of distinct RGB(A) pixels) of an 8-bit RGB or RGBA PNG."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    offset, chunks, header = 8, [], None
    while offset < len(png):
        length, kind = struct.unpack(">I4s", png[offset:offset + 8])
        data = png[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", data)
        elif kind == b"IDAT":
            chunks.append(data)
        offset += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, f"unsupported PNG {header}"
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(line))
        previous = line
    colours = {row[i:i + channels] for row in rows for i in range(0, stride, channels)}
    return width, height, colours


def find_window(title, timeout=60):
    """The X11 id of the visible window titled `title`."""
    def search():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        return ids[0] if found.returncode == 0 and ids else None
    return wait_until(search, timeout, interval=0.1, what=f"window {title!r}")


def window_shown(title):
    """Whether a visible window is titled `title` right now."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                           capture_output=True, text=True)
    return found.returncode == 0 and bool(found.stdout.split())


def focus_window(title):
    """Gives the window titled `title` the keyboard focus, as a click into it does."""
    subprocess.run(["xdotool", "windowfocus", "--sync", find_window(title)], check=True)


def press_enter_in(title):
    """Presses Enter in the window titled `title`, as a keyboard user does."""
    focus_window(title)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)


def screenshot_display(name):
    """The whole display as artifacts/<name>.png: the native boxes, which the driver's screenshot of the page
    never shows, included. Drawn by GDK of Debian's python3-gi."""
    script = ("import sys, gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
              "root = Gdk.get_default_root_window(); "
              "Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())"
              ".savev(sys.argv[1], 'png', [], [])")
    subprocess.run(["/usr/bin/python3", "-c", script, artifact(f"{name}.png")], check=True)


def window_png(title):
    """What the display shows of the window titled `title`, as a PNG. Pictures of the window come from the
    display, not from the driver: the engine's own snapshot for the driver ends the program with a null
    access where the view paints on the CPU (as it does on Xvfb)."""
    x, y, width, height = window_geometry(find_window(title))
    script = ("import sys, gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
              "root = Gdk.get_default_root_window(); x, y, w, h = map(int, sys.argv[1:5]); "
              "sys.stdout.buffer.write(Gdk.pixbuf_get_from_window(root, x, y, w, h).save_to_bufferv('png', [], [])[1])")
    return subprocess.run(["/usr/bin/python3", "-c", script, str(x), str(y), str(width), str(height)],
                          capture_output=True, check=True).stdout


def window_geometry(window_id):
    """(x, y, width, height) of the window as xwininfo reports it."""
    info = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True, check=True).stdout
    value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))  # noqa: E731
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def window_property(window_id, name):
    return subprocess.run(["xprop", "-id", window_id, name], capture_output=True, text=True, check=True).stdout


def window_property_of_root(name):
    return subprocess.run(["xprop", "-root", name], capture_output=True, text=True, check=True).stdout


def _window_manager_runs():
    return subprocess.run(["wmctrl", "-m"], capture_output=True).returncode == 0


def end_programs(programs):
    """Kills the programs of a case that still run, and reaps every one of them."""
    for program in programs:
        if program.poll() is None:
            program.kill()
        program.wait()


class ProgramsOnAPanelTest(unittest.TestCase):
    """A case that starts programs under a window manager with the fake tray panel: the programs a case
    started (kept in `programs`) are killed if still running, `after_programs` cleans up what they left,
    then the panel and the window manager end."""

    def setUp(self):
        from status_notifier_panel import Panel
        self.window_manager = WindowManager().start()
        self.panel = Panel()
        self.programs = []

    def tearDown(self):
        end_programs(self.programs)
        self.after_programs()
        self.panel.close()
        self.window_manager.stop()

    def after_programs(self):
        """What a case's programs left behind, removed before the next case starts."""


class WindowManager:
    """openbox on the test's display, for as long as the `with` block runs. A start that ends before it
    manages the screen (a predecessor's selection not yet released) is tried again; one that never
    manages it fails with openbox's own output."""

    ATTEMPTS = 3

    def __init__(self):
        scratch = os.environ.get("MIRN_GUI_SCRATCH") or tempfile.gettempdir()
        self.log_path = os.path.join(scratch, "openbox.log")
        self.process = None

    def start(self):
        for _ in range(self.ATTEMPTS):
            with open(self.log_path, "w") as log:
                self.process = subprocess.Popen(["openbox", "--sm-disable", "--replace"], stdout=log,
                                                stderr=subprocess.STDOUT)
            try:
                wait_until(lambda: self.process.poll() is not None or _window_manager_runs(), timeout=60,
                           what="openbox")
            except TimeoutError:
                self.stop()
                break
            if self.process.poll() is None:
                return self
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            raise RuntimeError(f"openbox did not manage the display:\n{log.read()}")

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exception):
        self.stop()
