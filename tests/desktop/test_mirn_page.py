"""`mirn` driven by WebKitWebDriver: the embedded desktop page is drawn in
the window, and its messages reach the desktop commands through the real
bridge."""

import json
import unittest

import desktop_test
from webdriver import WebDriver


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = WebDriver(binary=desktop_test.program("mirn"))
        cls.driver.get("mirn://app/index.html")
        cls.driver.wait_for_script("return document.getElementById('root')?.childElementCount > 0")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def test_screenshot_shows_the_page(self):
        self.assertEqual(self.driver.capabilities["browserName"], "mirn")
        self.driver.animation_frames(2)
        png = desktop_test.window_png(desktop_test.WINDOW_TITLE)
        with open(desktop_test.artifact("mirn-page.png"), "wb") as file:
            file.write(png)
        width, height, colours = desktop_test.png_pixels(png)
        self.assertEqual((width, height), (1180, 820))
        # The page's text and brand image, not one flat background.
        self.assertGreater(len(colours), 16)

    def test_page_reads_the_service_status_through_the_bridge(self):
        # The page asks, and writes the answer into itself; the test reads
        # what the page shows.
        self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            const output = document.createElement("output");
            output.id = "bridge-answer";
            document.body.append(output);
            window.webkit.messageHandlers.mirn.postMessage(
                {kind: "command", name: "get_service_status", args: {}})
              .then((answer) => { output.textContent = JSON.stringify(answer); done(); },
                    (error) => { output.textContent = "rejected: " + error; done(); });""")
        shown = self.driver.find("#bridge-answer").text
        self.assertEqual(json.loads(shown), {"ok": True, "value": {
            "state": "stopped", "serviceId": None, "url": None, "accessCode": None, "startedAt": None,
            "activeTransfers": 0, "sessions": [], "transfers": [], "error": None}})

    def test_unknown_command_rejects_with_a_text(self):
        for name in ("Get_service_status", "get_service_status ", "no_such_command"):
            with self.subTest(name=name):
                answer = self.driver.execute_async("""
                    const done = arguments[arguments.length - 1];
                    window.webkit.messageHandlers.mirn.postMessage({kind: "command", name: arguments[0]})
                      .then((value) => done({resolved: value ?? null}),
                            (error) => done({rejected: error instanceof Error ? error.message : error}));""", name)
                self.assertIn("rejected", answer)
                self.assertIsInstance(answer["rejected"], str)
                self.assertNotEqual(answer["rejected"], "")


if __name__ == "__main__":
    desktop_test.main()
