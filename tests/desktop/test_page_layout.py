"""The desktop page's layout and fields in its own engine: `mirn` driven by
WebKitWebDriver, at the window's default size (1180 x 820) and its minimum
(780 x 620), with share paths far longer than the panels. Screenshots of
every view go to the artifacts folder."""

import json
import os
import unittest

import desktop_test
from test_page import SETTINGS, PageSession
from webdriver import WebDriverError, wait_until

VIEWS = ("overview", "shares", "transfers", "security", "diagnostics")
SIZES = ((1180, 820), (780, 620))
ONE_SHARE_REQUIRED = "Aktivieren Sie mindestens eine Freigabe, bevor Sie den Dienst starten."
PORT_ERROR = "Der Port muss eine ganze Zahl zwischen 1024 und 65535 sein."

# What lies outside the window or outside its own box, as the page lays it out.
MEASURE = """
const rect = (e) => e.getBoundingClientRect();
const root = document.documentElement;
const outside = [];
for (const button of document.querySelectorAll('.panel button')) {
  const panel = rect(button.closest('.panel')), own = rect(button);
  if (own.width === 0) continue;
  if (own.left < panel.left - 0.5 || own.right > panel.right + 0.5)
    outside.push(button.textContent + ' ' + JSON.stringify([own.left, own.right, panel.left, panel.right]));
}
const cut = [];
for (const e of document.querySelectorAll(arguments[0])) {
  if (e.offsetParent !== null && e.scrollWidth > e.clientWidth + 0.5) cut.push(e.textContent);
}
return {pageWidth: root.scrollWidth, windowWidth: root.clientWidth, outside, cut};
"""
BAR_TEXTS = ".service-bar .status-label, .service-bar .network-name, .service-bar .network-address, " \
            ".service-bar .unsaved, .service-bar .counters span, .service-bar .service-button, .nav-item"


def write_settings(scratch, settings):
    folder = os.path.join(scratch, *SETTINGS[:-1])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, SETTINGS[-1]), "w", encoding="utf-8") as file:
        json.dump(settings, file)


def remove_settings(scratch):
    path = os.path.join(scratch, *SETTINGS)
    if os.path.exists(path):
        os.remove(path)


def long_folder(scratch, leaf, length=200):
    """A real folder whose path has `length` characters."""
    base = os.path.join(scratch, "home", "Dokumente", "Freigaben für das Handy", "Sommerurlaub 2026")
    path = os.path.join(base, leaf)
    path += "x" * (length - len(path))
    os.makedirs(path, exist_ok=True)
    return path


def profile(profile_id, name, download, upload):
    return {"id": profile_id, "name": name, "downloadShare": download, "uploadShare": upload,
            "overrides": {"network": None, "port": None, "limits": None}}


class LayoutTest(unittest.TestCase):
    """The cases share one program with the same settings, each on the page
    loaded anew at the default size: a program's start and end under the
    sanitizers cost more than a case's own steps, and on busy cores they
    were most of the file's time."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = os.environ["MIRN_GUI_SCRATCH"]
        cls.download = long_folder(cls.scratch, "Dateien fürs Handy ")
        cls.upload = long_folder(cls.scratch, "Eingang vom Handy ")
        write_settings(cls.scratch, {"version": 4, "profiles": [profile(
            "0d5f3c9a-2b4e-4c1d-9f3a-6e7b8c9d0e1f", "Standard",
            {"enabled": True, "path": cls.download}, {"enabled": True, "path": cls.upload})],
            "activeProfileId": "0d5f3c9a-2b4e-4c1d-9f3a-6e7b8c9d0e1f"})
        cls.addClassCleanup(remove_settings, cls.scratch)
        cls.page = PageSession(cls.__name__)
        cls.addClassCleanup(cls.page.close)

    def setUp(self):
        # Nothing a case changed on the page (an unsaved port, the view, the
        # size) reaches the next one.
        self.page.reload()
        self.page.resize(*SIZES[0])

    def measure(self, selector=BAR_TEXTS):
        return self.page.driver.execute(MEASURE, selector)

    def test_every_view_fits_the_window_with_long_paths_and_unsaved_changes(self):
        page = self.page
        page.navigate("security")
        page.type_into('input[name="port"]', "9123")
        page.wait_text(".service-bar", "Ungespeicherte Änderungen")
        for width, height in SIZES:
            page.resize(width, height)
            for view in VIEWS:
                page.navigate(view)
                page.driver.animation_frames(2)
                found = self.measure()
                with self.subTest(view=view, size=(width, height)):
                    self.assertLessEqual(found["pageWidth"], found["windowWidth"], "the page scrolls sideways")
                    self.assertEqual(found["outside"], [], "buttons outside their panels")
                    if width == 1180:
                        self.assertEqual(found["cut"], [], "texts of the bar or the sidebar cut")
                    marker = page.driver.execute(
                        "const r = document.querySelector('.state-marker').getBoundingClientRect();"
                        "return [r.width, r.height];")
                    self.assertEqual(marker, [10, 10], "the state marker keeps its size")
                page.screenshot(f"layout-{view}-{width}x{height}")
            page.navigate("shares")
            # The folders before the last segment are cut with an ellipsis;
            # the last segment, longer than the box here, wraps whole.
            paths = page.driver.execute(
                "return [...document.querySelectorAll('.share-path .path')].map(e => { const head ="
                " e.querySelector('.path-head'); return {title: e.title, cut: head.scrollWidth > head.clientWidth,"
                " ellipsis: getComputedStyle(head).textOverflow}; });")
            self.assertEqual(paths, [{"title": self.download, "cut": True, "ellipsis": "ellipsis"},
                                     {"title": self.upload, "cut": True, "ellipsis": "ellipsis"}])
            for index, path in enumerate((self.download, self.upload)):
                found = page.driver.execute(LAST_SEGMENT, ".share-path .path", index)
                self.assertEqual(found, {"segment": os.path.basename(path), "inside": True})

    def test_the_sidebar_items_keep_their_place_whichever_is_current(self):
        page = self.page
        for width, height in SIZES:
            page.resize(width, height)
            boxes = {}
            for view in VIEWS:
                page.navigate(view)
                page.driver.animation_frames(2)
                boxes[view] = page.driver.execute(
                    "const side = document.querySelector('.sidebar nav').getBoundingClientRect();"
                    "return [...document.querySelectorAll('.nav-item')].map(e => { const r = e.getBoundingClientRect();"
                    " return [Math.round(r.top), Math.round(r.height), r.right <= side.right + 0.5,"
                    " e.scrollWidth <= e.clientWidth]; });")
            with self.subTest(width=width):
                first = boxes["overview"]
                self.assertTrue(all(inside and whole for _, _, inside, whole in first), first)
                for view, items in boxes.items():
                    self.assertEqual(items, first, f"{view} current moves the items")
                if width == 1180:
                    self.assertEqual(len({h for _, h, _, _ in first}), 1, f"an item wraps: {first}")

    def test_panel_captions_are_in_the_accent_colour_and_the_landmarks_are_there(self):
        page = self.page
        for view in VIEWS:
            page.navigate(view)
            colours = page.driver.execute(
                "return [...document.querySelectorAll('.caption')].map(e => getComputedStyle(e).color);")
            with self.subTest(view=view):
                self.assertTrue(colours)
                self.assertEqual(set(colours), {"rgb(240, 164, 43)"})
        self.assertEqual(page.driver.execute(
            "const main = document.querySelectorAll('main');"
            "return [main.length, !!main[0]?.querySelector('.view'), !!main[0]?.querySelector('.notice, .view')];"),
            [1, True, True])
        self.assertEqual(page.driver.execute(
            "const c = document.querySelector('.counters'); return [c.getAttribute('role'), c.getAttribute('aria-label')];"),
            ["group", "Dienstübersicht"])


# The last path segment's characters, as the page draws them, lie inside the
# box that shows the path; and some element that the keyboard reaches holds
# the whole path.
LAST_SEGMENT = r"""
const box = document.querySelectorAll(arguments[0])[arguments[1]];
const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
const nodes = [];
for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
const text = nodes.map((n) => n.data).join('');
const start = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1;
const range = document.createRange();
let at = 0;
for (const n of nodes) {
  if (at <= start && start <= at + n.data.length) range.setStart(n, start - at);
  at += n.data.length;
}
const last = nodes[nodes.length - 1];
range.setEnd(last, last.data.length);
const own = box.getBoundingClientRect();
const rects = [...range.getClientRects()].filter((r) => r.width > 0);
const inside = rects.length > 0 && rects.every((r) => r.left >= own.left - 0.5 && r.right <= own.right + 0.5 &&
  r.top >= own.top - 0.5 && r.bottom <= own.bottom + 0.5);
return {segment: text.slice(start), inside};
"""

# Whether the focused control can be seen: the point at the middle of its
# box (a switch's whole label) hits the control, not something over it.
FOCUSED_VISIBLE = """
const e = document.activeElement;
const shown = e.closest('.switch') || e;
const r = shown.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
const name = e.getAttribute('aria-label') || e.name || e.textContent.trim().slice(0, 40) || e.tagName;
const where = [Math.round(r.top), Math.round(r.bottom), window.innerHeight, hit ? hit.className : null];
return {name, visible: !!hit && (shown.contains(hit) || hit.contains(shown)), inView: e !== document.body, where};
"""

TAB = "\ue004"
SHIFT = "\ue008"


def press(page, *keys):
    """Presses the keys together, as a user does, through the driver's actions."""
    downs = [{"type": "keyDown", "value": key} for key in keys]
    ups = [{"type": "keyUp", "value": key} for key in reversed(keys)]
    page.driver._session("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": downs + ups}]})


class SharePathTest(unittest.TestCase):
    """Two 200-character share paths that differ only in the last segment."""

    def setUp(self):
        self.scratch = os.environ["MIRN_GUI_SCRATCH"]
        base = os.path.join(self.scratch, "home", "Dokumente", "Freigaben für das Handy", "Sommerurlaub 2026")
        leaves = ("Fotos vom Strand", "Filme vom Strand")
        middle = "Ordner " + "x" * (200 - len(base) - len("/Ordner ") - len(leaves[0]) - 1)
        self.paths = [os.path.join(base, middle, leaf) for leaf in leaves]
        for path in self.paths:
            self.assertEqual(len(path), 200)
            os.makedirs(path, exist_ok=True)
        write_settings(self.scratch, {"version": 4, "profiles": [profile(
            "4e5f6071-8293-4a4b-8c5d-6e7f8a9b0c1d", "Standard",
            {"enabled": True, "path": self.paths[0]}, {"enabled": True, "path": self.paths[1]})],
            "activeProfileId": "4e5f6071-8293-4a4b-8c5d-6e7f8a9b0c1d"})
        self.page = PageSession(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.page.close)
        self.addCleanup(remove_settings, self.scratch)

    def test_both_last_segments_show_and_the_keyboard_reaches_the_whole_path(self):
        page = self.page
        for width, height in SIZES:
            page.resize(width, height)
            page.navigate("shares")
            page.driver.animation_frames(2)
            for index, path in enumerate(self.paths):
                found = page.driver.execute(LAST_SEGMENT, ".share-path .path", index)
                with self.subTest(size=(width, height), segment=os.path.basename(path)):
                    self.assertEqual(found["segment"], os.path.basename(path))
                    self.assertTrue(found["inside"], "the last segment is cut")
            page.driver.execute("document.querySelector('.share-editor.download').scrollIntoView({block: 'center'})")
            page.screenshot(f"share-paths-{width}x{height}")
            for kind, path in zip(("download", "upload"), self.paths):
                page.driver.execute("document.querySelector(arguments[0]).focus()", f".share-editor.{kind} .switch input")
                press(page, TAB)
                reached = page.driver.execute(
                    "const e = document.activeElement;"
                    "return [e.closest('.share-path') !== null, e.getAttribute('aria-label') || e.textContent];")
                with self.subTest(size=(width, height), kind=kind):
                    self.assertEqual(reached, [True, path])
                page.screenshot(f"share-path-focused-{kind}-{width}x{height}")


class FocusTest(unittest.TestCase):
    """At the window's minimum size every control that Tab reaches stays in
    sight, above the sticky save footer and below the sticky service bar."""

    def setUp(self):
        self.scratch = os.environ["MIRN_GUI_SCRATCH"]
        self.download = long_folder(self.scratch, "Dateien fürs Handy ")
        write_settings(self.scratch, {"version": 4, "profiles": [profile(
            "5f607182-93a4-4b5c-9d6e-7f8a9b0c1d2e", "Standard",
            {"enabled": True, "path": self.download}, {"enabled": False, "path": ""})],
            "activeProfileId": "5f607182-93a4-4b5c-9d6e-7f8a9b0c1d2e"})
        self.page = PageSession(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.page.close)
        self.addCleanup(remove_settings, self.scratch)

    def test_tab_and_shift_tab_never_leave_the_focus_under_the_footer_or_the_bar(self):
        page = self.page
        page.resize(780, 620)
        for view in ("shares", "security"):
            page.navigate(view)
            page.driver.execute("window.scrollTo(0, 0); document.querySelector('.service-button').focus()")
            hidden = []
            for keys in [(TAB,)] * 40 + [(SHIFT, TAB)] * 40:
                press(page, *keys)
                found = page.driver.execute(FOCUSED_VISIBLE)
                if found["inView"] and not found["visible"]:
                    hidden.append(("shift-tab" if SHIFT in keys else "tab", found["name"], found["where"]))
            with self.subTest(view=view):
                self.assertEqual(hidden, [])


class FieldsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = os.environ["MIRN_GUI_SCRATCH"]
        self.addCleanup(remove_settings, self.scratch)

    def session(self, answers=None):
        page = PageSession(self.id().rsplit(".", 1)[-1], answers)
        self.addCleanup(page.close)
        return page

    def test_the_port_field_keeps_what_is_typed(self):
        page = self.session()
        page.navigate("security")
        field = page.driver.find('input[name="port"]')
        field.clear()
        for key in "8.765":
            field.send_keys(key)
        self.assertEqual(field.property("value"), "8.765")
        page.wait_text(".view.security", PORT_ERROR)
        self.assertTrue(page.driver.execute("return document.querySelector('.save-button').disabled"))
        self.assertIsNone(page.settings_file())
        page.screenshot("port-typo-1180x820")

        field.clear()
        for key in "9123":
            field.send_keys(key)
        self.assertEqual(field.property("value"), "9123")
        wait_until(lambda: PORT_ERROR not in page.text(".view.security"), what="the port error to go")
        wait_until(lambda: not page.driver.execute("return document.querySelector('.save-button').disabled"),
                   what="the save button")
        page.click(".save-button")
        page.wait_text(".notice.info", "Die Einstellungen wurden gespeichert")
        self.assertEqual(page.settings_file()["port"], 9123)

    def test_the_profile_name_takes_64_characters_outside_the_bmp(self):
        page = self.session()
        page.navigate("shares")
        field = page.driver.find(".profile-name")
        field.clear()
        # The driver types no characters outside the BMP; the editing command
        # inserts them as typing does, through the field's own limit.
        insert = ("const f = document.querySelector('.profile-name'); f.focus();"
                  "f.setSelectionRange(f.value.length, f.value.length);"
                  "document.execCommand('insertText', false, arguments[0]); return [...f.value].length;")
        self.assertEqual(page.driver.execute(insert, "😀" * 40), 40)
        self.assertEqual(page.driver.execute(insert, "😀" * 24), 64)
        self.assertEqual(page.driver.execute(insert, "😀"), 64)
        field.send_keys("x")
        code_points = "return [...document.querySelector('.profile-name').value].length"
        self.assertEqual(page.driver.execute(code_points), 64)
        self.assertEqual(page.driver.execute("return document.querySelector('.profile-name').value"), "😀" * 64)
        self.assertIsNone(page.text(".profile-fields .field-error"))
        page.wait_text(".service-bar", "Ungespeicherte Änderungen")

    def test_the_missing_share_sentence_shows_once_and_goes_when_a_share_is_on(self):
        write_settings(self.scratch, {"version": 4, "profiles": [profile(
            "7a1e0c4b-5d2f-4e3a-8b9c-1d2e3f4a5b6c", "Standard",
            {"enabled": False, "path": ""}, {"enabled": False, "path": ""})],
            "activeProfileId": "7a1e0c4b-5d2f-4e3a-8b9c-1d2e3f4a5b6c"})
        page = self.session()
        count = "return document.querySelector('.content').textContent.split(arguments[0]).length - 1"
        page.click(".service-button")
        page.driver.wait_for(".view.shares")
        page.wait_text(".content", ONE_SHARE_REQUIRED)
        self.assertEqual(page.driver.execute(count, ONE_SHARE_REQUIRED), 1)
        page.screenshot("one-share-required-1180x820")
        page.click(".share-editor.download .switch")
        wait_until(lambda: page.driver.execute(count, ONE_SHARE_REQUIRED) == 0, what="the sentence to go")

    def test_a_dialog_that_fails_ends_its_flow_with_its_reason(self):
        write_settings(self.scratch, {"version": 4, "profiles": [
            profile("1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7a8b", "Standard", {"enabled": False, "path": ""},
                    {"enabled": False, "path": ""}),
            profile("2c3d4e5f-6071-4829-ab3c-4d5e6f7a8b9c", "Reise", {"enabled": False, "path": ""},
                    {"enabled": False, "path": ""})],
            "activeProfileId": "1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7a8b"})
        page = self.session()
        with open(page.answer_file, "w", encoding="utf-8") as file:
            file.write("{ no answers")
        page.navigate("shares")
        page.click(".delete-profile")
        page.wait_text(".notice.error", "Die Testantworten für Dialoge sind nicht lesbar.")
        self.assertEqual(page.driver.execute("return document.querySelectorAll('.profile-select option').length"), 2)
        self.assertEqual([q["args"]["title"] for q in page.questions()], ["Profil löschen"])

    def test_a_reloaded_page_clears_the_unsaved_flag_it_left(self):
        page = self.session()
        # As if the page before had gone without clearing it: the native flag is set.
        marked = page.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.mirn.postMessage({kind: 'command', name: 'set_unsaved_changes',"
            " args: {dirty: true}}).then(done, (e) => done(String(e)));")
        self.assertEqual(marked, {"ok": True, "value": None})
        page.driver.get("mirn://app/index.html")
        page.wait_script("return !!document.querySelector('.layout')", what="the reloaded page")
        self.assertIsNone(page.text(".service-bar .unsaved"))
        program = page.program_pid()
        try:
            answer = page.driver.execute_async(
                "const done = arguments[arguments.length - 1];"
                "window.webkit.messageHandlers.mirn.postMessage({kind: 'command', name: 'quit_app',"
                " args: {force: false, discardUnsaved: false}}).then(done, (e) => done(String(e)));")
        except WebDriverError:
            answer = None  # the program ended before it could answer
        self.assertNotIn("UNSAVED_CHANGES", json.dumps(answer))
        wait_until(lambda: not os.path.exists(f"/proc/{program}"), what="the program to quit", timeout=60)
        page.forget_session()

    def test_a_new_notice_is_scrolled_into_view(self):
        folder = os.path.join(self.scratch, "home", "Freigabe")
        os.makedirs(folder, exist_ok=True)
        write_settings(self.scratch, {"version": 4, "profiles": [profile(
            "3d4e5f60-7182-493a-bc4d-5e6f7a8b9c0d", "Standard", {"enabled": True, "path": folder},
            {"enabled": False, "path": ""})], "activeProfileId": "3d4e5f60-7182-493a-bc4d-5e6f7a8b9c0d"})
        # A firewall question, where this host's firewall asks for one, is
        # confirmed; the start then fails on this host's network (no adapter
        # with a known profile).
        page = self.session({"dialog.message": [True, True, True]})
        page.resize(780, 620)
        page.navigate("security")
        page.driver.execute("window.scrollTo(0, document.documentElement.scrollHeight)")
        self.assertGreater(page.driver.execute("return window.scrollY"), 300)
        page.driver.find(".service-button").click()
        notice = page.driver.wait_for(".notice.error", timeout=60)
        self.assertTrue(notice.text)
        page.driver.animation_frames(2)
        box = page.driver.execute(
            "const bar = document.querySelector('.service-bar').getBoundingClientRect();"
            "const r = document.querySelector('.notice.error').getBoundingClientRect();"
            "return [r.top >= bar.bottom - 0.5, r.bottom <= window.innerHeight + 0.5];")
        self.assertEqual(box, [True, True])
        page.screenshot("notice-scrolled-into-view-780x620")


if __name__ == "__main__":
    desktop_test.main()
