"""The desktop page with a running service: `mirn` inside the namespace of
run_in_subnet.sh (10.77.0.1/24, its network profile from the profile file),
a phone played by curl in the second namespace (10.77.0.2/24). Dialogs and
notifications answer from MIRN_TEST_DIALOGS, so every question is checked by
text and order."""

import json
import os
import subprocess
import unittest
import uuid

import desktop_test
from test_page import PageSession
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


def write_profile_file(scratch):
    folder = os.path.join(scratch, "config", "de.mirn.desktop")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "network-profiles.json"), "w", encoding="utf-8") as file:
        json.dump([{"interface": os.environ["MIRN_SERVICE_INTERFACE"], "name": "Testnetz",
                    "id": "6C1D8E52-3B8F-4F4A-9C57-2F3E7A1B9D10", "category": 1}], file)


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
        for name, size in (("gross.bin", 64 * 1024 * 1024),):
            with open(os.path.join(self.home, name), "wb") as file:
                file.truncate(size)

    def start(self, answers):
        # The home folder as the download share is a broad share; the network
        # is not trusted yet: network, broad share, network again.
        page = PageSession(self.id().rsplit(".", 1)[-1], answers)
        self.addCleanup(page.close)
        page.navigate("shares")
        page.click(".share-editor.download .choose-folder")
        page.wait_text(".share-editor.download .path", self.home)
        page.click(".service-button")
        page.driver.wait_for("svg.qr-code", timeout=60)
        page.wait_text(".status-label", "Dienst läuft")
        return page

    def test_start_asks_for_network_and_broad_share_and_shows_the_qr_code(self):
        page = self.start({"dialog.open": [self.home], "dialog.message": [True, True, True, True]})
        titles = [q["args"]["title"] for q in page.questions() if q["op"] == "dialog.message"]
        approvals = [title for title in titles if title != "Firewallregel fehlt"]
        self.assertEqual(approvals, ["Netzwerk bestätigen", "Breite Freigabe", "Netzwerk bestätigen"])
        self.assertIn(titles[0], ("Firewallregel fehlt", "Netzwerk bestätigen"))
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
            page.driver.execute(
                "window.__rowStates = [];"
                "new MutationObserver(() => document.querySelectorAll('.transfer-row').forEach("
                "  (row) => window.__rowStates.push(row.dataset.state))"
                ").observe(document.body, {subtree: true, childList: true, attributes: true});")
            page.click(".service-button")
            page.wait_text(".status-label", "Dienst gestoppt")
            stop = [q for q in page.questions() if q["args"].get("title") == "Übertragung läuft"]
            self.assertEqual(len(stop), 1)
            self.assertEqual(stop[0]["args"]["message"], "Eine Übertragung ist aktiv. Trotzdem stoppen?")
            self.assertIn("cancelled", page.driver.execute("return window.__rowStates"))
        finally:
            download.kill()
            download.wait()


if __name__ == "__main__":
    desktop_test.main()
