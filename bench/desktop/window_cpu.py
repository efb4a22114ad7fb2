"""What the window's web process costs while a phone downloads and while nothing moves: `mirn` with its service
running in the namespace subnet of tests/desktop/run_in_subnet.sh, under the display of tests/desktop/run_gui.sh,
and a phone in the other namespace downloading a large file with curl at a phone's speed. For each view it prints
the web process's share of one core (utime + stime from /proc over the measured seconds), its busiest threads,
that of `mirn`, and the load average beside each line. See bench/README.md."""

import argparse
import collections
import os
import subprocess
import sys
import time

source = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(source, "tests", "desktop"))

import desktop_test  # noqa: E402
from download_loop_memory import SERVICE_ADDRESS, load, start_service  # noqa: E402
from test_page import PageSession  # noqa: E402
from test_page_service import Phone, write_profile_file  # noqa: E402

VIEWS = ("overview", "shares", "transfers", "security", "diagnostics")
# Long enough for a view's first drawing and the transfer's first events to pass before the measurement.
SETTLE_SECONDS = 3
# What a file of this size takes at 30 MB/s outlasts every view's measurement.
FILE_BYTES = 64 << 30
TICKS = os.sysconf("SC_CLK_TCK")


def web_process(page):
    for pid in desktop_test.descendants(page.driver.process.pid):
        try:
            with open(f"/proc/{pid}/comm", encoding="ascii") as comm:
                if comm.read().startswith("WebKitWebProces"):
                    return pid
        except FileNotFoundError:
            continue
    raise RuntimeError("no web process")


def thread_ticks(pid):
    """utime + stime of each thread of `pid`, by thread id, with the thread's name."""
    threads = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat", encoding="ascii", errors="replace") as stat:
                text = stat.read()
        except (FileNotFoundError, ProcessLookupError):
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        threads[task] = (name, int(fields[11]) + int(fields[12]))
    return threads


def process_ticks(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def busiest_threads(before, after, seconds):
    """The threads' shares of a core, grouped by name without their numbers (llvmpipe-0 .. -N as one)."""
    groups = collections.Counter()
    for task, (name, ticks) in after.items():
        spent = ticks - before.get(task, (name, 0))[1]
        groups[name.rstrip("0123456789").rstrip("-:#")] += spent
    shares = [(name, 100 * ticks / TICKS / seconds) for name, ticks in groups.most_common(4) if ticks > 0]
    return ", ".join(f"{name} {share:.1f} %" for name, share in shares) or "no thread ran"


def measure(what, page, program, seconds):
    web = web_process(page)
    threads_before, web_before, program_before = thread_ticks(web), process_ticks(web), process_ticks(program)
    started = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    web_share = 100 * (process_ticks(web) - web_before) / TICKS / elapsed
    program_share = 100 * (process_ticks(program) - program_before) / TICKS / elapsed
    print(f"{what}: web process {web_share:.1f} % of a core ({busiest_threads(threads_before, thread_ticks(web), elapsed)}), "
          f"mirn {program_share:.1f} % over {elapsed:.0f} s (load {load()})", flush=True)


def download(handset, name, rate):
    return subprocess.Popen(["ip", "netns", "exec", os.environ["MIRN_PHONE_NETNS"], "curl", "-s", "-o", "/dev/null",
                             "--limit-rate", rate, "-b", handset.jar, f"http://{SERVICE_ADDRESS}/api/v1/download?path={name}"])


def wait_for_row(page, state):
    page.wait_script(f"return !!document.querySelector('.transfer-row[data-state=\"{state}\"]')",
                     what=f"a transfer row {state}", timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--rate", default="30M", help="curl's --limit-rate for the phone's download")
    parser.add_argument("--views", default=",".join(VIEWS))
    arguments = parser.parse_args()
    desktop_test.paths.bin = arguments.bin
    views = arguments.views.split(",")

    scratch = os.environ["MIRN_GUI_SCRATCH"]
    home = os.path.join(scratch, "home")
    write_profile_file(scratch)
    with open(os.path.join(home, "gross.bin"), "wb") as file:
        file.truncate(FILE_BYTES)
    page = PageSession("bench", {"dialog.open": [home], "dialog.message": [True] * 8})
    try:
        start_service(page, home)
        program = page.program_pid()
        handset = Phone(scratch, page.text(".access-code").replace(" ", ""), "Testhandy")
        for view in ("overview", "transfers"):
            page.navigate(view)
            time.sleep(SETTLE_SECONDS)
            measure(f"idle before any transfer, {view}", page, program, arguments.seconds)
        phone = download(handset, "gross.bin", arguments.rate)
        try:
            wait_for_row(page, "active")
            for view in views:
                page.navigate(view)
                time.sleep(SETTLE_SECONDS)
                measure(f"download at {arguments.rate}B/s, {view}", page, program, arguments.seconds)
        finally:
            # The phone cuts the download off.
            phone.kill()
            phone.wait()
        page.navigate("transfers")
        wait_for_row(page, "cancelled")
        time.sleep(SETTLE_SECONDS)
        measure("after the cut download, transfers", page, program, arguments.seconds)
        held = handset.held_download("gross.bin")
        try:
            wait_for_row(page, "active")
            # Once the pipe and the socket buffers are full nothing moves: only the row's clock ticks.
            time.sleep(2 * SETTLE_SECONDS)
            for view in ("transfers", "overview"):
                page.navigate(view)
                time.sleep(SETTLE_SECONDS)
                measure(f"a held download (only its clock ticks), {view}", page, program, arguments.seconds)
        finally:
            held.close()
    finally:
        page.close()


if __name__ == "__main__":
    main()
