"""The desktop program's memory under a flood of one-byte downloads: `mirn` with its service running in the
namespace subnet of tests/desktop/run_in_subnet.sh, under the display of tests/desktop/run_gui.sh, and a phone in
the other namespace downloading a one-byte file in loops over several kept-alive connections. Prints the resident
memory of `mirn` before the first download, after the last one and after the service's stop, and that of the
page's web process, with the load average beside each figure. See bench/README.md."""

import argparse
import os
import subprocess
import sys
import time

source = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(source, "tests", "desktop"))

import desktop_test  # noqa: E402
from test_page import PageSession  # noqa: E402
from test_page_service import Phone, write_profile_file  # noqa: E402

SERVICE_ADDRESS = "10.77.0.1:8765"
# Long enough for the batches, the log and the engine to settle after a change.
SETTLE_SECONDS = 5
# A loop that has not reached its count by then has stalled.
LOOP_LIMIT_SECONDS = 3600


def load():
    with open("/proc/loadavg", encoding="ascii") as file:
        return " ".join(file.read().split()[:3])


def rss_mb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def web_process_rss_mb(page):
    sizes = []
    for pid in desktop_test.descendants(page.driver.process.pid):
        try:
            with open(f"/proc/{pid}/comm", encoding="ascii") as comm:
                if comm.read().startswith("WebKitWebProces"):
                    sizes.append(rss_mb(pid))
        except FileNotFoundError:
            continue
    return max(sizes, default=0.0)


def figure(what, program, page):
    print(f"{what}: mirn {rss_mb(program):.1f} MB, web process {web_process_rss_mb(page):.1f} MB "
          f"(load {load()})", flush=True)


def start_service(page, home):
    # The home folder is a broad share and the network is not trusted yet: the answers confirm both.
    page.navigate("shares")
    page.click(".share-editor.download .choose-folder")
    page.wait_text(".share-editor.download .path", home)
    page.click(".service-button")
    page.driver.wait_for("svg.qr-code", timeout=60)
    page.wait_text(".status-label", "Dienst läuft")


def session_cookie(handset):
    with open(handset.jar, encoding="utf-8") as jar:
        fields = [line.rstrip("\n").split("\t") for line in jar if "\t" in line]
    return "; ".join(f"{field[5]}={field[6]}" for field in fields if len(field) >= 7)


def run_loops(page, cookie, downloads, connections):
    loop = os.path.join(source, "tests", "desktop", "phone_download_loop.py")
    each = -(-downloads // connections)
    phones = [subprocess.Popen(["ip", "netns", "exec", os.environ["MIRN_PHONE_NETNS"], sys.executable, loop,
                                SERVICE_ADDRESS, cookie, "/api/v1/download?path=klein.txt", str(LOOP_LIMIT_SECONDS),
                                str(each)], stdout=subprocess.PIPE, text=True) for _ in range(connections)]
    started = time.monotonic()
    slowest, largest = 0.0, 0.0
    while any(phone.poll() is None for phone in phones):
        asked = time.monotonic()
        page.driver.execute("return 1 + 1")
        slowest = max(slowest, time.monotonic() - asked)
        largest = max(largest, web_process_rss_mb(page))
        time.sleep(0.5)
    done = sum(int(phone.communicate()[0] or 0) for phone in phones)
    print(f"{done} downloads over {connections} connections in {time.monotonic() - started:.0f} s; "
          f"slowest script answer {slowest:.2f} s, largest web process {largest:.1f} MB (load {load()})", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--downloads", type=int, default=100_000)
    parser.add_argument("--connections", type=int, default=6)
    arguments = parser.parse_args()
    desktop_test.paths.bin = arguments.bin

    scratch = os.environ["MIRN_GUI_SCRATCH"]
    home = os.path.join(scratch, "home")
    write_profile_file(scratch)
    with open(os.path.join(home, "klein.txt"), "wb") as file:
        file.write(b"x")
    page = PageSession("bench", {"dialog.open": [home], "dialog.message": [True, True, True, True]})
    try:
        start_service(page, home)
        program = page.program_pid()
        handset = Phone(scratch, page.text(".access-code").replace(" ", ""), "Testhandy")
        page.navigate("transfers")
        time.sleep(SETTLE_SECONDS)
        figure("before the first download", program, page)
        run_loops(page, session_cookie(handset), arguments.downloads, arguments.connections)
        time.sleep(SETTLE_SECONDS)
        figure("after the downloads", program, page)
        page.click(".service-button")
        page.wait_text(".status-label", "Dienst gestoppt")
        time.sleep(SETTLE_SECONDS)
        figure("after the stop", program, page)
    finally:
        page.close()


if __name__ == "__main__":
    main()
