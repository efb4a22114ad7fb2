"""The tray icon, the window's close button and a second start of `mirn`, on a desktop of our own:
openbox as the window manager and a panel (a StatusNotifierWatcher) on the session bus."""

import errno
import glob
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

import desktop_test
from status_notifier_panel import Panel
from test_page_service import Phone, write_profile_file
from webdriver import WebDriver, WebDriverError, program_output, wait_until

TOOLTIP_AT_START = "MIRN – Quorvelle"
MENU = ["Öffnen", "Dienst stoppen", "MIRN beenden"]
NOT_ANSWERING = "MIRN läuft bereits, antwortet aber nicht."
ICON_SHOWN = "a tray host shows the icon"
ICON_NOT_SHOWN = "no tray host shows the icon"
# A second start waits 2 s for the first instance's answer, then ends. The rest is room for five sanitized programs
# on two cores that other tests share: 1 s of it was too little there. A start that blocks on the first instance's
# full backlog never ends, so the room hides no fault.
SECOND_START_BOUND = 2 + 8
# A quit's end: the 2 s wait for blocking jobs, then a sanitized program's end of its window and engine, which
# takes seconds on two busy cores. Without the bound the program never ended.
QUIT_END_BOUND = 10


def visible_windows(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], capture_output=True,
                           text=True)
    return found.stdout.split() if found.returncode == 0 else []


def window_state(window):
    """The ICCCM state openbox gave the window: "Normal", "Iconic" or "Withdrawn"."""
    found = re.search(r"window state: (\w+)", desktop_test.window_property(window, "WM_STATE"))
    return found.group(1) if found else "Withdrawn"


def in_task_list(window):
    """Whether the window manager lists the window among its clients, as task lists and switchers read them."""
    clients = desktop_test.window_property_of_root("_NET_CLIENT_LIST")
    return int(window, 0) in [int(client, 16) for client in re.findall(r"0x[0-9a-f]+", clients)]


def window_manager_caught_up():
    """Returns once openbox has handled every request that reached the X server before this call: it handles
    them in order, and it answers this one (one more desktop) visibly on the root window."""
    count = int(subprocess.run(["xdotool", "get_num_desktops"], capture_output=True, text=True,
                               check=True).stdout)
    subprocess.run(["xdotool", "set_num_desktops", str(count + 1)], check=True)
    wait_until(lambda: int(subprocess.run(["xdotool", "get_num_desktops"], capture_output=True, text=True,
                                          check=True).stdout) == count + 1, what="openbox to catch up")


def alive(pid):
    """Whether the process runs (a zombie that its parent has not reaped yet has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def open_pipe_writer(path):
    """A write end of the named pipe once someone has opened it for reading, else None."""
    try:
        return os.open(path, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        if error.errno == errno.ENXIO:
            return None
        raise


def log_text():
    folder = os.path.join(os.environ["XDG_STATE_HOME"], "de.mirn.desktop", "logs")
    text = ""
    for name in sorted(os.listdir(folder) if os.path.isdir(folder) else []):
        with open(os.path.join(folder, name), encoding="utf-8") as log:
            text += log.read()
    return text


def instance_socket():
    return os.path.join(os.environ["XDG_RUNTIME_DIR"], "de.mirn.desktop", "instance.sock")


def instance_lock():
    return os.path.join(os.environ["XDG_RUNTIME_DIR"], "de.mirn.desktop", "instance.lock")


def keep_program_output(text):
    """Puts a program's stderr that the test has read where run_gui.sh looks for sanitizer reports."""
    output = program_output("mirn")
    if isinstance(output, int) and output >= 0:
        with os.fdopen(output, "w", encoding="utf-8") as file:
            file.write(text)


def plain_environment():
    return {key: value for key, value in os.environ.items() if key != "MIRN_AUTOMATION"}


class TrayTest(desktop_test.ProgramsOnAPanelTest):
    def start_mirn(self, capture_stderr=False, launched_with=None):
        """Starts mirn, with the variables of `launched_with` (a launcher's token) added to its environment. Its
        stderr goes to run_gui.sh's program-output folder, or to a pipe that the test reads (second_starts hands
        what it read on to that folder)."""
        output = subprocess.PIPE if capture_stderr else program_output("mirn")
        program = subprocess.Popen([desktop_test.program("mirn")], env={**plain_environment(), **(launched_with or {})},
                                   stdout=subprocess.DEVNULL, stderr=output, text=True)
        if isinstance(output, int) and output >= 0:
            os.close(output)
        self.programs.append(program)
        return program

    def bare_start_cost(self, count):
        """Seconds that `count` starts at once take to load and end the program before any window or lock (a
        wrong firewall switch ends it at once): the sanitized build alone needs about one on a busy machine."""
        started = time.monotonic()
        starts = [subprocess.Popen([desktop_test.program("mirn"), "--mirn-internal-firewall-configure"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(count)]
        self.assertEqual([start.wait(60) for start in starts], [2] * count)
        return time.monotonic() - started

    def second_starts(self, count):
        """Starts `count` second instances at once; each must end with 0 within SECOND_START_BOUND beyond what
        loading the program costs. Gives their stderr."""
        bound = SECOND_START_BOUND + self.bare_start_cost(count)
        starts = [(time.monotonic(), self.start_mirn(capture_stderr=True)) for _ in range(count)]
        texts = []
        for started, start in starts:
            try:
                _, error = start.communicate(timeout=max(0.0, started + bound - time.monotonic()))
            except subprocess.TimeoutExpired:
                self.fail(f"a second start still ran after {bound:.1f} s")
            keep_program_output(error)
            self.assertEqual(start.returncode, 0)
            texts.append(error)
        return texts

    def registered_item(self, count=1):
        wait_until(lambda: self.panel.latest_item() and len(self.panel.registrations) >= count,
                   what="the tray icon to register")
        return self.panel.latest_item()

    def test_menu_tooltip_left_click_and_quit_with_nothing_at_stake(self):
        mirn = self.start_mirn()
        desktop_test.find_window(TOOLTIP_AT_START)
        item = self.registered_item()
        self.assertEqual(self.panel.property(item, "Id"), "main-tray")
        self.assertEqual(self.panel.property(item, "Title"), TOOLTIP_AT_START)
        self.assertEqual(self.panel.tooltip(item), TOOLTIP_AT_START)
        self.assertFalse(self.panel.property(item, "ItemIsMenu"))
        pixmaps = self.panel.property(item, "IconPixmap")
        self.assertEqual([(w, h, len(data)) for w, h, data in pixmaps], [(32, 32, 4096)])
        self.assertEqual(list(self.panel.menu(item)), MENU)

        # The left click shows a window that was taken off the screen.
        window = visible_windows(TOOLTIP_AT_START)[0]
        subprocess.run(["xdotool", "windowunmap", window], check=True)
        wait_until(lambda: not visible_windows(TOOLTIP_AT_START), what="the window to go")
        self.panel.left_click(item)
        wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the window after the left click")

        self.panel.choose(item, "MIRN beenden")
        self.assertEqual(mirn.wait(60), 0)

    def test_a_panel_that_starts_later_and_exports_its_watcher_late_gets_the_icon(self):
        # As at a login whose panel comes after the program, or a panel restart: the panel's bus name is there
        # a moment before its watcher, and the first registration fails with UnknownObject.
        self.panel.stop()
        earlier = len(log_text())  # the cases of this class share the log
        mirn = self.start_mirn()
        desktop_test.find_window(TOOLTIP_AT_START)
        self.panel.start(export=False)
        wait_until(lambda: self.panel.unready, what="the registration with the watcher that is not there yet")
        self.panel.export()
        item = self.registered_item()
        self.assertEqual(self.panel.registrations, [(item, True)])
        self.assertEqual(list(self.panel.menu(item)), MENU)
        wait_until(lambda: ICON_SHOWN in log_text()[earlier:], what="the log to say that the panel shows the icon")
        self.assertEqual((log_text()[earlier:].count(ICON_NOT_SHOWN), log_text()[earlier:].count(ICON_SHOWN)), (1, 1))
        self.panel.choose(item, "MIRN beenden")
        self.assertEqual(mirn.wait(60), 0)

    def test_the_panels_activation_token_goes_with_the_window_it_shows(self):
        self.start_mirn()
        window = desktop_test.find_window(TOOLTIP_AT_START)
        item = self.registered_item()
        subprocess.run(["xdotool", "windowunmap", window], check=True)
        wait_until(lambda: not visible_windows(TOOLTIP_AT_START), what="the window to go")
        # As a panel on Wayland does: the token first, then the click it belongs to. On X11 the token is the
        # window's startup id.
        self.panel.provide_activation_token(item, "mirn-test-token")
        self.panel.left_click(item)
        wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the window after the left click")
        wait_until(lambda: "mirn-test-token" in desktop_test.window_property(window, "_NET_STARTUP_ID"),
                   what="the token on the window")

    def test_second_start_shows_the_first_window_and_ends_with_0(self):
        first = self.start_mirn()
        window = desktop_test.find_window(TOOLTIP_AT_START)
        self.registered_item()
        subprocess.run(["xdotool", "windowunmap", window], check=True)
        wait_until(lambda: not visible_windows(TOOLTIP_AT_START), what="the window to go")

        second = self.start_mirn()
        self.assertEqual(second.wait(60), 0)
        wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the first window again")
        self.assertIsNone(first.poll())
        self.panel.pump()
        self.assertEqual(len(self.panel.registrations), 1, "the second start made no tray icon")

    def test_a_launchers_token_goes_with_the_window_each_start_shows(self):
        # A launcher hands a start its token in the environment; on X11 the token is the window's startup id.
        first = self.start_mirn(launched_with={"XDG_ACTIVATION_TOKEN": "mirn-first-token"})
        window = desktop_test.find_window(TOOLTIP_AT_START)
        self.registered_item()
        wait_until(lambda: "mirn-first-token" in desktop_test.window_property(window, "_NET_STARTUP_ID"),
                   what="the first start's token on the window")
        for pid in desktop_test.descendants(first.pid):
            try:
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    self.assertFalse(b"mirn-first-token" in environ.read(), f"the token in child {pid}")
            except (FileNotFoundError, ProcessLookupError):
                continue

        # A launcher on Wayland sets both variables to its token; one on X11 only the startup id.
        for launched_with in ({"XDG_ACTIVATION_TOKEN": "mirn-wayland-token",
                               "DESKTOP_STARTUP_ID": "mirn-wayland-token"},
                              {"DESKTOP_STARTUP_ID": "mirn-x11-startup-id"}):
            token = next(iter(launched_with.values()))
            subprocess.run(["xdotool", "windowunmap", window], check=True)
            wait_until(lambda: not visible_windows(TOOLTIP_AT_START), what="the window to go")
            second = self.start_mirn(launched_with=launched_with)
            self.assertEqual(second.wait(60), 0)
            wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the first window again")
            wait_until(lambda: token in desktop_test.window_property(window, "_NET_STARTUP_ID"),
                       what=f"the token {token} on the window")
        self.assertIsNone(first.poll())

    def test_quit_ends_in_time_while_a_blocking_job_never_returns(self):
        # The network profile file as a named pipe that the test opens and never writes: the adapter query of
        # the page's first snapshot then waits in the blocking pool for good, as on a hung network mount.
        folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "de.mirn.desktop")
        os.makedirs(folder, exist_ok=True)
        pipe = os.path.join(folder, "network-profiles.json")
        os.mkfifo(pipe)
        mirn = self.start_mirn()
        desktop_test.find_window(TOOLTIP_AT_START)
        item = self.registered_item()
        writer = wait_until(lambda: open_pipe_writer(pipe), what="mirn to read the profile pipe")
        try:
            self.panel.choose(item, "MIRN beenden")
            self.assertEqual(mirn.wait(QUIT_END_BOUND), 0)
        finally:
            os.close(writer)
            os.unlink(pipe)
        self.assertEqual(log_text().count("blocking jobs still running at exit"), 1)

        # The lock and the socket went with the process: the next start is a first instance again.
        again = self.start_mirn()
        item = self.registered_item(count=2)
        self.panel.choose(item, "MIRN beenden")
        self.assertEqual(again.wait(60), 0)

    def test_second_starts_end_in_time_while_the_first_is_stopped(self):
        first = self.start_mirn()
        window = desktop_test.find_window(TOOLTIP_AT_START)
        self.registered_item()
        first.send_signal(signal.SIGSTOP)
        try:
            # In rounds, so that each start's bound is its own; the first instance's backlog fills on the way.
            texts = []
            for _ in range(5):
                texts += self.second_starts(5)
            # Hidden while it is stopped: once it runs again, each request that waited in its backlog shows the
            # window, so a window hidden after SIGCONT came back whenever those were taken after the hiding.
            subprocess.run(["xdotool", "windowunmap", window], check=True)
            wait_until(lambda: not visible_windows(TOOLTIP_AT_START), what="the window to go")
        finally:
            first.send_signal(signal.SIGCONT)
        self.assertEqual(texts, [NOT_ANSWERING + "\n"] * 25)

        # Running again, the first instance answers the next start, and its window is back.
        self.assertEqual(self.second_starts(1), [""])
        wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the first window again")
        desktop_test.screenshot_display("mirn-tray-after-the-first-was-stopped")

    def test_silent_connections_do_not_keep_a_second_start_out(self):
        self.start_mirn()
        window = desktop_test.find_window(TOOLTIP_AT_START)
        self.registered_item()
        subprocess.run(["xdotool", "windowunmap", window], check=True)
        wait_until(lambda: not visible_windows(TOOLTIP_AT_START), what="the window to go")
        silent = []
        try:
            for _ in range(20):
                silent.append(connect_when_taken(instance_socket()))
            self.assertEqual(self.second_starts(1), [""], "the second start got its answer")
            wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the first window again")
            # The first instance drops a connection that sends nothing.
            for connection in silent:
                self.assertEqual(connection.recv(1), b"")
        finally:
            for connection in silent:
                connection.close()

    def test_ten_starts_at_once_leave_one_program(self):
        starts = [self.start_mirn() for _ in range(10)]
        wait_until(lambda: sum(p.poll() is not None for p in starts) == 9, what="nine starts to end")
        ended = [p for p in starts if p.poll() is not None]
        self.assertEqual([p.returncode for p in ended], [0] * 9)
        (survivor,) = [p for p in starts if p.poll() is None]
        item = self.registered_item()
        desktop_test.find_window(TOOLTIP_AT_START)
        self.assertEqual(len(visible_windows(TOOLTIP_AT_START)), 1)
        self.panel.choose(item, "MIRN beenden")
        self.assertEqual(survivor.wait(60), 0)


class PageDrivenTest(unittest.TestCase):
    """`mirn` under WebKitWebDriver, openbox and the panel; the page's events are recorded as they arrive."""

    # Whether the panel's watcher is on the bus before `mirn` starts.
    PANEL_FIRST = True

    def setUp(self):
        self.window_manager = desktop_test.WindowManager().start()
        self.panel = Panel(serve=self.PANEL_FIRST)
        # The cases of one run share the log; each reads what came after its start.
        self.log_start = len(log_text())
        # The page answers "quit-requested" with its own question; the test answers stand in for the user.
        self.answers = os.path.join(os.environ["MIRN_GUI_SCRATCH"], "answers.json")
        with open(self.answers, "w") as answers:
            answers.write("{}")
        environment = dict(os.environ, MIRN_TEST_DIALOGS=self.answers)
        self.driver = WebDriver(self.program(), env=environment)
        # The loaded page reports its own (clean) state once; a flag a test
        # sets before that would be overwritten.
        self.driver.wait_for_script("return !!document.querySelector('.layout')", timeout=60)
        self.program_ended = False
        self.driver.execute("window.__mirnEvents = [];"
                            "window.addEventListener('mirn-event', e => window.__mirnEvents.push(e.detail));")

    def program(self):
        """What the driver starts as `mirn`."""
        return desktop_test.program("mirn")

    def tearDown(self):
        try:
            self.driver.quit()
        except WebDriverError:
            # A session whose program has ended cannot be deleted; quit() has stopped the driver all the same.
            if not self.program_ended:
                raise
        self.panel.close()
        self.window_manager.stop()

    def command(self, name, args):
        return self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.mirn.postMessage({kind: 'command', name: arguments[0], args: arguments[1]})"
            ".then(done, e => done({rejected: String(e)}));", name, args)

    def events(self, name):
        return [e for e in self.driver.execute("return window.__mirnEvents;") if e["name"] == name]

    def logged(self, text):
        """How often this case's log lines hold `text`."""
        return log_text()[self.log_start:].count(text)

    def questions(self):
        """The message boxes the page put to the user so far, as the test dialogs logged them."""
        try:
            with open(self.answers + ".log", encoding="utf-8") as log:
                asked = [json.loads(line) for line in log]
        except FileNotFoundError:
            return []
        return [question["args"] for question in asked if question["op"] == "dialog.message"]


class TrayWithPageTest(PageDrivenTest):
    """Cases where the page must hear of the decision."""

    def test_dirty_close_keeps_the_window_and_asks_the_page(self):
        wait_until(lambda: self.panel.latest_item(), what="the tray icon to register")
        item = self.panel.latest_item()
        self.assertEqual(self.command("set_unsaved_changes", {"dirty": True}), {"ok": True, "value": None})

        subprocess.run(["wmctrl", "-c", TOOLTIP_AT_START], check=True)
        wait_until(lambda: self.events("quit-requested"), what="quit-requested after the close request")
        self.assertEqual(self.events("quit-requested"), [{"name": "quit-requested", "payload": None}])
        self.assertEqual(len(visible_windows(TOOLTIP_AT_START)), 1, "the window stays")

        self.panel.choose(item, "MIRN beenden")
        wait_until(lambda: len(self.events("quit-requested")) == 2, what="quit-requested from the tray")
        self.panel.choose(item, "Dienst stoppen")
        wait_until(lambda: self.events("stop-requested"), what="stop-requested from the tray")
        self.assertEqual(self.events("stop-requested"), [{"name": "stop-requested", "payload": None}])

    def test_open_leaves_a_minimised_window_minimised(self):
        item = wait_until(lambda: self.panel.latest_item(), what="the tray icon to register")
        window = desktop_test.find_window(TOOLTIP_AT_START)
        subprocess.run(["xdotool", "windowminimize", window], check=True)
        wait_until(lambda: window_state(window) == "Iconic", what="the window to be minimised")
        wait_until(lambda: self.driver.execute("return document.visibilityState;") == "hidden",
                   what="the program to see its window minimised")

        self.panel.choose(item, "Öffnen")
        # "Dienst stoppen" shows the window too and then tells the page: once the page has heard it, both
        # items were handled, and mirn's X requests have gone out.
        self.panel.choose(item, "Dienst stoppen")
        wait_until(lambda: self.events("stop-requested"), what="stop-requested from the tray")
        window_manager_caught_up()
        self.assertEqual(window_state(window), "Iconic")
        self.assertEqual(visible_windows(TOOLTIP_AT_START), [])

    def test_page_operations_outside_its_list_are_refused(self):
        refused = self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.mirn.postMessage({kind: 'shell', name: 'window.setSize', args: {}})"
            ".then(v => done({resolved: v}), e => done({rejected: String(e.message || e)}));")
        self.assertIn("rejected", refused)
        self.assertTrue(refused["rejected"].strip(), refused)
        size = self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.mirn.postMessage({kind: 'shell', name: 'window.innerSize', args: {}})"
            ".then(done, e => done({rejected: String(e)}));")
        self.assertEqual(sorted(size), ["height", "width"])


class ServiceTest(PageDrivenTest):
    """The running service, inside run_in_subnet.sh's namespace: `mirn` serves 10.77.0.1, a phone is played in
    the other namespace."""

    def setUp(self):
        scratch = os.environ["MIRN_GUI_SCRATCH"]
        write_profile_file(scratch)
        self.share = os.path.join(scratch, "share")
        os.makedirs(self.share, exist_ok=True)
        # Larger than what the sockets buffer, so that a slow reader keeps the download active.
        with open(os.path.join(self.share, "gross.bin"), "wb") as file:
            file.truncate(256 * 1024 * 1024)
        super().setUp()

    def share_a_folder(self):
        """Saves settings whose active profile offers the share folder for download, as the page would."""
        snapshot = self.command("get_app_snapshot", {})
        self.assertTrue(snapshot.get("ok"), snapshot)
        settings = snapshot["value"]["settings"]
        for profile in settings["profiles"]:
            if profile["id"] == settings["activeProfileId"]:
                profile["downloadShare"] = dict(profile.get("downloadShare") or {}, enabled=True, path=self.share)
        saved = self.command("save_settings", {"settings": settings})
        self.assertTrue(saved.get("ok"), saved)

    def start_service(self):
        """Starts the service as the page does, approving the new network."""
        self.share_a_folder()
        approvals = {"networkApproval": None, "broadShareApproval": None}
        for _ in range(3):
            answer = self.command("start_service", approvals)
            if answer.get("ok"):
                return
            context = (answer.get("error") or {}).get("context") or {}
            self.assertIn(context.get("kind"), ("networkApproval", "broadShareApproval"), answer)
            approvals[context["kind"]] = context["token"]
        self.fail(f"the service did not start: {answer}")

    def service_status(self):
        answer = self.command("get_service_status", {})
        self.assertTrue(answer.get("ok"), answer)
        return answer["value"]



class TrayServiceTest(ServiceTest):
    """A phone keeps a download running while the window closes and the tray quits."""

    def test_running_service_hides_on_close_and_the_tray_asks_the_page_to_quit(self):
        item = wait_until(lambda: self.panel.latest_item(), what="the tray icon to register")
        window = desktop_test.find_window(TOOLTIP_AT_START)
        program = int(subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True,
                                     check=True).stdout)
        self.start_service()
        wait_until(lambda: self.panel.tooltip(item) == "MIRN – Dienst läuft", what="the running tooltip")
        # The title names the program; the status is the tooltip's.
        self.assertEqual(self.panel.property(item, "Title"), TOOLTIP_AT_START)
        wait_until(lambda: self.logged(ICON_SHOWN), what="the log to say that the panel shows the icon")
        self.assertEqual((self.logged(ICON_SHOWN), self.logged(ICON_NOT_SHOWN)), (1, 0))

        # An active download makes quit_app ask instead of ending the program at once, so the page
        # stays to be looked at after it heard "quit-requested".
        handset = Phone(os.environ["MIRN_GUI_SCRATCH"], self.service_status()["accessCode"], "Testhandy")
        download = handset.slow_download("gross.bin")
        self.addCleanup(download.wait)
        self.addCleanup(download.kill)
        wait_until(lambda: self.service_status()["activeTransfers"] == 1, what="the active download")

        subprocess.run(["wmctrl", "-c", TOOLTIP_AT_START], check=True)
        wait_until(lambda: not visible_windows(TOOLTIP_AT_START), what="the window to hide")
        self.assertEqual(window_state(window), "Withdrawn")
        self.assertTrue(alive(program), "the program lives on in the tray")
        self.assertEqual(self.events("quit-requested"), [], "a hidden window asks nothing")
        self.assertEqual(self.service_status()["state"], "running")

        self.panel.choose(item, "MIRN beenden")
        wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the window again")
        wait_until(lambda: self.events("quit-requested"), what="quit-requested from the tray")
        self.assertEqual(self.events("quit-requested"), [{"name": "quit-requested", "payload": None}])
        # The page's quit flow met the active download and asked; the closed box keeps everything running.
        wait_until(lambda: self.questions(), what="the page's quit question")
        self.assertEqual(self.questions(), [{
            "title": "MIRN beenden", "kind": "warning", "okLabel": "Beenden", "cancelLabel": "Weiterlaufen lassen",
            "message": "Eine Übertragung ist aktiv. MIRN wirklich beenden und die Übertragung abbrechen?"}])
        self.assertEqual(self.service_status()["state"], "running")
        self.assertIsNone(download.poll(), "the download goes on")
        with open(desktop_test.artifact("tray-quit-with-running-service.png"), "wb") as file:
            file.write(desktop_test.window_png(desktop_test.WINDOW_TITLE))

        # Confirmed the second time, the quit stops the service and ends the program.
        with open(self.answers, "w") as answers:
            json.dump({"dialog.message": [False, True]}, answers)
        self.panel.choose(item, "MIRN beenden")
        wait_until(lambda: not alive(program), what="the program to end")
        self.program_ended = True


class NoTrayHostTest(ServiceTest):
    """A desktop whose panel shows no tray icons, then a panel that takes its watcher's name before it exports
    the watcher, and at last that panel's end while the window is hidden in it."""

    PANEL_FIRST = False

    def close_while_running(self, window):
        """Closes the window as its close button does; gives the state it ends in and whether the window
        manager still lists it."""
        subprocess.run(["wmctrl", "-c", TOOLTIP_AT_START], check=True)
        wait_until(lambda: window_state(window) != "Normal", what="the window to leave the screen")
        window_manager_caught_up()
        return window_state(window), in_task_list(window)

    def restore(self, window, save_as=None):
        """Brings the window back as a task list does, and waits for the page in it (the window manager's
        animation first draws a bare frame)."""
        subprocess.run(["wmctrl", "-i", "-a", window], check=True)
        wait_until(lambda: window_state(window) == "Normal" and visible_windows(TOOLTIP_AT_START),
                   what="the window back on the screen")
        wait_until(lambda: window_colours(window) > 400, what="the page in the window again")
        if save_as:
            desktop_test.screenshot_display(save_as)

    def test_without_an_icon_on_a_panel_a_close_minimises_the_window(self):
        window = desktop_test.find_window(TOOLTIP_AT_START)
        program = int(subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True,
                                     check=True).stdout)
        self.start_service()

        # No watcher at all: the window stays where the task list and the window switcher reach it.
        self.assertEqual(self.close_while_running(window), ("Iconic", True))
        wait_until(lambda: self.logged(ICON_NOT_SHOWN), what="the log to say that nothing shows the icon")
        self.assertTrue(alive(program))
        self.assertEqual(self.service_status()["state"], "running")
        self.assertEqual(self.events("quit-requested"), [])

        # A panel that has its name but not yet its watcher refuses the icon; a close still minimises.
        self.panel.start(export=False)
        wait_until(lambda: self.panel.unready, what="the registration with the watcher that is not there yet")
        self.restore(window, save_as="mirn-back-from-the-task-list-without-a-tray-host")
        self.assertEqual(self.close_while_running(window), ("Iconic", True))

        # Once the watcher is there, the icon is asked for again and shown; now a close hides the window.
        self.panel.export()
        item = wait_until(lambda: self.panel.latest_item(), what="the tray icon to register after the export")
        self.assertEqual(self.panel.tooltip(item), "MIRN – Dienst läuft")
        # Shown once the watcher has also said that a host shows its items.
        wait_until(lambda: self.logged(ICON_SHOWN), what="the log to say that the panel shows the icon")
        self.assertEqual((self.logged(ICON_NOT_SHOWN), self.logged(ICON_SHOWN)), (1, 1))
        self.restore(window)
        self.assertEqual(self.close_while_running(window), ("Withdrawn", False))
        self.assertTrue(alive(program))

        # The tray brings it back.
        self.panel.left_click(item)
        wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the window after the left click")
        wait_until(lambda: window_colours(window) > 400, what="the page after the left click")
        desktop_test.screenshot_display("mirn-back-from-the-tray")

        # Hidden again, and then the panel goes (it ended, or restarts): the window comes back minimised.
        self.assertEqual(self.close_while_running(window), ("Withdrawn", False))
        self.panel.stop()
        wait_until(lambda: window_state(window) == "Iconic", what="the window minimised once the icon went")
        self.assertTrue(in_task_list(window))
        wait_until(lambda: self.logged(ICON_NOT_SHOWN) == 2, what="the log to say that the icon went")
        self.restore(window)
        self.assertEqual(self.service_status()["state"], "running")


class DroppedDownloadTest(ServiceTest):
    """Phones that drop their downloads half-way. The window shell's libraries happen to ignore SIGPIPE for the
    program; a preloaded module keeps them from doing so, so that what is tested is the program's own code."""

    def program(self):
        # Through a script that execs it: the driver hands the program an environment of its own.
        wrapper = os.path.join(os.environ["MIRN_GUI_SCRATCH"], "mirn")
        with open(wrapper, "w") as script:
            # The preloaded module comes before the sanitizer runtime; that order is deliberate here.
            script.write("#!/bin/sh\n"
                         f"export LD_PRELOAD={desktop_test.program('mirn_library_pipe_signal_kept.so')}\n"
                         'export ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0"\n'
                         f'exec {desktop_test.program("mirn")} "$@"\n')
        os.chmod(wrapper, 0o755)
        return wrapper

    def test_the_program_outlives_phones_that_drop_their_downloads_half_way(self):
        window = desktop_test.find_window(TOOLTIP_AT_START)
        program = int(subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True,
                                     check=True).stdout)
        self.start_service()
        handset = Phone(os.environ["MIRN_GUI_SCRATCH"], self.service_status()["accessCode"], "Testhandy")
        drops = os.path.join(os.path.dirname(os.path.abspath(__file__)), "phone_dropped_downloads.py")
        dropped = subprocess.run(["ip", "netns", "exec", os.environ["MIRN_PHONE_NETNS"], sys.executable, drops,
                                  "10.77.0.1:8765", handset.session_cookie(), "/api/v1/download?path=gross.bin",
                                  str(20 * 1024 * 1024), "10"], capture_output=True, text=True, timeout=120)
        self.program_ended = not alive(program)
        self.assertFalse(self.program_ended, "the program ended")
        self.assertEqual(dropped.stdout.strip(), "10", dropped.stderr)
        # Every dropped send has been met by the end of its download.
        wait_until(lambda: not alive(program) or self.service_status()["activeTransfers"] == 0,
                   what="the dropped downloads to end")
        self.program_ended = not alive(program)
        self.assertFalse(self.program_ended, "the program ended")
        self.assertEqual(self.service_status()["state"], "running")


def web_processes(program):
    def is_web_process(pid):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                return comm.read().startswith("WebKitWebProces") and alive(pid)
        except FileNotFoundError:
            return False
    return [pid for pid in desktop_test.descendants(program.pid) if is_web_process(pid)]


def connect_when_taken(path):
    """A connection to a local socket, once its listener has room for it: a
    full backlog refuses at once (EAGAIN) instead of waiting, so look again."""
    def attempt():
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.settimeout(10)
        try:
            connection.connect(path)
            return connection
        except BlockingIOError:
            connection.close()
            return None
    return wait_until(attempt, timeout=10, what="room in the first instance's backlog")


def window_colours(window, save_as=None):
    """How many colours the window shows on the screen (a blank or plain window shows a few)."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    Gdk.init([])
    x, y, width, height = desktop_test.window_geometry(window)
    picture = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    if save_as:
        picture.savev(desktop_test.artifact(save_as), "png", [], [])
    pixels, stride, channels = picture.get_pixels(), picture.get_rowstride(), picture.get_n_channels()
    return len({pixels[row * stride + column * channels:row * stride + column * channels + 3]
                for row in range(0, height, 3) for column in range(0, width, 3)})


def resident_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            return next(int(line.split()[1]) // 1024 for line in status if line.startswith("VmRSS:"))
    except (FileNotFoundError, StopIteration):
        return 0


def log_lines(text):
    lines = []
    for path in glob.glob(os.path.join(os.environ["XDG_STATE_HOME"], "de.mirn.desktop", "logs", "mirn.log.*")):
        with open(path, encoding="utf-8") as log:
            lines.extend(line for line in log if text in line)
    return lines


class WebProcessEndTest(unittest.TestCase):
    """The window outlives its web process: a killed one is followed by a new one with the page loaded afresh,
    and one that keeps ending leaves a message in the window. Plain `mirn`: a driver ends its session with the
    web process."""

    # Without a handler no new web process ever comes; with one, the page is
    # back within 5 s on an idle machine. The bound leaves room for a
    # sanitized program on two busy cores.
    BACK_WITHIN_SECONDS = 15
    # A web process that has loaded the page holds about 175 MB painting on the CPU (as on Xvfb) and about
    # 300 MB painting with GL; one just started, about 20 MB.
    PAGE_IN_A_WEB_PROCESS_MB = 120
    ENDED = "web process of the window ended"

    def setUp(self):
        self.mirn = subprocess.Popen([desktop_test.program("mirn")], env=plain_environment(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = desktop_test.find_window(TOOLTIP_AT_START)
        # The tests of this class share the log; each reads its own lines.
        self.earlier_lines = len(log_lines(self.ENDED))

    def ended_lines(self):
        return log_lines(self.ENDED)[self.earlier_lines:]

    def tearDown(self):
        if self.mirn.poll() is None:
            self.mirn.kill()
        self.mirn.wait()

    # The page's layout shows hundreds of colours, its first screen ("MIRN wird vorbereitet …") a few dozen, a
    # blank view one.
    def page_shown(self):
        return window_colours(self.window) > 16

    def page_drawn(self):
        return window_colours(self.window) > 400

    def kill_the_web_process(self):
        # Until the page is there, the web process may still be one that the page's load replaces.
        wait_until(self.page_drawn, what="the page")
        (web,) = wait_until(lambda: web_processes(self.mirn), what="the window's web process")
        os.kill(web, signal.SIGKILL)
        wait_until(lambda: not alive(web), what="the web process to end")
        return web

    def page_back_after(self, ended):
        """Waits for the page in a new web process: the old frame may stay on the screen for a while, so the
        window must first have shown something else (a blank view, the page's first screen)."""
        started = time.monotonic()
        seen = {"left": False}

        def back():
            seen["left"] = seen["left"] or not self.page_drawn()
            news = [pid for pid in web_processes(self.mirn) if pid != ended]
            return seen["left"] and self.page_shown() and news

        (web,) = wait_until(back, timeout=self.BACK_WITHIN_SECONDS, what="the page after the web process ended")
        self.assertLess(time.monotonic() - started, self.BACK_WITHIN_SECONDS)
        # The page loaded afresh reads everything again and draws its layout.
        wait_until(self.page_drawn, what="the page's layout after the new load")
        return web

    def test_a_killed_web_process_is_followed_by_the_page(self):
        self.page_back_after(self.kill_the_web_process())
        window_colours(self.window, "mirn-after-web-process-end.png")
        self.assertEqual([line.split(" ", 1)[1].strip() for line in self.ended_lines()],
                         [f"warning mirn::shell: {self.ENDED} reason=crashed next=reload"])
        self.assertIsNone(self.mirn.poll())

    def test_the_third_end_within_a_minute_leaves_a_message_instead(self):
        for _ in range(2):
            web = self.page_back_after(self.kill_the_web_process())
            # WebKit itself ends the program (a fatal GLib error, "readPIDFromPeer: Unexpected short read from
            # PID socket") when a web process dies before it has reported to it; one that holds the page has.
            wait_until(lambda: resident_mb(web) > self.PAGE_IN_A_WEB_PROCESS_MB, what="the page in the web process")
        self.kill_the_web_process()
        wait_until(lambda: len(self.ended_lines()) == 3, what="the third end in the log")
        self.assertEqual([line.rsplit("next=", 1)[1].strip() for line in self.ended_lines()],
                         ["reload", "reload", "message"])
        wait_until(lambda: not self.page_drawn(), what="the message in place of the page")
        window_colours(self.window, "mirn-web-process-keeps-ending.png")
        self.assertEqual(web_processes(self.mirn), [], "no further web process")
        self.assertIsNone(self.mirn.poll())


if __name__ == "__main__":
    desktop_test.main()
