"""The desktop page with a running service: `mirn` inside the namespace of
run_in_subnet.sh (10.77.0.1/24, its network profile from the profile file),
a phone played by curl in the second namespace (10.77.0.2/24). Dialogs and
notifications answer from MIRN_TEST_DIALOGS, so every question is checked by
text and order."""

import json
import os
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import uuid

import desktop_test
from status_notifier_panel import Panel
from test_page import PageSession
from test_page_layout import write_settings
from webdriver import wait_until

SERVICE = "http://10.77.0.1:8765"


def phone(*args, **kwargs):
    return subprocess.run(["ip", "netns", "exec", os.environ["MIRN_PHONE_NETNS"], *args], **kwargs)


class Phone:
    """A phone session made with curl: login with the access code, then
    requests with the session cookie."""

    def __init__(self, scratch, code, name):
        self.jar = os.path.join(scratch, f"cookies-{uuid.uuid4().hex}")
        body = json.dumps({"code": code, "deviceName": name})
        answer = phone("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-c", self.jar,
                       "-H", "Content-Type: application/json", "-H", f"Origin: {SERVICE}",
                       "--data", body, f"{SERVICE}/api/v1/auth", capture_output=True, text=True, timeout=30)
        assert answer.stdout == "204", answer.stdout

    def status(self, path):
        answer = phone("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-b", self.jar,
                       f"{SERVICE}{path}", capture_output=True, text=True, timeout=30)
        return int(answer.stdout)

    def slow_download(self, name, rate="64k"):
        return subprocess.Popen(["ip", "netns", "exec", os.environ["MIRN_PHONE_NETNS"], "curl", "-s", "-o", "/dev/null",
                                 "--limit-rate", rate, "-b", self.jar, f"{SERVICE}/api/v1/download?path={name}"])

    def session_cookie(self):
        """The session cookie as a request header's value."""
        with open(self.jar, encoding="utf-8") as jar:
            fields = [line.rstrip("\n").split("\t") for line in jar if "\t" in line]
        return "; ".join(f"{field[5]}={field[6]}" for field in fields if len(field) >= 7)

    def held_download(self, name):
        """A download that goes on only as the test reads it: curl writes into
        a pipe that is drained only a trickle at a time, so once the pipe and
        the socket buffers are full the service waits with the transfer
        active. The trickle keeps the connection from reaching its 30 s
        without traffic, however long a test holds it on slow cores."""
        return HeldDownload(["ip", "netns", "exec", os.environ["MIRN_PHONE_NETNS"], "curl", "-s", "-b", self.jar,
                             f"{SERVICE}/api/v1/download?path={name}"])


class HeldDownload:
    TRICKLE_BYTES = 64 * 1024
    TRICKLE_SECONDS = 5

    def __init__(self, command):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE)
        self.trickled = 0
        self.stopping = threading.Event()
        self.trickle = threading.Thread(target=self._trickle, daemon=True)
        self.trickle.start()

    def _trickle(self):
        while not self.stopping.wait(self.TRICKLE_SECONDS):
            try:
                chunk = self.process.stdout.read(self.TRICKLE_BYTES)
            except (OSError, ValueError):
                return
            if not chunk:
                return
            self.trickled += len(chunk)

    def _stop_trickle(self):
        self.stopping.set()
        self.trickle.join()

    def finish(self):
        """Reads to the end; answers the number of bytes and curl's exit code."""
        self._stop_trickle()
        received = self.trickled
        while chunk := self.process.stdout.read(1 << 20):
            received += len(chunk)
        return received, self.process.wait()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self._stop_trickle()
        self.process.stdout.close()
        self.process.wait()


def firewall_may_filter():
    """Whether something in the service's namespace may filter the port, as the
    program asks: firewalld on the system bus, an active ufw, or a ruleset that
    nft lists (or no nft to list it). A fresh namespace has none of them."""
    def output(*command):
        try:
            return subprocess.run(command, capture_output=True, text=True, timeout=30)
        except FileNotFoundError:
            return None
    ruleset = output("nft", "list", "ruleset")
    if ruleset is None or ruleset.returncode != 0 or ruleset.stdout.strip():
        return True
    ufw = output("ufw", "status")
    if ufw is not None and "Status: active" in ufw.stdout:
        return True
    firewalld = output("firewall-cmd", "--state")
    return firewalld is not None and firewalld.returncode == 0


PROFILE_ID = "6C1D8E52-3B8F-4F4A-9C57-2F3E7A1B9D10"


def write_profile_file(scratch):
    folder = os.path.join(scratch, "config", "de.mirn.desktop")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "network-profiles.json"), "w", encoding="utf-8") as file:
        json.dump([{"interface": os.environ["MIRN_SERVICE_INTERFACE"], "name": "Testnetz",
                    "id": PROFILE_ID, "category": 1}], file)


# Records, in the page's own order, every transfer that ended and every
# notification the page asked the shell for: the notifications travel
# through the bridge's postMessage, which is wrapped here.
# How long the page may take to answer a script call while phones flood it.
ANSWER_WITHIN_SECONDS = 5.0
# The flood is a count of one-byte downloads, not a time: the web process's
# largest figure grows with the downloads it has drawn, and a fixed time
# gives a faster build more of them. A loop that has not reached its share
# by the limit has stalled.
FLOOD_DOWNLOADS = 20_004
FLOOD_CONNECTIONS = 12
FLOOD_LIMIT_SECONDS = 240

RECORD_ENDS_AND_NOTIFICATIONS = """
window.__order = [];
window.addEventListener('mirn-event', (event) => {
  const {name, payload} = event.detail;
  if (name === 'transfer-updated' && payload.transfer.state !== 'active')
    window.__order.push({ended: payload.transfer.name, state: payload.transfer.state});
});
const handler = Object.getPrototypeOf(window.webkit.messageHandlers.mirn);
const post = handler.postMessage;
handler.postMessage = function (message) {
  if (message && message.kind === 'shell' && String(message.name).startsWith('notification.'))
    window.__order.push({shell: message.name, args: message.args});
  return post.call(this, message);
};
"""


class ServiceFlowsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = os.environ["MIRN_GUI_SCRATCH"]
        self.home = os.path.join(self.scratch, "home")
        # Every test starts from the default settings, so that the network is
        # not yet trusted.
        settings = os.path.join(self.scratch, "config", "de.mirn.desktop", "settings.json")
        if os.path.exists(settings):
            os.remove(settings)
        write_profile_file(self.scratch)
        # Larger than what the sockets buffer, so that a slow reader keeps
        # each download active.
        for name, size in (("gross.bin", 64 * 1024 * 1024), ("eins.bin", 64 * 1024 * 1024),
                           ("zwei.bin", 64 * 1024 * 1024), ("drei.bin", 64 * 1024 * 1024)):
            with open(os.path.join(self.home, name), "wb") as file:
                file.truncate(size)

    def start(self, answers):
        # The home folder as the download share is a broad share; the network
        # is not trusted yet: network, broad share, network again.
        page = PageSession(self.id().rsplit(".", 1)[-1], answers)
        self.addCleanup(page.close)
        self.started_questions = None
        page.navigate("shares")
        page.click(".share-editor.download .choose-folder")
        page.wait_text(".share-editor.download .path", self.home)
        page.click(".service-button")
        page.driver.wait_for("svg.qr-code", timeout=60)
        page.wait_text(".status-label", "Dienst läuft")
        self.started_questions = len(page.questions())
        return page

    def test_start_asks_for_network_and_broad_share_and_shows_the_qr_code(self):
        page = self.start({"dialog.open": [self.home], "dialog.message": [True, True, True, True]})
        titles = [q["args"]["title"] for q in page.questions() if q["op"] == "dialog.message"]
        # The program's own firewall store and managers: where nothing filters the port, no rule is missing.
        firewall = ["Firewallregel fehlt"] if firewall_may_filter() else []
        self.assertEqual(titles, firewall + ["Netzwerk bestätigen", "Breite Freigabe", "Netzwerk bestätigen"])
        messages = [q["args"]["message"] for q in page.questions() if q["args"].get("title") == "Netzwerk bestätigen"]
        adapter = os.environ["MIRN_SERVICE_INTERFACE"]
        self.assertEqual(messages[0], f"MIRN soll in „{adapter}“ erreichbar sein. Verwende den Dienst nur, wenn du diesem lokalen Netzwerk vertraust.")
        self.assertEqual(page.text("a.service-url"), f"{SERVICE}/")
        svg = page.driver.find("svg.qr-code")
        self.assertEqual(svg.attribute("width"), "106")
        shot = desktop_test.artifact("page-running-overview-1180x820.png")
        page.screenshot("running-overview-1180x820")
        decoded = subprocess.run(["zbarimg", "--quiet", "--raw", shot], capture_output=True, text=True)
        self.assertEqual(decoded.stdout.strip(), f"{SERVICE}/")
        for view in ("shares", "transfers", "security", "diagnostics"):
            page.navigate(view)
            page.screenshot(f"running-{view}-1180x820")

    def test_enter_at_the_real_network_and_broad_share_boxes_starts_nothing(self):
        # The home folder shared for downloads, an inbox beside it; first on a network not yet trusted, then on a
        # trusted one, where the broad share is the first question.
        inbox = os.path.join(self.scratch, "inbox")
        os.makedirs(inbox, exist_ok=True)
        trusted = {"id": f"{PROFILE_ID}|10.77.0.0/24", "name": "Testnetz", "category": "Privat", "lastUsedAt": None}
        for question, networks in (("Netzwerk bestätigen", []), ("Breite Freigabe", [trusted])):
            with self.subTest(question=question):
                write_settings(self.scratch, {"version": 4, "profiles": [{
                    "id": "0d5f3c9a-2b4e-4c1d-9f3a-6e7b8c9d0e1f", "name": "Standard",
                    "downloadShare": {"enabled": True, "path": self.home},
                    "uploadShare": {"enabled": True, "path": inbox},
                    "overrides": {"network": None, "port": None, "limits": None}}],
                    "activeProfileId": "0d5f3c9a-2b4e-4c1d-9f3a-6e7b8c9d0e1f", "trustedNetworks": networks})
                page = PageSession(f"enter-{len(networks)}", real_dialogs=True)
                try:
                    page.click(".service-button")
                    if firewall_may_filter():
                        desktop_test.press_enter_in("Firewallregel fehlt")
                    desktop_test.focus_window(question)
                    desktop_test.screenshot_display(f"enter-at-{len(networks)}-{question.split()[0].lower()}")
                    desktop_test.press_enter_in(question)
                    wait_until(lambda: not desktop_test.window_shown(question), what="the box to close")
                    others = ("Netzwerk bestätigen", "Breite Freigabe")
                    wait_until(lambda: any(map(desktop_test.window_shown, others)) or
                               not page.driver.execute("return document.querySelector('.service-button').disabled"),
                               what="the start to end or ask again")
                    shown = [title for title in others if desktop_test.window_shown(title)]
                    self.assertEqual(shown, [], "Enter answered yes")
                    self.assertNotEqual(page.text(".status-label"), "Dienst läuft")
                    self.assertEqual(page.settings_file()["trustedNetworks"], networks)
                finally:
                    # One program at a time: a second would only show the first one's window.
                    page.close()

    def test_a_phone_appears_under_devices_and_disconnecting_it_ends_its_session(self):
        page = self.start({"dialog.open": [self.home], "dialog.message": [True, True, True, True]})
        code = page.text(".access-code").replace(" ", "")
        handset = Phone(self.scratch, code, "Testhandy")
        page.wait_text(".devices", "Testhandy")
        self.assertEqual(handset.status("/api/v1/session"), 200)
        page.screenshot("device-connected-1180x820")
        page.click(".device .disconnect")
        wait_until(lambda: page.text(".devices .device") is None, what="the device to go")
        self.assertEqual(handset.status("/api/v1/session"), 401)

    def test_stopping_with_an_active_transfer_asks_the_singular_question(self):
        page = self.start({"dialog.open": [self.home], "dialog.message": [True, True, True, True, True]})
        handset = Phone(self.scratch, page.text(".access-code").replace(" ", ""), "Testhandy")
        download = handset.slow_download("gross.bin")
        try:
            page.navigate("transfers")
            page.wait_script("return !!document.querySelector('.transfer-row[data-state=\"active\"]')",
                             what="an active transfer", timeout=60)
            # The stop's answer goes to the page at once, while the events go
            # in batches at most every 250 ms: the transfer's final state may
            # come with the stop's batch or with the next one, and the two may
            # be drawn together. What must hold is that the page hears it.
            page.driver.execute(
                "window.__rowStates = [];"
                "window.addEventListener('mirn-event', (e) => {"
                "  if (e.detail.name === 'transfer-updated') window.__rowStates.push(e.detail.payload.transfer.state);"
                "});")
            page.click(".service-button")
            page.wait_text(".status-label", "Dienst gestoppt")
            stop = [q for q in page.questions() if q["args"].get("title") == "Übertragung läuft"]
            self.assertEqual(len(stop), 1)
            self.assertEqual(stop[0]["args"]["message"], "Eine Übertragung ist aktiv. Trotzdem stoppen?")
            page.wait_script("return window.__rowStates.includes('cancelled')", what="the transfer's final state")
        finally:
            download.kill()
            download.wait()

    def test_a_stalled_transfer_shows_its_rate_and_remaining_time_as_not_known(self):
        page = self.start({"dialog.open": [self.home], "dialog.message": [True, True, True, True]})
        handset = Phone(self.scratch, page.text(".access-code").replace(" ", ""), "Testhandy")
        download = handset.slow_download("gross.bin", rate="1M")
        self.addCleanup(download.wait)
        self.addCleanup(download.kill)
        page.navigate("transfers")
        timing = "return (document.querySelector('.transfer-row[data-state=\"active\"] .timing') || {}).textContent || ''"
        measured = r"return /Geschwindigkeit [0-9]/.test(arguments[0]) && /Noch etwa|Ungefähre Restzeit/.test(arguments[0])"
        wait_until(lambda: page.driver.execute(measured, page.driver.execute(timing)), 60, what="a measured rate")

        # Every packet of the phone is dropped: no byte moves and no event
        # comes, while the connection is kept well within its 30 s without
        # traffic.
        drop = ["nft", "-f", "-"]
        rules = ("table inet mirn_stall {\n"
                 " chain in { type filter hook input priority 0; policy drop; }\n"
                 " chain out { type filter hook output priority 0; policy drop; }\n}\n")
        phone(*drop, input=rules, text=True, check=True)
        dropped = True

        def release():
            if dropped:
                phone("nft", "delete", "table", "inet", "mirn_stall", check=True)
        self.addCleanup(release)
        unknown = ("Geschwindigkeit wird ermittelt", "Restzeit wird ermittelt")
        stalled = lambda: all(text in page.driver.execute(timing) for text in unknown)  # noqa: E731
        wait_until(stalled, 20, what="the stalled row to show no rate")
        self.assertEqual(page.text(".transfer-row[data-state=\"active\"] .transfer-state"), "Aktiv")
        page.screenshot("stalled-transfer-1180x820")
        # A view shown anew draws the stall at once, not after its first tick.
        page.navigate("overview")
        shown = page.driver.execute(timing)
        self.assertTrue(all(text in shown for text in unknown), shown)

        phone("nft", "delete", "table", "inet", "mirn_stall", check=True)
        dropped = False
        page.navigate("transfers")
        wait_until(lambda: page.driver.execute(measured, page.driver.execute(timing)), 60, what="the rate again")

    def active_rows(self, page):
        return page.driver.execute("return document.querySelectorAll('.transfer-row[data-state=\"active\"]').length")

    def test_a_batch_with_a_failure_notifies_once_then_the_history_clears_and_stop_after_batch_stops(self):
        page = self.start({"dialog.open": [self.home], "dialog.message": [True, True, True, True]})
        handset = Phone(self.scratch, page.text(".access-code").replace(" ", ""), "Testhandy")
        page.navigate("transfers")
        page.driver.execute(RECORD_ENDS_AND_NOTIFICATIONS)
        completing = handset.held_download("eins.bin")
        failing = handset.held_download("zwei.bin")
        self.addCleanup(completing.close)
        self.addCleanup(failing.close)
        page.wait_script("return document.querySelectorAll('.transfer-row[data-state=\"active\"]').length === 2",
                         what="two active transfers", timeout=60)
        page.screenshot("two-active-transfers-1180x820")

        # The file shrinks under the running download: its next read comes
        # back short and the transfer fails.
        os.truncate(os.path.join(self.home, "zwei.bin"), 0)
        received, _ = failing.finish()
        self.assertLess(received, 64 * 1024 * 1024)
        page.wait_script("return window.__order.some(e => e.ended === 'zwei.bin')", what="the failed transfer")
        received, code = completing.finish()
        self.assertEqual((received, code), (64 * 1024 * 1024, 0))
        page.wait_script("return window.__order.some(e => e.shell === 'notification.show')", what="the notification")

        order = page.driver.execute("return window.__order")
        self.assertEqual([e for e in order if "ended" in e],
                         [{"ended": "zwei.bin", "state": "failed"}, {"ended": "eins.bin", "state": "complete"}])
        shown = [e for e in order if e.get("shell") == "notification.show"]
        self.assertEqual(shown, [{"shell": "notification.show", "args": {
            "title": "MIRN · Batch fehlgeschlagen",
            "body": "Mindestens eine Übertragung des aktuellen Batches ist fehlgeschlagen."}}])
        self.assertGreater(order.index(shown[0]), order.index({"ended": "eins.bin", "state": "complete"}))
        page.wait_text(".history-count", "2 Einträge")
        page.screenshot("batch-history-1180x820")

        # A new transfer is active while the history is cleared: it stays.
        last = handset.held_download("drei.bin")
        self.addCleanup(last.close)
        page.wait_script("return document.querySelectorAll('.transfer-row[data-state=\"active\"]').length === 1",
                         what="the third transfer", timeout=60)
        page.click(".clear-history")
        page.wait_text(".notice.info", "Der Verlauf dieses Dienstlaufs wurde geleert. Aktive Übertragungen bleiben erhalten.")
        page.wait_text(".view.transfers .history", "Noch kein Verlauf")
        self.assertEqual(page.text(".history-count"), "0 Einträge")
        self.assertEqual(self.active_rows(page), 1)

        # Armed while it runs, the option stops the service once it ends.
        page.click(".runtime-option .switch")
        page.wait_script("return document.querySelector('.runtime-option').classList.contains('armed')", what="armed")
        page.screenshot("stop-after-batch-armed-1180x820")
        received, code = last.finish()
        self.assertEqual((received, code), (64 * 1024 * 1024, 0))
        page.wait_text(".status-label", "Dienst gestoppt")
        page.wait_text(".notice.info", "Der aktuelle Batch ist beendet und der Dienst wurde wie gewünscht gestoppt.")
        self.assertFalse(page.driver.execute("return document.querySelector('.runtime-option').classList.contains('armed')"))
        stops = [q for q in page.questions() if q["args"].get("title") == "Übertragung läuft"]
        self.assertEqual(stops, [], "the automatic stop asks nothing")
        page.screenshot("stopped-after-batch-1180x820")

    def web_process_rss_mb(self, page):
        """The resident memory of the page's web processes, in MB, the largest."""
        sizes = []
        for pid in desktop_test.descendants(page.driver.process.pid):
            try:
                with open(f"/proc/{pid}/comm") as comm, open(f"/proc/{pid}/status") as status:
                    if not comm.read().startswith("WebKitWebProces"):
                        continue
                    sizes += [int(line.split()[1]) // 1024 for line in status if line.startswith("VmRSS:")]
            except FileNotFoundError:
                continue
        return max(sizes, default=0)

    def test_a_phone_downloading_in_a_loop_leaves_the_page_answering(self):
        page = self.start({"dialog.open": [self.home], "dialog.message": [True, True, True, True]})
        with open(os.path.join(self.home, "klein.txt"), "wb") as file:
            file.write(b"x")
        handset = Phone(self.scratch, page.text(".access-code").replace(" ", ""), "Testhandy")
        page.navigate("transfers")
        loop = os.path.join(os.path.dirname(os.path.abspath(__file__)), "phone_download_loop.py")
        each = FLOOD_DOWNLOADS // FLOOD_CONNECTIONS
        phones = [subprocess.Popen(["ip", "netns", "exec", os.environ["MIRN_PHONE_NETNS"], sys.executable, loop,
                                    "10.77.0.1:8765", handset.session_cookie(),
                                    "/api/v1/download?path=klein.txt", str(FLOOD_LIMIT_SECONDS), str(each)],
                                   stdout=subprocess.PIPE, text=True) for _ in range(FLOOD_CONNECTIONS)]
        for phone_loop in phones:
            self.addCleanup(phone_loop.wait)
            self.addCleanup(phone_loop.kill)
        slowest, largest, flooded = 0.0, 0, time.monotonic()
        while any(phone_loop.poll() is None for phone_loop in phones):
            asked = time.monotonic()
            self.assertEqual(page.driver.execute("return 1 + 1"), 2)
            slowest = max(slowest, time.monotonic() - asked)
            largest = max(largest, self.web_process_rss_mb(page))
            time.sleep(0.2)
        downloads = sum(int(phone_loop.communicate()[0] or 0) for phone_loop in phones)
        print(f"downloads={downloads} in {time.monotonic() - flooded:.0f} s, slowest script answer {slowest:.2f} s, "
              f"largest web process {largest} MB", flush=True)
        self.assertEqual(downloads, each * FLOOD_CONNECTIONS, "a phone's loop stalled")
        # Unbatched, the page answered after 17 s; batched, within a second on
        # an idle machine. The bound leaves room for a sanitized program and its
        # phones on two busy cores.
        self.assertLess(slowest, ANSWER_WITHIN_SECONDS)
        self.assertLess(largest, 500)
        # The page has caught up: the last download shows among the transfers.
        page.wait_script("return document.querySelectorAll('.transfer-row').length > 0", what="the transfers")

    def test_the_trays_stop_and_quit_requests_run_the_pages_flows(self):
        panel = Panel()
        self.addCleanup(panel.close)
        # After the start's answers (a firewall question only where something
        # filters the port): keep the transfer running when the tray asks to
        # stop; keep editing at the first quit; then discard and quit.
        started = [True] * (4 if firewall_may_filter() else 3)
        page = self.start({"dialog.open": [self.home], "dialog.message": started + [False, False, True, True]})
        item = wait_until(panel.latest_item, what="the tray icon to register")
        handset = Phone(self.scratch, page.text(".access-code").replace(" ", ""), "Testhandy")
        download = handset.held_download("gross.bin")
        self.addCleanup(download.close)
        page.wait_script("return document.querySelectorAll('.transfer-row[data-state=\"active\"]').length === 1",
                         what="an active transfer", timeout=60)
        asked = lambda: page.questions()[self.started_questions:]  # noqa: E731

        panel.choose(item, "Dienst stoppen")
        wait_until(lambda: len(asked()) == 1, what="the stop question")
        self.assertEqual(asked()[0]["args"]["title"], "Übertragung läuft")
        self.assertEqual(asked()[0]["args"]["message"], "Eine Übertragung ist aktiv. Trotzdem stoppen?")
        wait_until(lambda: page.text(".service-button") == "Dienst stoppen" and
                   not page.driver.execute("return document.querySelector('.service-button').disabled"),
                   what="the stop flow to end")
        self.assertEqual(page.text(".status-label"), "Dienst läuft")
        page.wait_script("return document.querySelectorAll('.transfer-row[data-state=\"active\"]').length === 1",
                         what="the transfer still active", timeout=60)

        # While the service runs the page's fields are locked; unsaved
        # changes are announced the way the page announces them.
        marked = page.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.mirn.postMessage({kind: 'command', name: 'set_unsaved_changes',"
            " args: {dirty: true}}).then(done, (e) => done(String(e)));")
        self.assertEqual(marked, {"ok": True, "value": None})
        panel.choose(item, "MIRN beenden")
        wait_until(lambda: len(asked()) == 2, what="the first quit question")
        program = page.program_pid()
        self.assertTrue(os.path.exists(f"/proc/{program}"), "kept editing: the program stays")

        panel.choose(item, "MIRN beenden")
        wait_until(lambda: not os.path.exists(f"/proc/{program}"), what="the program to end", timeout=60)
        page.forget_session()
        unsaved = ("Ungespeicherte Änderungen",
                   "Es gibt ungespeicherte Änderungen. MIRN wirklich beenden und diese Änderungen verwerfen?",
                   "Verwerfen und beenden", "Weiter bearbeiten")
        quit_with_transfer = ("MIRN beenden",
                              "Eine Übertragung ist aktiv. MIRN wirklich beenden und die Übertragung abbrechen?",
                              "Beenden", "Weiterlaufen lassen")
        self.assertEqual([(q["args"]["title"], q["args"]["message"], q["args"]["okLabel"], q["args"]["cancelLabel"])
                          for q in asked()[1:]], [unsaved, unsaved, quit_with_transfer])
        received, _ = download.finish()
        self.assertLess(received, 64 * 1024 * 1024, "the quit ended the download")


STOP_BUTTON_CONTRAST = """
const style = getComputedStyle(document.querySelector('.service-button.danger'));
const channels = (colour) => colour.match(/[0-9.]+/g).slice(0, 3).map(Number);
const luminance = (colour) => {
  const [r, g, b] = channels(colour).map((c) => c / 255).map((c) => c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const [light, dark] = [luminance(style.color), luminance(style.backgroundColor)].sort((a, b) => b - a);
return (light + 0.05) / (dark + 0.05);
"""


class ServiceLayoutTest(unittest.TestCase):
    """The page around a running service: long paths, a network without a
    known profile, a network that goes away."""

    def setUp(self):
        self.scratch = os.environ["MIRN_GUI_SCRATCH"]
        settings = os.path.join(self.scratch, "config", "de.mirn.desktop", "settings.json")
        if os.path.exists(settings):
            os.remove(settings)
        write_profile_file(self.scratch)
        base = os.path.join(self.scratch, "home", "Dokumente", "Freigaben für das Handy", "Sommerurlaub 2026",
                            "Dateien fürs Handy ")
        self.folder = base + "x" * (200 - len(base))
        os.makedirs(self.folder, exist_ok=True)
        self.interface = os.environ["MIRN_SERVICE_INTERFACE"]

    def started(self):
        # Not yet trusted: the network question (and the firewall's, if it comes) is confirmed.
        page = PageSession(self.id().rsplit(".", 1)[-1], {"dialog.open": [self.folder],
                                                          "dialog.message": [True, True, True]})
        self.addCleanup(page.close)
        page.navigate("shares")
        page.click(".share-editor.download .choose-folder")
        page.wait_text(".share-editor.download .path", self.folder)
        page.click(".service-button")
        page.driver.wait_for("svg.qr-code", timeout=60)
        page.wait_text(".status-label", "Dienst läuft")
        return page

    def test_every_view_of_a_running_service_fits_the_window(self):
        from test_page_layout import MEASURE, SIZES, VIEWS
        name = "Sommerurlaub 2026 – alle Fotos vom Strand und aus den Bergen, unsortiert.bin"
        with open(os.path.join(self.folder, name), "wb") as file:
            file.truncate(64 * 1024 * 1024)
        page = self.started()
        # The button was the start button a moment ago: its colours fade over.
        contrast = lambda: page.driver.execute(STOP_BUTTON_CONTRAST)  # noqa: E731
        page.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const button = document.querySelector('.service-button');"
            "Promise.all(button.getAnimations().map((a) => a.finished)).then(() => done(true), () => done(false));")
        self.assertGreaterEqual(contrast(), 4.5)
        # An active transfer: the sidebar's badge and a row with a long name.
        handset = Phone(self.scratch, page.text(".access-code").replace(" ", ""), "Testhandy")
        download = handset.held_download(urllib.parse.quote(name))
        self.addCleanup(download.close)
        page.wait_script("return !!document.querySelector('.nav-item .badge')", what="the badge", timeout=60)
        for width, height in SIZES:
            page.resize(width, height)
            for view in VIEWS:
                page.navigate(view)
                page.driver.animation_frames(2)
                found = page.driver.execute(MEASURE, ".service-bar .status-label, .service-bar .service-button, .nav-item")
                with self.subTest(view=view, size=(width, height)):
                    self.assertLessEqual(found["pageWidth"], found["windowWidth"], "the page scrolls sideways")
                    self.assertEqual(found["outside"], [], "buttons outside their panels")
                    self.assertEqual(found["cut"], [])
                page.screenshot(f"running-layout-{view}-{width}x{height}")

    def test_a_network_without_a_known_profile_says_so_and_where_it_is_described(self):
        profiles = os.path.join(self.scratch, "config", "de.mirn.desktop", "network-profiles.json")
        os.remove(profiles)
        page = PageSession(self.id().rsplit(".", 1)[-1], {"dialog.open": [self.folder], "dialog.message": [True]})
        self.addCleanup(page.close)
        page.navigate("security")
        hint = (f"Das Netzwerk hat kein bekanntes Netzwerkprofil. Beschreiben Sie es in der Profildatei "
                f"{profiles}.")
        self.assertEqual(page.text(".network-help"), f"{self.interface} · 10.77.0.1/24 · Netzwerkprofil unbekannt")
        self.assertEqual(page.text(".profile-unknown"), hint)
        self.assertEqual(page.driver.execute(
            "return [...document.querySelectorAll('select[name=\"adapter\"] option')].map(o => o.textContent)"),
            ["Automatisch", f"{self.interface} · 10.77.0.1"])
        page.screenshot("profile-unknown-1180x820")
        page.navigate("shares")
        page.click(".share-editor.download .choose-folder")
        page.wait_text(".share-editor.download .path", self.folder)
        page.click(".service-button")
        page.wait_text(".notice.error", "ist kein Netzwerkprofil bekannt")
        self.assertEqual(page.text(".notice.error"),
                         f"Für das Netzwerk an {self.interface} ist kein Netzwerkprofil bekannt. "
                         f"Beschreiben Sie es in der Profildatei {profiles}.")
        page.screenshot("profile-unknown-start-1180x820")

    def test_a_lost_network_names_no_other_adapter_that_is_left(self):
        # A second adapter without a known profile, which the service would
        # never choose: after the loss it is the only one listed.
        rest, peer = "zz-mirn-rest", "zz-mirn-peer"
        subprocess.run(["ip", "link", "add", rest, "type", "veth", "peer", "name", peer], check=True)
        self.addCleanup(subprocess.run, ["ip", "link", "delete", rest])
        subprocess.run(["ip", "addr", "add", "192.168.77.1/24", "dev", rest], check=True)
        subprocess.run(["ip", "link", "set", peer, "up"], check=True)
        subprocess.run(["ip", "link", "set", rest, "up"], check=True)
        page = self.started()
        self.assertEqual(page.text(".service-bar .network-name"), self.interface)
        self.addCleanup(subprocess.run, ["ip", "link", "set", "dev", self.interface, "up"], check=True)
        subprocess.run(["ip", "link", "set", "dev", self.interface, "down"], check=True)
        page.wait_text(".status-label", "Dienstfehler")
        page.navigate("security")
        options = "return [...document.querySelectorAll('select[name=\"adapter\"] option')].map(o => o.textContent)"
        wait_until(lambda: page.driver.execute(options) == ["Automatisch", f"{rest} · 192.168.77.1"],
                   what="the network list without the lost adapter")
        self.assertEqual(page.text(".service-bar .network-name"), "Kein Netzwerk")
        self.assertEqual(page.text(".service-bar .network-address"), "—")
        self.assertEqual(page.text(".network-help"), "Keine geeignete IPv4-Verbindung gefunden")
        page.navigate("overview")
        self.assertIn("Automatisch · Kein Netzwerk · Port 8765", page.text(".network-summary .network-line"))
        page.screenshot("network-lost-other-adapter-1180x820")
        # Loaded anew (as after its web process ended), the page still knows
        # where the service ran; with that adapter back, it names it again.
        reload = lambda: (page.driver.get("mirn://app/index.html"),  # noqa: E731
                          page.wait_script("return !!document.querySelector('.layout')", what="the reloaded page"))
        reload()
        page.wait_text(".status-label", "Dienstfehler")
        self.assertEqual(page.text(".service-bar .network-name"), "Kein Netzwerk")
        subprocess.run(["ip", "link", "set", "dev", self.interface, "up"], check=True)
        wait_until(lambda: reload() and page.text(".service-bar .network-name") == self.interface,
                   interval=1, what="the adapter back in the bar")
        self.assertEqual(page.text(".service-bar .network-address"), "10.77.0.1")

    def test_a_lost_network_leaves_no_adapter_on_the_page(self):
        page = self.started()
        self.assertEqual(page.text(".service-bar .network-name"), self.interface)
        self.addCleanup(subprocess.run, ["ip", "link", "set", "dev", self.interface, "up"], check=True)
        subprocess.run(["ip", "link", "set", "dev", self.interface, "down"], check=True)
        page.wait_text(".status-label", "Dienstfehler")
        # The service says why it stopped; the program says it in these words.
        page.wait_text(".notice.error", "MIRN wurde sicher gestoppt.")
        self.assertEqual(page.text(".notice.error"),
                         "Die ausgewählte Netzwerkverbindung wurde getrennt oder geändert. MIRN wurde sicher gestoppt.")
        page.wait_text(".service-bar .network-name", "Kein Netzwerk")
        self.assertEqual(page.text(".service-bar .network-address"), "—")
        page.navigate("overview")
        self.assertIn("Automatisch · Kein Netzwerk · Port 8765", page.text(".network-summary .network-line"))
        page.navigate("diagnostics")
        self.assertIn("NetzwerkKein Netzwerk", page.text(".diagnostics-panel .facts"))
        page.screenshot("network-lost-diagnostics-1180x820")


if __name__ == "__main__":
    desktop_test.main()
