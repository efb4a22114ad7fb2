"""The desktop page in its own engine: `mirn` driven by WebKitWebDriver with
HOME and the XDG folders in run_gui.sh's scratch folder. Dialogs answer from
MIRN_TEST_DIALOGS, so each flow's questions are checked by text and order.
Screenshots go to the artifacts folder."""

import datetime
import json
import os
import subprocess
import unittest

import desktop_test
from webdriver import WebDriver, WebDriverError, wait_until

SETTINGS = ("config", "de.mirn.desktop", "settings.json")
# How many polls, 100 ms apart, an element must keep its place before a click.
STILL_POLLS = 3


class PageSession:
    """One `mirn` under WebDriver with its own answer file for the dialogs."""

    def __init__(self, name, answers=None, env=None, real_dialogs=False):
        """With real_dialogs the shell's own boxes and pickers open, to be answered on the display."""
        self.scratch = os.environ["MIRN_GUI_SCRATCH"]
        self.answer_file = os.path.join(self.scratch, f"{name}-answers.json")
        with open(self.answer_file, "w", encoding="utf-8") as file:
            json.dump(answers or {}, file)
        environment = dict(os.environ, **(env or {}))
        if not real_dialogs:
            environment["MIRN_TEST_DIALOGS"] = self.answer_file
        self.driver = WebDriver(binary=desktop_test.program("mirn"), env=environment)
        self.driver.get("mirn://app/index.html")
        self.wait_script("return !!document.querySelector('.layout')", what="the loaded page", timeout=60)

    def reload(self):
        """The page loaded anew in the same program."""
        self.driver.get("mirn://app/index.html")
        self.wait_script("return !!document.querySelector('.layout')", what="the reloaded page", timeout=60)

    def wait_script(self, script, *args, what, timeout=None):
        # Right after a navigation the driver may answer with an error until
        # the document exists; that counts as not yet.
        def holds():
            try:
                return self.driver.execute(script, *args)
            except WebDriverError:
                return False
        return wait_until(holds, timeout or self.driver.timeout, what=what)

    def close(self):
        self.driver.quit()

    def program_pid(self):
        """The process id of the `mirn` the driver started."""
        driver = self.driver.process.pid
        with open(f"/proc/{driver}/task/{driver}/children", encoding="ascii") as file:
            children = [int(pid) for pid in file.read().split()]
        binary = os.path.realpath(desktop_test.program("mirn"))
        (pid,) = [pid for pid in children if os.path.realpath(f"/proc/{pid}/exe") == binary]
        return pid

    def forget_session(self):
        """After the program ended by itself: only the driver is left to stop."""
        self.driver.session_id = None
        self.driver.quit()

    def questions(self):
        log = self.answer_file + ".log"
        if not os.path.exists(log):
            return []
        with open(log, encoding="utf-8") as file:
            return [json.loads(line) for line in file if line.strip()]

    def text(self, css):
        return self.driver.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def wait_text(self, css, expected):
        try:
            return wait_until(lambda: (self.text(css) or "").find(expected) >= 0, what=f"{css} to show {expected!r}")
        except TimeoutError as timeout:
            raise TimeoutError(f"{timeout} (it shows {self.text(css)!r})") from None

    def click(self, css):
        # The driver scrolls an element only to the viewport's edge, where
        # the sticky save footer covers it; a user scrolls it further.
        self.driver.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css)
        self.wait_until_still(css)
        self.driver.find(css).click()

    def wait_until_still(self, css):
        """Waits until the element has kept its place for a few frames. The
        driver takes the point to click first and sends the pointer there
        later: a row above that grows in between (a transfer whose speed line
        appears) moves the element away, and the click lands beside it."""
        places = []

        def still():
            places.append(self.driver.execute(
                "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                "return [r.left, r.top, r.width, r.height];", css))
            return len(places) >= STILL_POLLS and all(place == places[-1] for place in places[-STILL_POLLS:])
        wait_until(still, interval=0.1, what=f"{css} to keep its place")

    def navigate(self, view):
        self.click(f'nav button[data-view="{view}"]')
        self.driver.wait_for(f".view.{view}")

    def type_into(self, css, text):
        element = self.driver.find(css)
        element.clear()
        element.send_keys(text)

    def resize(self, width, height):
        try:
            self.driver._session("POST", "/window/rect", {"width": width, "height": height})
        except WebDriverError:
            window = desktop_test.find_window(desktop_test.WINDOW_TITLE)
            subprocess.run(["xdotool", "windowsize", window, str(width), str(height)], check=True)
        wait_until(lambda: self.driver.execute("return window.innerWidth") == width, what=f"width {width}")

    def screenshot(self, name):
        self.driver.animation_frames(2)
        with open(desktop_test.artifact(f"page-{name}.png"), "wb") as file:
            file.write(desktop_test.window_png(desktop_test.WINDOW_TITLE))

    def settings_file(self):
        path = os.path.join(self.scratch, *SETTINGS)
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as file:
            return json.load(file)


class FrameTest(unittest.TestCase):
    def setUp(self):
        self.page = PageSession(self.id().rsplit(".", 1)[-1])

    def tearDown(self):
        self.page.close()

    def test_document_frame_and_every_view(self):
        page = self.page
        self.assertEqual(page.driver.title, "MIRN")
        self.assertEqual(page.driver.execute("return document.documentElement.lang"), "de")
        self.assertEqual(
            page.driver.execute("return [...document.querySelectorAll('nav button')].map(b => b.textContent)"),
            ["Übersicht", "Freigaben", "Übertragungen", "Netzwerk & Sicherheit", "Diagnose"],
        )
        self.assertEqual(page.text(".status-label"), "Dienst gestoppt")
        self.assertEqual(page.text(".service-button"), "Dienst starten")
        self.assertEqual(page.text(".sidebar .version"), "0.3.0-rc.2")
        for size in ((1180, 820), (1000, 760), (800, 700)):
            page.resize(*size)
            page.screenshot(f"frame-{size[0]}x{size[1]}")
        page.resize(1180, 820)
        for view in ("overview", "shares", "transfers", "security", "diagnostics"):
            page.navigate(view)
            page.screenshot(f"stopped-{view}-1180x820")

    def test_an_edit_marks_unsaved_changes_and_saving_writes_the_file(self):
        page = self.page
        page.navigate("security")
        page.type_into('input[name="port"]', "80")
        page.wait_text(".view.security", "Der Port muss eine ganze Zahl zwischen 1024 und 65535 sein.")
        self.assertTrue(page.driver.execute("return document.querySelector('.save-button').disabled"))
        page.type_into('input[name="port"]', "9123")
        page.wait_text(".service-bar", "Ungespeicherte Änderungen")
        wait_until(lambda: not page.driver.execute("return document.querySelector('.save-button').disabled"),
                   what="the save button")
        page.click(".save-button")
        page.wait_text(".notice.info", "Die Einstellungen wurden gespeichert und gelten ab dem nächsten Dienststart.")
        self.assertEqual(page.settings_file()["port"], 9123)
        self.assertEqual(page.text(".save-status"), "Alle Änderungen sind gespeichert.")
        self.assertIsNone(page.text(".service-bar .unsaved"))


class FlowsTest(unittest.TestCase):
    def test_a_port_edit_with_an_enabled_share_waits_for_the_share_check(self):
        folder = os.path.join(os.environ["MIRN_GUI_SCRATCH"], "home", "Freigabe")
        os.makedirs(folder, exist_ok=True)
        page = PageSession("share-check", {"dialog.open": [folder]})
        try:
            page.navigate("shares")
            page.click(".share-editor.download .choose-folder")
            page.wait_text(".share-editor.download .path", folder)
            wait_until(lambda: page.text(".share-check") is None, what="the first share check")
            # What the page showed between the edit and the check's answer,
            # recorded by the page itself: the driver is slower than 250 ms.
            record = (
                "window.__seen = [];"
                "const look = () => window.__seen.push({"
                "  checking: document.querySelector('.share-check')?.textContent ?? null,"
                "  saveDisabled: document.querySelector('.save-button')?.disabled ?? null});"
                "new MutationObserver(look).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});"
            )
            page.navigate("security")
            page.driver.execute(record)
            page.type_into('input[name="port"]', "9124")
            wait_until(lambda: page.driver.execute("return window.__seen.some(s => s.saveDisabled === false)"),
                       what="saving to be allowed again")
            seen = page.driver.execute("return window.__seen")
            self.assertTrue(seen[0]["saveDisabled"], seen[:3])
            page.navigate("shares")
            page.driver.execute(record)
            page.type_into(".profile-name", "Reise")
            wait_until(lambda: page.driver.execute("return window.__seen.some(s => s.checking === null && s.saveDisabled === false)"),
                       what="the share check to answer")
            seen = page.driver.execute("return window.__seen")
            self.assertIn({"checking": "Freigabeordner werden geprüft …", "saveDisabled": True}, seen)
            self.assertIsNone(page.text(".share-check"))
            page.screenshot("shares-with-folder-1180x820")
            self.assertEqual([q["op"] for q in page.questions()], ["dialog.open"])
            self.assertEqual(page.questions()[0]["args"]["title"], "Dateien fürs Handy")
        finally:
            page.close()

    def test_diagnostics_export_proposes_todays_utc_date_and_writes_the_chosen_file(self):
        target = os.path.join(os.environ["MIRN_GUI_SCRATCH"], "home", "diagnose.json")
        page = PageSession("diagnostics", {"dialog.save": [target]})
        try:
            page.navigate("diagnostics")
            before = datetime.datetime.now(datetime.timezone.utc).date().isoformat()
            page.click(".export-diagnostics")
            page.wait_text(".notice.info", "Die Diagnose wurde ohne Zugangscode, Sitzungstoken oder Dateiliste gespeichert.")
            after = datetime.datetime.now(datetime.timezone.utc).date().isoformat()
            question = page.questions()[0]
            self.assertEqual(question["op"], "dialog.save")
            self.assertEqual(question["args"]["title"], "MIRN-Diagnose speichern")
            self.assertIn(question["args"]["defaultPath"], {f"MIRN-Diagnose-{before}.json", f"MIRN-Diagnose-{after}.json"})
            self.assertEqual(question["args"]["filters"], [{"name": "JSON-Diagnose", "extensions": ["json"]}])
            with open(target, encoding="utf-8") as file:
                self.assertIsInstance(json.load(file), dict)
            page.screenshot("diagnostics-exported-1180x820")
        finally:
            page.close()


def write_settings(settings):
    folder = os.path.join(os.environ["MIRN_GUI_SCRATCH"], *SETTINGS[:-1])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, SETTINGS[-1]), "w", encoding="utf-8") as file:
        json.dump(settings, file)


class NetworkSecurityTest(unittest.TestCase):
    def setUp(self):
        # Networks trusted on earlier runs; none of them is around now.
        write_settings({"version": 4, "trustedNetworks": [
            {"id": "net-heim", "name": "Heimnetz", "category": "Privat", "lastUsedAt": "2026-03-01T10:00:00Z"},
            {"id": "net-buero", "name": "Büro", "category": "Unbekannt", "lastUsedAt": None},
            {"id": "net-ferien", "name": "Ferienhaus", "category": "Öffentlich", "lastUsedAt": None}]})

    def tearDown(self):
        os.remove(os.path.join(os.environ["MIRN_GUI_SCRATCH"], *SETTINGS))

    def rows(self, page):
        return page.driver.execute(
            "return [...document.querySelectorAll('.trusted-list .trusted')].map(row => ["
            " row.querySelector('.untrusted-name').textContent, row.querySelector('.chip').textContent,"
            " row.querySelector('.forget').getAttribute('aria-label')])")

    def test_forgetting_one_network_asks_nothing_and_forgetting_all_asks_first(self):
        page = PageSession("forget-networks", {"dialog.message": [False, True]})
        self.addCleanup(page.close)
        page.navigate("security")
        self.assertEqual(self.rows(page), [
            ["Heimnetz", "Nicht mehr auflösbar", "Netzwerk „Heimnetz“ vergessen"],
            ["Büro", "Nicht mehr auflösbar", "Netzwerk „Büro“ vergessen"],
            ["Ferienhaus", "Nicht mehr auflösbar", "Netzwerk „Ferienhaus“ vergessen"]])
        self.assertIn("Noch nicht erfasst", page.text(".trusted-list .trusted:nth-child(2)"))
        page.screenshot("trusted-networks-1180x820")

        # An unsaved port edit stays in the draft across a forget.
        page.type_into('input[name="port"]', "9125")
        page.wait_text(".service-bar", "Ungespeicherte Änderungen")
        page.click('.trusted-list button[aria-label="Netzwerk „Büro“ vergessen"]')
        page.wait_text(".notice.info", "Das Netzwerk wurde vergessen und muss beim nächsten Start erneut bestätigt werden.")
        self.assertEqual([row[0] for row in self.rows(page)], ["Heimnetz", "Ferienhaus"])
        stored = page.settings_file()
        self.assertEqual([n["id"] for n in stored["trustedNetworks"]], ["net-heim", "net-ferien"])
        self.assertEqual(stored["port"], 8765)
        self.assertEqual(page.driver.find('input[name="port"]').property("value"), "9125")
        self.assertEqual(page.questions(), [])

        forget_all = {"op": "dialog.message", "args": {
            "title": "Alle Netzwerke vergessen",
            "message": "MIRN fragt beim nächsten Start in jedem Netzwerk erneut nach einer Bestätigung. "
                       "Alle vertrauenswürdigen Netzwerke wirklich vergessen?",
            "okLabel": "Alle vergessen", "cancelLabel": "Abbrechen", "focusCancel": True, "kind": "warning"}}
        page.click(".forget-all")
        wait_until(lambda: len(page.questions()) == 1, what="the question")
        wait_until(lambda: not page.driver.execute("return document.querySelector('.forget-all').disabled"),
                   what="the cancelled flow to end")
        self.assertEqual(len(self.rows(page)), 2, "cancelled: nothing forgotten")
        self.assertEqual(len(page.settings_file()["trustedNetworks"]), 2)

        page.click(".forget-all")
        page.wait_text(".notice.info", "Alle Netzwerke wurden vergessen und müssen beim nächsten Start erneut bestätigt werden.")
        page.wait_text(".trusted-networks", "Noch kein Netzwerk bestätigt")
        self.assertEqual(page.questions(), [forget_all, forget_all])
        stored = page.settings_file()
        self.assertEqual((stored["trustedNetworks"], stored["port"]), ([], 8765))
        self.assertEqual(page.driver.find('input[name="port"]').property("value"), "9125")
        page.screenshot("trusted-networks-forgotten-1180x820")

    def test_enter_at_the_real_forget_all_box_keeps_every_network(self):
        page = PageSession("forget-all-enter", real_dialogs=True)
        self.addCleanup(page.close)
        page.navigate("security")
        page.click(".forget-all")
        title = "Alle Netzwerke vergessen"
        desktop_test.focus_window(title)
        desktop_test.screenshot_display("forget-all-box")
        desktop_test.press_enter_in(title)
        wait_until(lambda: not desktop_test.window_shown(title), what="the box to close")
        # The next operation runs after whatever the answer started: only the one network it forgets is gone.
        try:
            page.click('.trusted-list button[aria-label="Netzwerk „Büro“ vergessen"]')
        except WebDriverError:
            self.fail(f"Enter forgot them all: {self.rows(page)} left")
        page.wait_text(".notice.info", "Das Netzwerk wurde vergessen und muss beim nächsten Start erneut bestätigt werden.")
        self.assertEqual([row[0] for row in self.rows(page)], ["Heimnetz", "Ferienhaus"], "Enter forgot them all")
        self.assertEqual([n["id"] for n in page.settings_file()["trustedNetworks"]], ["net-heim", "net-ferien"])

    def test_the_firewall_button_saves_the_draft_then_sets_the_rule_up(self):
        if os.geteuid() != 0:
            self.skipTest("skipped: setting the rule up needs root here (otherwise pkexec asks for a password)")
        # The test store stands for the whole firewall; the host's stays untouched.
        store = os.path.join(os.environ["MIRN_GUI_SCRATCH"], "firewall-rules.json")
        os.mkdir(store)  # a folder where the record file belongs: the first set-up fails
        page = PageSession("firewall", env={"MIRN_FIREWALL_TEST_STORE": store})
        self.addCleanup(page.close)
        page.navigate("security")
        self.assertEqual(page.text(".configure-firewall"), "Firewall einrichten")
        page.type_into('input[name="port"]', "9125")
        wait_until(lambda: not page.driver.execute("return document.querySelector('.configure-firewall').disabled"),
                   what="the firewall button")

        page.click(".configure-firewall")
        page.wait_text(".notice.error", "Die Firewallregel konnte nicht eingerichtet werden.")
        self.assertEqual(page.settings_file()["port"], 9125, "saved before the set-up")
        self.assertEqual(page.text(".configure-firewall"), "Firewall einrichten")

        os.rmdir(store)
        page.type_into('input[name="port"]', "9126")
        wait_until(lambda: not page.driver.execute("return document.querySelector('.configure-firewall').disabled"),
                   what="the firewall button")
        page.click(".configure-firewall")
        page.wait_text(".notice.info", "Die Firewallregel wurde eingerichtet und erfolgreich überprüft.")
        self.assertEqual(page.settings_file()["port"], 9126)
        page.wait_text(".configure-firewall", "Regel aktualisieren")
        self.assertIsNone(page.text(".service-bar .unsaved"))
        with open(store, encoding="utf-8") as file:
            self.assertIn("9126", file.read())
        page.screenshot("firewall-configured-1180x820")


# Records each answer of the shell's message boxes as the page receives it. The page goes on from an answer
# in the same task, so once a script of the driver sees the answer, whatever it started has begun.
RECORD_BOX_ANSWERS = """
window.__boxAnswers = [];
const handler = Object.getPrototypeOf(window.webkit.messageHandlers.mirn);
const post = handler.postMessage;
handler.postMessage = function (message) {
  const reply = post.call(this, message);
  if (!message || message.kind !== 'shell' || message.name !== 'dialog.message') return reply;
  return reply.then((answer) => { window.__boxAnswers.push(answer); return answer; });
};
"""


class EnterAtQuestionsTest(unittest.TestCase):
    """Enter at the shell's own boxes whose yes throws work away: the cautious answer holds the focus."""

    def setUp(self):
        # The defaults, whatever an earlier case saved.
        self.settings = os.path.join(os.environ["MIRN_GUI_SCRATCH"], *SETTINGS)
        if os.path.exists(self.settings):
            os.remove(self.settings)

    def open_page(self, name):
        page = PageSession(name, real_dialogs=True)
        self.program = page.program_pid()
        self.addCleanup(self.close, page)
        page.driver.execute(RECORD_BOX_ANSWERS)
        return page

    def close(self, page):
        try:
            page.close()
        except WebDriverError:
            # A program that Enter ended has no session left to delete; the driver is stopped all the same.
            if not self.ended():
                raise

    def ended(self):
        return not os.path.exists(f"/proc/{self.program}")

    def answer_with_enter(self, page, title):
        """Presses Enter at the box titled `title`: the answers the page got, or "ended" when the program went."""
        desktop_test.focus_window(title)
        # The window shows what the page last painted: two frames later it has painted what it holds now.
        page.driver.execute_async("const done = arguments[arguments.length - 1];"
                                  "requestAnimationFrame(() => requestAnimationFrame(() => done(null)));")
        desktop_test.screenshot_display(f"enter-at-{title.split()[0].lower()}-box")
        desktop_test.press_enter_in(title)

        def answered():
            try:
                return page.driver.execute("return window.__boxAnswers")
            except WebDriverError:
                return "ended" if self.ended() else None
        return wait_until(answered, what=f"the answer of the box {title!r}")

    def test_enter_at_unsaved_changes_after_closing_the_window_keeps_the_program_and_the_edit(self):
        # The close button is the window manager's: it asks the window to close.
        self.addCleanup(desktop_test.WindowManager().start().stop)
        page = self.open_page("unsaved-enter")
        page.navigate("security")
        page.type_into('input[name="port"]', "9123")
        page.wait_text(".service-bar", "Ungespeicherte Änderungen")
        subprocess.run(["wmctrl", "-c", desktop_test.WINDOW_TITLE], check=True)
        self.assertEqual(self.answer_with_enter(page, "Ungespeicherte Änderungen"), [False],
                         "Enter took \"Verwerfen und beenden\"")
        self.assertFalse(self.ended(), "Enter ended the program")
        self.assertEqual(page.driver.find('input[name="port"]').property("value"), "9123")
        self.assertIn("Ungespeicherte Änderungen", page.text(".service-bar"))

    def test_enter_at_delete_profile_keeps_the_profile(self):
        profiles = [{"id": profile_id, "name": name, "downloadShare": {"enabled": False, "path": ""},
                     "uploadShare": {"enabled": False, "path": ""},
                     "overrides": {"network": None, "port": None, "limits": None}}
                    for profile_id, name in (("1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7a8b", "Standard"),
                                             ("2c3d4e5f-6071-4829-ab3c-4d5e6f7a8b9c", "Reise"))]
        write_settings({"version": 4, "profiles": profiles, "activeProfileId": profiles[0]["id"]})
        self.addCleanup(os.remove, self.settings)
        page = self.open_page("delete-profile-enter")
        page.navigate("shares")
        page.click(".delete-profile")
        self.assertEqual(self.answer_with_enter(page, "Profil löschen"), [False], "Enter deleted the profile")
        names = "return [...document.querySelectorAll('.profile-select option')].map(o => o.textContent)"
        self.assertEqual(page.driver.execute(names), ["Standard", "Reise"])
        self.assertIsNone(page.text(".service-bar .unsaved"))


if __name__ == "__main__":
    desktop_test.main()
