#!/usr/bin/env python3
"""Upload benchmark: a file sent in 8 MiB chunks, one after the other as the
phone page sends them, to mirn_test_server on loopback, against the floor of
this protocol on this disk: the same bytes written into the same folder with
an fsync after every 8 MiB.

Usage: upload_bench.py <path to mirn_test_server> [rounds]
MIRN_BENCH_FILE_MIB sets the file size (default 1024), MIRN_BENCH_DIR the
folder that holds the inbox (default: a fresh folder under /tmp).
"""

import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CHUNK = 8 * 1024 * 1024


def settings_json(inbox: str) -> str:
    profile = "00000000-0000-4000-8000-000000000001"
    return json.dumps({
        "version": 4,
        "profiles": [{
            "id": profile, "name": "Standard",
            "downloadShare": {"enabled": False, "path": ""},
            "uploadShare": {"enabled": True, "path": inbox},
            "overrides": {"network": None, "port": None, "limits": None},
        }],
        "activeProfileId": profile,
    })


class Server:
    def __init__(self, binary: str, work: str, inbox: str):
        settings = os.path.join(work, "settings.json")
        with open(settings, "w") as out:
            out.write(settings_json(inbox))
        self.process = subprocess.Popen(
            [binary, "--settings", settings, "--address", "127.0.0.1/8", "--port", "0"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        start = json.loads(self.process.stdout.readline())
        if "url" not in start:
            raise SystemExit(f"mirn_test_server did not start: {start}")
        self.authority = start["url"].removeprefix("http://").rstrip("/")
        self.code = start["accessCode"]
        # Every event is a line on standard output: read them all, or the
        # server blocks once the pipe is full.
        self.drain = threading.Thread(target=self.process.stdout.read, daemon=True)
        self.drain.start()

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


class Phone:
    """One kept-alive connection with a session, as the phone page holds it."""

    def __init__(self, server: Server):
        self.server = server
        host, port = server.authority.split(":")
        self.connection = http.client.HTTPConnection(host, int(port), timeout=120)
        self.headers = {"Host": server.authority, "Origin": f"http://{server.authority}"}
        reply = self.request("POST", "/api/v1/auth", json.dumps({"code": server.code}),
                             {"Content-Type": "application/json"}, expect=204)
        cookie = reply.getheader("set-cookie").split(";")[0]
        self.headers["Cookie"] = cookie
        session = json.loads(self.request("GET", "/api/v1/session").read())
        self.headers["x-mirn-csrf"] = session["csrfToken"]

    def request(self, method, target, body=None, extra=None, expect=200):
        headers = dict(self.headers, **(extra or {}))
        self.connection.request(method, target, body=body, headers=headers)
        reply = self.connection.getresponse()
        if reply.status != expect:
            raise SystemExit(f"{method} {target}: {reply.status} {reply.read()[:200]!r}")
        if reply.getheader("connection", "").lower() == "close":
            self.connection.close()
        return reply


def upload(server: Server, source: str, size: int, name: str) -> float:
    phone = Phone(server)
    create = {"name": name, "size": size, "lastModified": 1, "clientToken": ""}
    status = json.loads(phone.request("POST", "/api/v1/uploads", json.dumps(create),
                                      {"Content-Type": "application/json"}).read())
    upload_id = status["uploadId"]
    begin = time.perf_counter()
    offset = 0
    for chunk in chunks(source):
        reply = phone.request("PATCH", f"/api/v1/uploads/{upload_id}", chunk,
                              {"upload-offset": str(offset)})
        reply.read()
        offset = int(reply.getheader("upload-offset"))
    phone.request("POST", f"/api/v1/uploads/{upload_id}/complete").read()
    elapsed = time.perf_counter() - begin
    # A session per round; an address may hold only a few at once.
    phone.request("POST", "/api/v1/logout", expect=204).read()
    return elapsed


def chunks(source: str):
    """The file's 8 MiB pieces, read into one reused buffer: both sides of
    the comparison read the file the same way, without allocating and
    faulting in 8 MiB of fresh memory per piece."""
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    with open(source, "rb", buffering=0) as data:
        while length := data.readinto(buffer):
            yield view[:length]


def floor(source: str, folder: str) -> float:
    target = os.path.join(folder, "floor.bin")
    begin = time.perf_counter()
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        offset = 0
        for chunk in chunks(source):
            os.pwrite(fd, chunk, offset)
            os.fsync(fd)
            offset += len(chunk)
    finally:
        os.close(fd)
    elapsed = time.perf_counter() - begin
    os.unlink(target)
    return elapsed


def clear_inbox(inbox: str):
    for entry in os.listdir(inbox):
        if entry != ".mirn":
            os.unlink(os.path.join(inbox, entry))


def measure(server: Server, source: str, inbox: str, size: int, rounds: int):
    """Throughputs in MiB/s of both, round by round. Every pass, timed or
    not, starts right after the one before deleted its file, so both write
    into a page cache in the same state; an untimed pass of each warms it.
    Alternating which goes first spreads the disk's drift over both."""
    def floor_pass():
        return floor(source, inbox)

    def upload_pass(name):
        seconds = upload(server, source, size, name)
        clear_inbox(inbox)
        return seconds

    floor_pass()
    upload_pass("warm-up.bin")
    mib = size / (1024 * 1024)
    served, floors = [], []
    for round_number in range(1, rounds + 1):
        name = f"round-{round_number}.bin"
        if round_number % 2:
            floor_seconds, upload_seconds = floor_pass(), upload_pass(name)
        else:
            upload_seconds, floor_seconds = upload_pass(name), floor_pass()
        floors.append(mib / floor_seconds)
        served.append(mib / upload_seconds)
        print(f"round {round_number}: mirn {served[-1]:8.1f} MiB/s   floor {floors[-1]:8.1f} MiB/s")
    return served, floors


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    size = int(os.environ.get("MIRN_BENCH_FILE_MIB", "1024")) * 1024 * 1024
    work = tempfile.mkdtemp(prefix="mirn-upload-bench-", dir=os.environ.get("MIRN_BENCH_DIR"))
    inbox = os.path.join(work, "inbox")
    os.mkdir(inbox)
    try:
        source = os.path.join(work, "source.bin")
        print(f"Preparing a {size // (1024 * 1024)} MiB file ...")
        with open(source, "wb") as out:
            remaining = size
            while remaining:
                piece = os.urandom(min(remaining, CHUNK))
                out.write(piece)
                remaining -= len(piece)
        server = Server(binary, work, inbox)
        try:
            served, floors = measure(server, source, inbox, size, rounds)
        finally:
            server.stop()
        mirn, fsync_floor = statistics.median(served), statistics.median(floors)
        print(f"median: mirn {mirn:.1f} MiB/s, floor {fsync_floor:.1f} MiB/s, "
              f"ratio {mirn / fsync_floor:.2f} (target >= 0.75)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
