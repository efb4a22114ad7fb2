"""A small WebDriver client (Python standard library only) for driving
`mirn`, or another program built on the same shell, with WebKitWebDriver.

    with WebDriver(binary="build/ci/bin/mirn") as driver:
        driver.get("mirn://app/index.html")
        button = driver.wait_for("button.start")
        button.click()

The program must allow automation: `WebDriver` sets MIRN_AUTOMATION=1 in
the environment it hands the driver (and so the program). Run it inside
tests/desktop/run_gui.sh, which provides the display and the session bus.
The driver's stderr, which the program shares, goes to a file of its own
in run_gui.sh's program-output folder, where a sanitizer report fails the
test; with MIRN_WEBDRIVER_OUTPUT=1 it stays visible instead (for debugging
a test).
"""

import base64
import json
import os
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
DEFAULT_TIMEOUT = 30.0


class WebDriverError(Exception):
    """An error answer of the driver: `error` is its W3C error code."""

    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message


def program_output(name):
    """Where a started program's stderr goes: a new file in run_gui.sh's
    program-output folder, which it searches for sanitizer reports after the
    test (g++ 12's UndefinedBehaviorSanitizer ignores log_path and writes
    there). None (inherit) with MIRN_WEBDRIVER_OUTPUT=1; the null device
    outside run_gui.sh."""
    if os.environ.get("MIRN_WEBDRIVER_OUTPUT"):
        return None
    folder = os.environ.get("MIRN_PROGRAM_OUTPUT")
    if not folder:
        return subprocess.DEVNULL
    os.makedirs(folder, exist_ok=True)
    descriptor, _ = tempfile.mkstemp(prefix=f"{name}-", suffix=".stderr", dir=folder)
    return descriptor


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Polls `condition` until it returns something true; that is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


class Element:
    def __init__(self, driver, element_id):
        self.driver = driver
        self.id = element_id

    def _path(self, suffix=""):
        return f"/element/{self.id}{suffix}"

    def click(self):
        self.driver._session("POST", self._path("/click"), {})

    def send_keys(self, text):
        self.driver._session("POST", self._path("/value"), {"text": text})

    def clear(self):
        self.driver._session("POST", self._path("/clear"), {})

    @property
    def text(self):
        return self.driver._session("GET", self._path("/text"))

    def attribute(self, name):
        return self.driver._session("GET", self._path(f"/attribute/{name}"))

    def property(self, name):
        return self.driver._session("GET", self._path(f"/property/{name}"))


class WebDriver:
    """One WebKitWebDriver process with one session on `binary`."""

    def __init__(self, binary, args=(), env=None, driver="WebKitWebDriver", timeout=DEFAULT_TIMEOUT):
        self.timeout = timeout
        self.port = free_port()
        environment = dict(os.environ if env is None else env)
        environment["MIRN_AUTOMATION"] = "1"
        output = program_output("webdriver")
        self.process = subprocess.Popen([driver, f"--port={self.port}"], env=environment,
                                        stdout=subprocess.DEVNULL, stderr=output)
        if isinstance(output, int):
            os.close(output)
        self.session_id = None
        try:
            wait_until(self._ready, timeout, what="WebKitWebDriver")
            capabilities = {"webkitgtk:browserOptions": {"binary": os.path.abspath(binary), "args": list(args)}}
            answer = self._request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
            self.session_id = answer["sessionId"]
            self.capabilities = answer["capabilities"]
        except BaseException:
            self._stop_driver()
            raise

    # -- plumbing -----------------------------------------------------------

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=self.timeout + 30) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as failure:
            value = json.loads(failure.read() or b"{}").get("value") or {}
            raise WebDriverError(value.get("error", str(failure.code)), value.get("message", "")) from None

    def _session(self, method, path, body=None):
        return self._request(method, f"/session/{self.session_id}{path}", body)

    def _ready(self):
        try:
            return self._request("GET", "/status").get("ready")
        except (OSError, WebDriverError, ValueError):
            return False

    def _stop_driver(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    # -- the session ---------------------------------------------------------

    def quit(self):
        """Ends the session (the program closes its window) and the driver."""
        try:
            if self.session_id is not None:
                self._session("DELETE", "")
        finally:
            self.session_id = None
            self._stop_driver()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.quit()

    def get(self, url):
        self._session("POST", "/url", {"url": url})

    @property
    def current_url(self):
        return self._session("GET", "/url")

    @property
    def title(self):
        return self._session("GET", "/title")

    def execute(self, script, *args):
        """Runs `script` as a function body; its return value comes back."""
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs `script`; it answers by calling arguments[arguments.length - 1]."""
        return self._session("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        value = self._session("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, value[ELEMENT_KEY])

    def find_all(self, css):
        values = self._session("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, value[ELEMENT_KEY]) for value in values]

    def wait_for(self, css, timeout=None):
        """The first element matching `css`, once there is one."""
        def present():
            found = self.find_all(css)
            return found[0] if found else None
        return wait_until(present, timeout or self.timeout, what=css)

    def wait_for_script(self, script, *args, timeout=None):
        """Polls a sync script until it returns something true. A poll that
        meets a page being unloaded (a navigation still under way) counts as
        not yet."""
        def poll():
            try:
                return self.execute(script, *args)
            except WebDriverError as failure:
                if failure.error == "no such frame":
                    return None
                raise
        return wait_until(poll, timeout or self.timeout, what=script)

    def animation_frames(self, count=2):
        """Waits until the page has drawn `count` frames (a screenshot right
        after a click is stale until two have passed)."""
        self.execute_async(
            "const done = arguments[arguments.length - 1]; let left = arguments[0];"
            "const step = () => (--left <= 0 ? done(true) : requestAnimationFrame(step));"
            "requestAnimationFrame(step);", count)

    def screenshot_png(self):
        # The engine's snapshot behind this command ends the program where its view paints on the CPU, as it
        # does on Xvfb: the tests take the window's picture from the display (desktop_test.window_png).
        self.animation_frames(2)
        return base64.b64decode(self._session("GET", "/screenshot"))

    def save_screenshot(self, path):
        png = self.screenshot_png()
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "wb") as out:
            out.write(png)
        return png
