"""The window of `mirn`: title, size, position, minimum size and icon, that
closing it ends the program with 0, and how its page is painted where the
only GL is Mesa's software rasteriser."""

import glob
import os
import subprocess
import unittest

import desktop_test
from test_page import PageSession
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
            # The desktop finds the entry's name and icon for the window by its class, and some window managers
            # read it from the program's client leader window.
            entry_class = desktop_test.desktop_entry()["StartupWMClass"]
            leader = desktop_test.window_property(window, "WM_CLIENT_LEADER").split("#")[-1].strip()
            for carrier in (window, leader):
                self.assertEqual(desktop_test.window_property(carrier, "WM_CLASS").strip(),
                                 f'WM_CLASS(STRING) = "{entry_class}", "{entry_class}"')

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

    def test_a_script_engine_torn_down_beside_the_program_leaves_it_running(self):
        # The web engine tears down a script context of its own after a quiet
        # moment; whatever the program links must not be drawn into that
        # engine's code (a sanitized build once ended itself there).
        scratch = os.environ["MIRN_GUI_SCRATCH"]
        dropped = os.path.join(scratch, "script-context-dropped")
        environment = {key: value for key, value in os.environ.items() if key != "MIRN_AUTOMATION"}
        environment["LD_PRELOAD"] = desktop_test.program("mirn_script_context_drop.so")
        environment["MIRN_SCRIPT_CONTEXT_DROPPED"] = dropped
        # The preloaded module comes before the sanitizer runtime; that order is
        # deliberate here.
        environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        mirn = subprocess.Popen([desktop_test.program("mirn")], env=environment, stderr=subprocess.PIPE, text=True)
        try:
            desktop_test.find_window(desktop_test.WINDOW_TITLE)
            wait_until(lambda: os.path.exists(dropped) or mirn.poll() is not None, what="the script context to drop")
            # A program that ends over it does so at once; a second is plenty.
            ended = wait_until_or_none(lambda: mirn.poll() is not None, 1.0)
            if ended:
                self.fail(f"mirn ended with {mirn.returncode} after a script context was dropped:\n{mirn.stderr.read()}")
            mirn.terminate()
            self.assertNotIn("runtime error:", mirn.communicate(timeout=60)[1])
        finally:
            if mirn.poll() is None:
                mirn.kill()
                mirn.wait()
            mirn.stderr.close()


class SoftwareGlTest(unittest.TestCase):
    # The threads a web process has while it paints with GL through Mesa's llvmpipe: the rasteriser's own and
    # the engine's GPU painting threads, where its painting threads crashed.
    GL_PAINTING_THREADS = ("llvmpipe", "SkiaGPUWorker")

    def test_the_page_is_painted_on_the_cpu_where_the_only_gl_is_a_software_rasteriser(self):
        # Xvfb has no GL of its own; with no render node on the machine, every GL is llvmpipe.
        if glob.glob("/dev/dri/renderD*"):
            self.skipTest("SKIPPED: this machine has a GPU render node, so its GL need not be a software one")
        page = PageSession("software-gl")
        try:
            # What the display shows is painted: the page with its sidebar, not one flat colour.
            def painted():
                desktop_test.screenshot_display("software-gl-display")
                with open(desktop_test.artifact("software-gl-display.png"), "rb") as file:
                    return len(desktop_test.png_pixels(file.read())[2]) > 16
            wait_until(painted, timeout=60, interval=0.5, what="the page on the display")
            page.navigate("transfers")
            page.driver.animation_frames(4)
            threads = web_process_threads(page.driver.process.pid)
            self.assertTrue(threads, "no web process")
            gl_threads = sorted({name for name in threads if name.startswith(self.GL_PAINTING_THREADS)})
            self.assertEqual(gl_threads, [], "the web process paints with the software GL")
        finally:
            page.close()


def web_process_threads(driver_pid):
    """The names of the threads of the web processes below the driver."""
    names = []
    for pid in desktop_test.descendants(driver_pid):
        try:
            with open(f"/proc/{pid}/comm", encoding="ascii") as comm:
                if not comm.read().startswith("WebKitWebProces"):
                    continue
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/comm", encoding="ascii", errors="replace") as comm:
                    names.append(comm.read().strip())
        except (FileNotFoundError, ProcessLookupError):
            continue
    return names


def wait_until_or_none(condition, timeout):
    try:
        return wait_until(condition, timeout)
    except TimeoutError:
        return None


if __name__ == "__main__":
    desktop_test.main()
