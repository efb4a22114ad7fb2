"""How `mirn` ends when the session ends it: a termination signal or the end of the session bus (a logout does
both), what stands at the instance socket's and lock's paths, a firewall configuration's elevated child at the quit,
and a start without a session bus. Real signals to the real program, on a desktop of our own (openbox and a panel)."""

import os
import shutil
import signal
import subprocess
import sys
import unittest

import desktop_test
from status_notifier_panel import Panel
from test_mirn_tray import alive, instance_lock, instance_socket, log_text, plain_environment
from webdriver import WebDriverError, program_output, wait_until

END_LOG = "the session asks the program to end cause="
SOCKET_UNUSABLE = "Der Einzelinstanz-Socket konnte nicht angelegt werden."
LOCK_UNUSABLE = "Die Sperrdatei der Einzelinstanz ist nicht nutzbar."
# An orderly end takes a moment (the service's stop, the runtime's end); a sanitized program on busy cores takes
# seconds more to close its window and engine. The bound is what to wait for; only a program still running at it
# fails. Killed at once, nothing of this would be logged.
END_BOUND = 30
PHONE_CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "netns", "phone_client.py")


def start_mirn(env=None, capture_stderr=False):
    output = subprocess.PIPE if capture_stderr else program_output("mirn")
    program = subprocess.Popen([desktop_test.program("mirn")], env=env or plain_environment(),
                               stdout=subprocess.DEVNULL, stderr=output, text=True)
    if isinstance(output, int) and output >= 0:
        os.close(output)
    return program


def bus_names(address):
    listed = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                            capture_output=True, text=True)
    return listed.stdout if listed.returncode == 0 else ""


def remove_entry(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


class SessionEndTest(desktop_test.ProgramsOnAPanelTest):
    def after_programs(self):
        # A folder that a case left at the socket or lock path would fail the next case's start.
        for path in (instance_socket(), instance_lock()):
            if os.path.isdir(path) and not os.path.islink(path):
                remove_entry(path)

    def start(self, **kwargs):
        program = start_mirn(**kwargs)
        self.programs.append(program)
        return program

    def registered_item(self, count, program):
        wait_until(lambda: program.poll() is not None or (self.panel.latest_item() and
                                                          len(self.panel.registrations) >= count),
                   timeout=60, what="the tray icon to register")
        self.assertIsNone(program.poll(), "the program ended before its tray icon registered")
        return self.panel.latest_item()

    def test_each_termination_signal_ends_the_program_in_order_with_0(self):
        for count, (number, name) in enumerate(((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT"),
                                                 (signal.SIGHUP, "SIGHUP")), start=1):
            with self.subTest(signal=name):
                mirn = self.start()
                self.registered_item(count, mirn)
                mirn.send_signal(number)
                self.assertEqual(mirn.wait(END_BOUND), 0)
                self.assertEqual(log_text().count(END_LOG + name), 1)
        # The socket and the lock went in order: the next start is a first instance again.
        again = self.start()
        item = self.registered_item(4, again)
        self.panel.choose(item, "MIRN beenden")
        self.assertEqual(again.wait(END_BOUND), 0)

    def test_the_end_of_the_session_bus_ends_the_program_in_order(self):
        # A bus of this test's own, so that ending it leaves the panel's alone.
        address = "unix:path=" + os.path.join(os.environ["MIRN_GUI_SCRATCH"], "ending-bus")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={address}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(bus.wait)
        self.addCleanup(lambda: bus.poll() is None and bus.kill())
        wait_until(lambda: bus_names(address), what="the test's bus")
        mirn = self.start(env=dict(plain_environment(), DBUS_SESSION_BUS_ADDRESS=address))
        # The tray's name on the bus: setup has run.
        wait_until(lambda: f"org.kde.StatusNotifierItem-{mirn.pid}-1" in bus_names(address), what="the tray's name")
        bus.terminate()
        self.assertEqual(mirn.wait(END_BOUND), 0)
        self.assertEqual(log_text().count(END_LOG + "session_bus_lost"), 1)

    def test_a_leftover_entry_at_the_instance_socket_path_is_replaced_unless_another_user_owns_it(self):
        folder = os.path.dirname(instance_socket())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        os.chmod(folder, 0o700)
        os.makedirs(os.path.join(instance_socket(), "inner"))
        with open(os.path.join(instance_socket(), "inner", "file"), "w") as file:
            file.write("x")
        mirn = self.start()
        item = self.registered_item(1, mirn)
        second = self.start()
        self.assertEqual(second.wait(END_BOUND), 0, "a second start reaches the first instance")
        self.panel.choose(item, "MIRN beenden")
        self.assertEqual(mirn.wait(END_BOUND), 0)

        if os.geteuid() != 0:
            return
        os.makedirs(instance_socket())
        os.chown(instance_socket(), 65534, 65534)
        refused = self.start(capture_stderr=True)
        _, error = refused.communicate(timeout=END_BOUND)
        self.assertEqual(refused.returncode, 101)
        self.assertIn(SOCKET_UNUSABLE, error)
        self.assertTrue(os.path.isdir(instance_socket()), "another user's entry stays")

    def test_a_leftover_entry_at_the_instance_lock_path_is_replaced_unless_another_user_owns_it(self):
        folder = os.path.dirname(instance_lock())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        os.chmod(folder, 0o700)
        leftovers = (("a folder", lambda: os.makedirs(os.path.join(instance_lock(), "inner"))),
                     ("a dangling link", lambda: os.symlink(os.path.join(folder, "nowhere"), instance_lock())))
        for count, (what, make) in enumerate(leftovers, start=1):
            with self.subTest(leftover=what):
                remove_entry(instance_lock())
                make()
                mirn = self.start()
                item = self.registered_item(count, mirn)
                self.assertTrue(os.path.isfile(instance_lock()) and not os.path.islink(instance_lock()))
                second = self.start()
                self.assertEqual(second.wait(END_BOUND), 0, "a second start reaches the first instance")
                self.assertIsNone(mirn.poll(), "the first instance still runs")
                self.panel.choose(item, "MIRN beenden")
                self.assertEqual(mirn.wait(END_BOUND), 0)

        if os.geteuid() != 0:
            return
        remove_entry(instance_lock())
        os.makedirs(instance_lock())
        os.chown(instance_lock(), 65534, 65534)
        refused = self.start(capture_stderr=True)
        _, error = refused.communicate(timeout=END_BOUND)
        self.assertEqual(refused.returncode, 101)
        self.assertIn(LOCK_UNUSABLE, error)
        self.assertTrue(os.path.isdir(instance_lock()), "another user's entry stays")

    def test_a_start_without_a_session_bus_logs_why_the_tray_failed(self):
        missing = "unix:path=" + os.path.join(os.environ["MIRN_GUI_SCRATCH"], "no-bus-here")
        refused = self.start(env=dict(plain_environment(), DBUS_SESSION_BUS_ADDRESS=missing), capture_stderr=True)
        _, error = refused.communicate(timeout=END_BOUND)
        self.assertEqual(refused.returncode, 101, error)
        self.assertIn("Das Tray-Symbol braucht den Sitzungsbus", error)
        lines = [line for line in log_text().splitlines() if "cause=no_session_bus" in line]
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"state=failed cause=no_session_bus error_domain=g-io-error-quark error_code=\d+$")


def running_as_root():
    return os.geteuid() == 0


class WrappedMirn:
    """The program as a driven window under WebKitWebDriver, through a wrapper that writes its id and, once it
    has ended, its exit code: the driver is its parent, not the test."""

    def __init__(self, scratch):
        self.pid_file = os.path.join(scratch, "mirn.pid")
        self.code_file = os.path.join(scratch, "mirn.code")
        self.path = os.path.join(scratch, "mirn-wrapper")
        with open(self.path, "w") as wrapper:
            wrapper.write(f"#!/bin/sh\n'{desktop_test.program('mirn')}' \"$@\" &\n"
                          f"echo $! > '{self.pid_file}'\nwait $!\necho $? > '{self.code_file}.new'\n"
                          f"mv '{self.code_file}.new' '{self.code_file}'\n")
        os.chmod(self.path, 0o755)

    def pid(self):
        return wait_until(lambda: os.path.exists(self.pid_file) and int(open(self.pid_file).read() or 0),
                          what="the program's id")

    def exit_code(self, timeout):
        wait_until(lambda: os.path.exists(self.code_file), timeout=timeout, what="the program's end")
        with open(self.code_file) as code:
            return int(code.read())


@unittest.skipUnless(running_as_root(), "needs root for its namespaces")
class SessionEndServiceTest(unittest.TestCase):
    """A SIGTERM while a phone uploads, inside run_in_subnet.sh's namespaces: `mirn` serves 10.77.0.1, the phone
    in the other namespace has an upload in progress."""

    def setUp(self):
        from test_page_service import write_profile_file
        from webdriver import WebDriver
        self.scratch = os.environ["MIRN_GUI_SCRATCH"]
        write_profile_file(self.scratch)
        self.inbox = os.path.join(self.scratch, "inbox")
        os.makedirs(self.inbox, exist_ok=True)
        self.wrapped = WrappedMirn(self.scratch)
        self.answers = os.path.join(self.scratch, "answers.json")
        with open(self.answers, "w") as answers:
            answers.write("{}")
        self.driver = WebDriver(self.wrapped.path, env=dict(os.environ, MIRN_TEST_DIALOGS=self.answers))
        self.driver.wait_for_script("return !!document.querySelector('.layout')", timeout=60)
        self.program_ended = False

    def tearDown(self):
        try:
            self.driver.quit()
        except WebDriverError:
            if not self.program_ended:
                raise

    def command(self, name, args):
        return self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.mirn.postMessage({kind: 'command', name: arguments[0], args: arguments[1]})"
            ".then(done, e => done({rejected: String(e)}));", name, args)

    def start_service_with_an_inbox(self):
        snapshot = self.command("get_app_snapshot", {})
        self.assertTrue(snapshot.get("ok"), snapshot)
        settings = snapshot["value"]["settings"]
        for profile in settings["profiles"]:
            if profile["id"] == settings["activeProfileId"]:
                profile["uploadShare"] = dict(profile.get("uploadShare") or {}, enabled=True, path=self.inbox)
        saved = self.command("save_settings", {"settings": settings})
        self.assertTrue(saved.get("ok"), saved)
        approvals = {"networkApproval": None, "broadShareApproval": None}
        for _ in range(3):
            answer = self.command("start_service", approvals)
            if answer.get("ok"):
                return
            context = (answer.get("error") or {}).get("context") or {}
            self.assertIn(context.get("kind"), ("networkApproval", "broadShareApproval"), answer)
            approvals[context["kind"]] = context["token"]
        self.fail(f"the service did not start: {answer}")

    def phone(self, *args):
        return ["ip", "netns", "exec", os.environ["MIRN_PHONE_NETNS"], sys.executable, PHONE_CLIENT,
                "http://10.77.0.1:8765", *args]

    def partial_files(self):
        folder = os.path.join(self.inbox, ".mirn")
        return [name for name in os.listdir(folder) if name.endswith(".part")] if os.path.isdir(folder) else []

    def test_sigterm_during_an_upload_stops_the_service_and_discards_the_partial_file(self):
        self.start_service_with_an_inbox()
        status = self.command("get_service_status", {})["value"]
        cookie = subprocess.run(self.phone("login", status["accessCode"]), capture_output=True, text=True,
                                check=True).stdout.strip()
        upload = subprocess.run(self.phone("create", cookie, "angekommen.bin", "20000000"), capture_output=True,
                                text=True, check=True).stdout.strip()
        self.assertEqual(len(upload), 36, upload)
        sending = subprocess.Popen(self.phone("slow-upload", cookie, upload, "8388608"), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(sending.wait)
        self.addCleanup(sending.kill)
        # The chunk's request is under way once its head has gone out.
        self.assertEqual(sending.stdout.readline().strip(), "sending")
        wait_until(lambda: self.command("get_service_status", {})["value"]["activeTransfers"] == 1,
                   what="the active upload")
        self.assertNotEqual(self.partial_files(), [])

        os.kill(self.wrapped.pid(), signal.SIGTERM)
        self.assertEqual(self.wrapped.exit_code(END_BOUND), 0)
        self.program_ended = True
        self.assertEqual(log_text().count(END_LOG + "SIGTERM"), 1)
        self.assertEqual(self.partial_files(), [], "the stop discarded the partial file")


def bind_stand_in_ufw(test, name, script_text):
    """A script of the test's own, bound over /usr/sbin/ufw until the test's end (inside the test's mount
    namespace)."""
    fake = os.path.join(os.environ["MIRN_GUI_SCRATCH"], name)
    with open(fake, "w") as script:
        script.write(script_text)
    os.chmod(fake, 0o755)
    subprocess.run(["mount", "--bind", fake, "/usr/sbin/ufw"], check=True)
    test.addCleanup(subprocess.run, ["umount", "/usr/sbin/ufw"])


FAKE_UFW = """#!/bin/sh
echo $$ >> '{runs}'
case "$*" in
  status) echo 'Status: active' ;;
  allow*) sleep 600 & echo $! >> '{runs}'; echo $! > '{hung}'; wait ;;
esac
exit 0
"""


@unittest.skipUnless(running_as_root() and os.path.exists("/usr/sbin/ufw"),
                     "needs root and a ufw to bind a stand-in over, in a mount namespace of its own")
class FirewallChildEndTest(unittest.TestCase):
    """A firewall configuration whose ufw hangs in a program of its own while the program quits: nothing the
    elevated child started may stay. Runs in a mount namespace of its own (unshare -m), where a stand-in is
    bound over /usr/sbin/ufw."""

    def setUp(self):
        from test_page import PageSession
        scratch = os.environ["MIRN_GUI_SCRATCH"]
        self.runs = os.path.join(scratch, "ufw.runs")
        self.hung = os.path.join(scratch, "ufw.hung")
        bind_stand_in_ufw(self, "ufw", FAKE_UFW.format(runs=self.runs, hung=self.hung))
        self.window_manager = desktop_test.WindowManager().start()
        self.addCleanup(self.window_manager.stop)
        self.panel = Panel()
        self.addCleanup(self.panel.close)
        store = os.path.join(scratch, "firewall-rules.json")
        self.page = PageSession("firewall-end", env={"MIRN_FIREWALL_TEST_STORE": store,
                                                     "MIRN_FIREWALL_TEST_MANAGERS": "1"})

    def test_the_quit_ends_a_hung_manager_and_what_it_started(self):
        item = wait_until(self.panel.latest_item, what="the tray icon to register")
        program = self.page.program_pid()
        self.page.navigate("security")
        wait_until(lambda: not self.page.driver.execute(
            "return document.querySelector('.configure-firewall').disabled"), what="the firewall button")
        self.page.click(".configure-firewall")
        wait_until(lambda: os.path.exists(self.hung) and open(self.hung).read().strip(), timeout=60,
                   what="the hung ufw's program")
        self.panel.choose(item, "MIRN beenden")
        wait_until(lambda: not alive(program), timeout=END_BOUND, what="the program to end")
        self.page.forget_session()
        with open(self.runs) as runs:
            started = [int(pid) for pid in runs.read().split()]
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in started if alive(pid)])
        wait_until(lambda: not any(alive(pid) for pid in started), timeout=END_BOUND,
                   what="every run of ufw and what it started to end")


# An active ufw whose status starts one child that moves to a process group of its own and one that calls setsid
# and forks again (each notes its id), then answers or hangs.
LEAVING_UFW = """#!/bin/sh
echo $$ >> '{runs}'
case "$*" in
  status)
    perl -e 'setpgrp; exec @ARGV' sleep 600 </dev/null >/dev/null 2>&1 & echo $! >> '{left}'
    setsid sh -c "sleep 600 </dev/null >/dev/null 2>&1 & echo \\$! >> '{left}'" </dev/null >/dev/null 2>&1
    {then} ;;
esac
exit 0
"""


@unittest.skipUnless(running_as_root() and os.path.exists("/usr/sbin/ufw"),
                     "needs root and a ufw to bind a stand-in over, in a mount namespace of its own")
class FirewallStatusLeftoversTest(unittest.TestCase):
    """The status check the program runs itself, as root, with a ufw that leaves children outside its group and
    session: none of them may outlive the check. Runs in a mount namespace of its own (unshare -m), where a
    stand-in is bound over /usr/sbin/ufw."""

    def start(self, then):
        """The program, with a stand-in ufw whose status does `then` once it has left its children."""
        from test_page import PageSession
        scratch = os.environ["MIRN_GUI_SCRATCH"]
        self.runs = os.path.join(scratch, "leaving-ufw.runs")
        self.left = os.path.join(scratch, "leaving-ufw.left")
        bind_stand_in_ufw(self, "leaving-ufw", LEAVING_UFW.format(runs=self.runs, left=self.left, then=then))
        self.addCleanup(self.kill_left)
        store = os.path.join(scratch, "firewall-rules.json")
        self.page = PageSession("firewall-status", env={"MIRN_FIREWALL_TEST_STORE": store,
                                                        "MIRN_FIREWALL_TEST_MANAGERS": "1"})

    def pids(self, path):
        if not os.path.exists(path):
            return []
        with open(path) as noted:
            return [int(pid) for pid in noted.read().split()]

    def left_pids(self):
        return self.pids(self.left)

    def kill_left(self):
        for pid in self.left_pids() + self.pids(self.runs):
            if alive(pid):
                os.kill(pid, signal.SIGKILL)

    def firewall_detail(self):
        snapshot = self.page.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.mirn.postMessage({kind: 'command', name: 'get_app_snapshot', args: {}})"
            ".then(done, e => done({rejected: String(e)}));")
        return snapshot["value"]["firewall"]["detail"] if snapshot.get("ok") else None

    def test_what_ufw_left_ends_with_the_status_check(self):
        self.start("echo 'Status: active'")
        self.addCleanup(self.page.close)
        # The check answered (an active ufw without the program's rule); a snapshot taken while another check
        # runs answers the last status instead.
        wait_until(lambda: self.firewall_detail() == "Keine passende Firewallregel gefunden.", timeout=60,
                   what="the status check's answer")
        left = self.left_pids()
        self.assertGreaterEqual(len(left), 2, "the stand-in left nothing")
        # Each left child was ended before its check answered.
        self.assertEqual([pid for pid in left if alive(pid)], [])

    def test_what_a_hung_ufw_left_ends_with_the_program(self):
        # The program's exit does not wait for the check's bound.
        self.start("exec sleep 600")
        wait_until(lambda: len(self.left_pids()) >= 2, timeout=60, what="the hung ufw's children")
        program = self.page.program_pid()
        self.page.close()
        wait_until(lambda: not alive(program), timeout=END_BOUND, what="the program to end")
        started = self.pids(self.runs) + self.left_pids()
        wait_until(lambda: not any(alive(pid) for pid in started), timeout=END_BOUND,
                   what="the hung ufw and what it left to end")


if __name__ == "__main__":
    desktop_test.main()
