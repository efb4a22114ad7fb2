"""The desktop program's memory under a stream of small uploads: `mirn` with its service running in the namespace
subnet of tests/desktop/run_in_subnet.sh, under the display of tests/desktop/run_gui.sh, and one phone in the other
namespace uploading small files one after another on one kept-alive connection. Prints the resident memory of
`mirn` (and of the page's web process) before the first upload and at each mark, with the load average beside each
figure, and what `mirn` kept per 10,000 uploads. See bench/README.md."""

import argparse
import os
import subprocess
import sys
import time

source = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(source, "tests", "desktop"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from download_loop_memory import SERVICE_ADDRESS, load, rss_mb, session_cookie, web_process_rss_mb  # noqa: E402
from test_page import PageSession  # noqa: E402
from test_page_layout import write_settings  # noqa: E402
from test_page_service import Phone, write_profile_file  # noqa: E402
import desktop_test  # noqa: E402

# Long enough for the batches, the log and the engine to settle after the uploads of a mark.
SETTLE_SECONDS = 5
# A loop that has not reached its mark by then has stalled.
LOOP_LIMIT_SECONDS = 3600
PROFILE = "0d5f3c9a-2b4e-4c1d-9f3a-6e7b8c9d0e1f"
# The first uploads fill what the service and the window keep for a while (the journal's 100 records, the memory
# of 256 completed uploads, the allocator's arenas); the figure per 10,000 uploads is taken from here on.
SETTLED_AFTER = 1000
# Room for every upload of the run: the inbox's default limit is 10,000 files.
INBOX_FILES = 1_000_000


def program_pid(page):
    """The `mirn` below the driver, also when --bin names a wrapper that starts it (under a heap profiler)."""
    for pid in desktop_test.descendants(page.driver.process.pid):
        try:
            with open(f"/proc/{pid}/comm", encoding="ascii") as comm:
                if comm.read().strip() == "mirn":
                    return pid
        except FileNotFoundError:
            continue
    raise SystemExit("no mirn below the driver")


def trim(program):
    """Asks the allocator of `mirn` to give back what it holds free (malloc_trim through gdb): what is left is in
    use, not freed memory the allocator keeps."""
    subprocess.run(["gdb", "-p", str(program), "-batch", "-nx", "-ex", "call (int) malloc_trim(0)"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=False)


def resident_parts_mb(pid):
    """The anonymous part of the resident memory (the heaps) and the part mapped from files (code, fonts): the
    kernel takes file pages back under load and reads them again when they are used, so only the anonymous part
    says what the program holds."""
    parts = {}
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("RssAnon", "RssFile"):
                parts[key] = int(value.split()[0]) / 1024
    return parts.get("RssAnon", 0.0), parts.get("RssFile", 0.0)


def resident(pid):
    total = rss_mb(pid)
    anon, files = resident_parts_mb(pid)
    return total, anon, f"{total:.1f} MB (anon {anon:.1f}, files {files:.1f})"


def measure(what, program, page, with_trim):
    """Prints the figures; answers the resident memory and its anonymous part, after the trim when asked."""
    total, anon, text = resident(program)
    line = f"{what}: mirn {text}"
    if with_trim:
        trim(program)
        total, anon, text = resident(program)
        line += f", {text} after malloc_trim"
    print(f"{line}, web process {web_process_rss_mb(page):.1f} MB (load {load()})", flush=True)
    return total, anon


def upload(cookie, prefix, count, pause):
    loop = os.path.join(source, "tests", "desktop", "phone_upload_loop.py")
    phone = subprocess.run(["ip", "netns", "exec", os.environ["MIRN_PHONE_NETNS"], sys.executable, loop,
                            SERVICE_ADDRESS, cookie, prefix, str(LOOP_LIMIT_SECONDS), str(count), str(pause)],
                           stdout=subprocess.PIPE, text=True, check=False)
    lines = phone.stdout.split()
    done = int(lines[-1]) if lines else 0
    if phone.returncode != 0 or done != count:
        raise SystemExit(f"the phone's loop ended after {done} of {count} uploads (exit {phone.returncode})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--marks", default="100,1000,2000,5000,10000,20000",
                        help="counts of uploads after which the memory is measured")
    parser.add_argument("--pause", type=float, default=0.0,
                        help="seconds the phone waits after each upload (0: the next one at once)")
    parser.add_argument("--trim", action="store_true", help="also measure after malloc_trim (needs gdb)")
    parser.add_argument("--hidden", action="store_true",
                        help="the window unmapped during the uploads, as one closed to the tray")
    arguments = parser.parse_args()
    desktop_test.paths.bin = arguments.bin
    marks = sorted(int(mark) for mark in arguments.marks.split(","))

    scratch = os.environ["MIRN_GUI_SCRATCH"]
    inbox = os.path.join(scratch, "inbox")
    os.makedirs(inbox, exist_ok=True)
    write_profile_file(scratch)
    write_settings(scratch, {"version": 4, "profiles": [{
        "id": PROFILE, "name": "Standard", "downloadShare": {"enabled": False, "path": ""},
        "uploadShare": {"enabled": True, "path": inbox}, "overrides": {"network": None, "port": None, "limits": None}}],
        "activeProfileId": PROFILE, "maxInboxFiles": INBOX_FILES})
    page = PageSession("bench", {"dialog.message": [True, True, True, True]})
    try:
        page.click(".service-button")
        page.driver.wait_for("svg.qr-code", timeout=60)
        page.wait_text(".status-label", "Dienst läuft")
        program = program_pid(page)
        handset = Phone(scratch, page.text(".access-code").replace(" ", ""), "Testhandy")
        cookie = session_cookie(handset)
        page.navigate("transfers")
        window = desktop_test.find_window(desktop_test.WINDOW_TITLE)
        if arguments.hidden:
            subprocess.run(["xdotool", "windowunmap", window], check=True)
        time.sleep(SETTLE_SECONDS)
        figures = [(0, measure("before the first upload", program, page, arguments.trim))]
        done = 0
        for mark in marks:
            started = time.monotonic()
            upload(cookie, f"mark{mark}", mark - done, arguments.pause)
            took = time.monotonic() - started
            done = mark
            time.sleep(SETTLE_SECONDS)
            figures.append((done, measure(f"after {done} uploads ({took:.0f} s for the last {mark - figures[-1][0]})",
                                          program, page, arguments.trim)))
        for (before, (low, low_anon)), (after, (high, high_anon)) in zip(figures, figures[1:]):
            scale = 10_000 / (after - before)
            print(f"uploads {before} to {after}: mirn {high - low:+.1f} MB, anon {high_anon - low_anon:+.1f} MB; "
                  f"per 10,000 uploads {(high - low) * scale:+.2f} MB, anon {(high_anon - low_anon) * scale:+.2f} MB "
                  f"(load {load()})", flush=True)
        settled = [figure for figure in figures if figure[0] >= SETTLED_AFTER]
        if len(settled) >= 2:
            (before, (low, low_anon)), (after, (high, high_anon)) = settled[0], settled[-1]
            scale = 10_000 / (after - before)
            print(f"per 10,000 uploads after the first {before}: mirn {(high - low) * scale:+.2f} MB, "
                  f"anon {(high_anon - low_anon) * scale:+.2f} MB (load {load()})", flush=True)
        if arguments.hidden:
            subprocess.run(["xdotool", "windowmap", window], check=True)
        page.click(".service-button")
        page.wait_text(".status-label", "Dienst gestoppt")
        time.sleep(SETTLE_SECONDS)
        measure("after the stop", program, page, arguments.trim)
    finally:
        page.close()


if __name__ == "__main__":
    main()
