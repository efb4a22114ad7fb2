"""`mirn` driven by WebKitWebDriver: the embedded desktop page is drawn in
the window."""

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
        png = self.driver.save_screenshot(desktop_test.artifact("mirn-page.png"))
        width, height, colours = desktop_test.png_pixels(png)
        self.assertEqual((width, height), (1180, 820))
        # The page's text and brand image, not one flat background.
        self.assertGreater(len(colours), 16)


if __name__ == "__main__":
    desktop_test.main()
