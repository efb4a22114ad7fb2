"""The shell around the probe page: the policy served as a header, the
view that never leaves mirn://app/, and the page bridge's answers."""

import select
import socket
import time
import unittest

import desktop_test
from webdriver import WebDriver

APP = "mirn://app/"

POST = """
const [message, done] = [arguments[0], arguments[arguments.length - 1]];
window.webkit.messageHandlers.mirn.postMessage(message).then(
    (value) => done({resolved: value === undefined ? "undefined" : value}),
    (error) => done({rejected: typeof error === "string" ? error : String(error && error.message),
                     isError: error instanceof Error}));
"""


class ShellProbeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = WebDriver(binary=desktop_test.program("mirn_shell_probe"))
        cls.load("index.html")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    @classmethod
    def load(cls, page):
        cls.driver.get(APP + page)
        cls.driver.wait_for_script("return document.documentElement.dataset.external === 'ran'")

    def post(self, message):
        return self.driver.execute_async(POST, message)

    def test_policy_blocks_inline_script_and_handler_but_not_inline_style(self):
        page = self.driver.execute(
            "return {inline: document.documentElement.dataset.inline || null,"
            " colour: getComputedStyle(document.getElementById('styled')).color}")
        self.assertIsNone(page["inline"])
        self.assertEqual(page["colour"], "rgb(1, 2, 3)")
        self.driver.find("#inline-handler").click()
        self.driver.animation_frames(2)
        self.assertIsNone(self.driver.execute("return document.documentElement.dataset.handler || null"))

    def test_view_never_leaves_the_app_origin(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(8)
            outside = f"http://127.0.0.1:{listener.getsockname()[1]}/"
            self.driver.execute("window.stillHere = true")
            self.driver.execute(
                "const url = arguments[0];"
                "document.getElementById('outside').href = url;"
                "window.open(url);"
                "fetch(url).catch(() => {});"
                "new Image().src = url;"
                "location.href = url;", outside)
            self.driver.find("#outside").click()
            self.driver.execute("location.href = 'about:blank'")
            # The page's messages reach the shell after its navigation
            # requests: once one is answered, those have been decided.
            self.post({"kind": "command", "name": "echo"})
            self.driver.animation_frames(2)
            self.assertTrue(self.driver.execute("return window.stillHere === true"))
            self.assertEqual(self.driver.current_url, APP + "index.html")
            # A navigation inside the app is the marker: once it has loaded,
            # the refused ones before it have been decided.
            self.driver.execute("location.href = 'mirn://app/other.html'")
            self.driver.wait_for_script("return location.href === 'mirn://app/other.html'"
                                        " && document.documentElement.dataset.external === 'ran'")
            self.assertEqual(self.driver.current_url, APP + "other.html")
            readable, _, _ = select.select([listener], [], [], 0)
            self.assertEqual(readable, [], "the outside listener was connected to")
        self.assertEqual(len(self.driver._session("GET", "/window/handles")), 1)
        self.load("index.html")

    def test_other_hosts_and_missing_files_are_not_found(self):
        for url in ("mirn://elsewhere/index.html", "mirn://app/missing.html"):
            status = self.driver.execute_async(
                "const done = arguments[arguments.length - 1];"
                "fetch(arguments[0]).then((r) => done('status ' + r.status), () => done('failed'));", url)
            self.assertEqual(status, "failed", url)
        headers = self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "fetch('/probe.js').then((r) => r.text().then((t) => done([r.headers.get('content-type'),"
            " r.headers.get('content-security-policy'), t.length])));")
        self.assertEqual(headers[0], "text/javascript")
        self.assertTrue(headers[1].startswith("default-src 'self'; connect-src mirn://app; "), headers[1])
        self.assertRegex(headers[1], r"script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; ")
        self.assertGreater(headers[2], 0)

    def test_command_answers(self):
        cases = [
            ({"kind": "command", "name": "echo", "args": {"a": [1, "ü"]}}, {"resolved": {"ok": True, "value": {"a": [1, "ü"]}}}),
            ({"kind": "command", "name": "echo"}, {"resolved": {"ok": True, "value": {}}}),
            ({"kind": "command", "name": "elsewhere", "args": {"n": 7}}, {"resolved": {"ok": True, "value": {"n": 7}}}),
            ({"kind": "command", "name": "fail"},
             {"resolved": {"ok": False, "error": {"code": "PROBE_FAILED", "message": "Probe fehlgeschlagen.", "context": None}}}),
            ({"kind": "command", "name": "twice"}, {"resolved": {"ok": True, "value": 1}}),
        ]
        for message, expected in cases:
            with self.subTest(message=message):
                self.assertEqual(self.post(message), expected)

    def test_refusals_reject_with_text(self):
        cases = [
            ({"kind": "command", "name": "nope"}, "Unbekannter Befehl: nope"),
            ({"kind": "command", "name": "drop"}, "Der Befehl hat keine Antwort geliefert."),
            ({"kind": "shell", "name": "window.resize"}, "Diese Fensteroperation ist nicht erlaubt: window.resize"),
            ({"kind": "shell", "name": "window.close"}, "Diese Fensteroperation ist nicht erlaubt: window.close"),
            ({"kind": "other", "name": "echo"}, "Ungültige Nachricht an das Programm."),
            ({"kind": "command", "name": "echo", "args": [1]}, "Ungültige Nachricht an das Programm."),
            ("echo", "Ungültige Nachricht an das Programm."),
        ]
        for message, text in cases:
            with self.subTest(message=message):
                answer = self.post(message)
                self.assertEqual(answer.get("rejected"), text, answer)

    def test_a_frame_of_the_app_page_gets_no_answer(self):
        # The frame is the app's own page; its handler is the frame's own, and what it posts is refused
        # before any command runs, while the main frame's message just before it is answered.
        self.assertEqual(self.post({"kind": "command", "name": "echo", "args": {"from": "main"}}),
                         {"resolved": {"ok": True, "value": {"from": "main"}}})
        answer = self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            const frame = document.createElement("iframe");
            frame.src = "mirn://app/other.html";
            frame.addEventListener("load", () => {
              const handlers = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers;
              if (!handlers || !handlers.mirn) return done({noHandler: true});
              handlers.mirn.postMessage({kind: "command", name: "echo", args: {from: "frame"}}).then(
                  (value) => done({resolved: value === undefined ? "undefined" : value}),
                  (error) => done({rejected: String(error && error.message || error)}));
            });
            document.body.append(frame);""")
        self.driver.execute("document.querySelectorAll('iframe').forEach((frame) => frame.remove())")
        self.assertEqual(answer, {"rejected": "Diese Seite darf das Programm nicht ansprechen."})

    def test_window_operations_answer_with_their_value(self):
        self.assertEqual(self.post({"kind": "shell", "name": "window.isMaximized", "args": {}}), {"resolved": False})
        self.assertEqual(self.post({"kind": "shell", "name": "window.innerSize"}),
                         {"resolved": {"width": 1180, "height": 820}})

    def test_events_reach_the_page_with_their_payload(self):
        payload = {"status": "running", "text": "a\"b</script>'\\u2028"}
        self.driver.execute("window.probeEvents.length = 0")
        self.assertEqual(self.post({"kind": "command", "name": "emit", "args": payload}),
                         {"resolved": {"ok": True, "value": None}})
        events = self.driver.wait_for_script("return window.probeEvents.length ? window.probeEvents : null")
        self.assertEqual(events, [{"name": "probe-event", "payload": payload}])

    def test_events_leave_nothing_behind_in_the_program(self):
        # Each batch goes into the page as one text argument; once the page has
        # it, the program must hold none of it. A first flood lets the engine
        # set up what it keeps for good. Kept batches would be the whole
        # payload; the reading also moves by whole events whose calls are
        # still being answered (-2 to +4 MiB were seen), so the bound is half
        # the payload.
        self.flood_with_events()
        before = self.heap_in_use()
        self.flood_with_events()
        grown = self.heap_in_use() - before
        self.assertLess(grown, FLOOD_EVENTS * FLOOD_PAYLOAD_BYTES // 2,
                        f"the program kept {grown} bytes of {FLOOD_EVENTS} events of {FLOOD_PAYLOAD_BYTES} bytes")

    def flood_with_events(self):
        self.driver.execute("window.probeEvents.length = 0")
        for _ in range(FLOOD_EVENTS):
            posted = self.driver.execute_async(
                "const done = arguments[arguments.length - 1];"
                "const message = {kind: 'command', name: 'emit', args: {text: 'x'.repeat(arguments[0])}};"
                "window.webkit.messageHandlers.mirn.postMessage(message).then(done, (e) => done(String(e)));",
                FLOOD_PAYLOAD_BYTES)
            self.assertEqual(posted, {"ok": True, "value": None})
        self.driver.wait_for_script(f"return window.probeEvents.length === {FLOOD_EVENTS}")
        self.driver.execute("window.probeEvents.length = 0")

    def heap_in_use(self):
        answer = self.post({"kind": "command", "name": "heap_in_use", "args": {}})
        return answer["resolved"]["value"]

    def test_answers_and_events_outlive_the_engines_idle_script_context(self):
        # After ten quiet seconds the engine drops the script context in
        # which it handed over the page's messages, and tears down its
        # virtual machine; the next message comes in a new one. Answers and
        # events must reach the page on both sides of that.
        self.assertEqual(self.post({"kind": "command", "name": "echo", "args": {"n": 1}}),
                         {"resolved": {"ok": True, "value": {"n": 1}}})
        time.sleep(ENGINE_IDLE_CONTEXT_SECONDS + 2)
        self.driver.execute("window.probeEvents.length = 0")
        for n in range(3):
            with self.subTest(n=n):
                self.assertEqual(self.post({"kind": "command", "name": "echo", "args": {"n": n}}),
                                 {"resolved": {"ok": True, "value": {"n": n}}})
                self.assertEqual(self.post({"kind": "command", "name": "emit", "args": {"n": n}}),
                                 {"resolved": {"ok": True, "value": None}})
        events = self.driver.wait_for_script("return window.probeEvents.length === 3 ? window.probeEvents : null")
        self.assertEqual(events, [{"name": "probe-event", "payload": {"n": n}} for n in range(3)])


# Enough events of a size that a program keeping its batches shows it plainly.
FLOOD_EVENTS = 16
FLOOD_PAYLOAD_BYTES = 1 << 20

# How long the engine keeps an unused script context of its UI side.
ENGINE_IDLE_CONTEXT_SECONDS = 10


if __name__ == "__main__":
    desktop_test.main()
