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
    with open(source, "rb", buffering=0) as data:
        offset = 0
        while offset < size:
            chunk = data.read(CHUNK)
            reply = phone.request("PATCH", f"/api/v1/uploads/{upload_id}", chunk,
                                  {"upload-offset": str(offset)})
            reply.read()
            offset = int(reply.getheader("upload-offset"))
    phone.request("POST", f"/api/v1/uploads/{upload_id}/complete").read()
    return time.perf_counter() - begin


def floor(source: str, folder: str, size: int) -> float:
    target = os.path.join(folder, "floor.bin")
    begin = time.perf_counter()
    with open(source, "rb", buffering=0) as data:
        fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        try:
            offset = 0
            while offset < size:
                chunk = data.read(CHUNK)
                os.pwrite(fd, chunk, offset)
                os.fsync(fd)
                offset += len(chunk)
        finally:
            os.close(fd)
    elapsed = time.perf_counter() - begin
    os.unlink(target)
    return elapsed


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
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
        mib = size / (1024 * 1024)
        served, floors = [], []
        try:
            for round_number in range(1, rounds + 1):
                floor_seconds = floor(source, inbox, size)
                upload_seconds = upload(server, source, size, f"round-{round_number}.bin")
                floors.append(mib / floor_seconds)
                served.append(mib / upload_seconds)
                print(f"round {round_number}: mirn {served[-1]:8.1f} MiB/s   floor {floors[-1]:8.1f} MiB/s")
                for entry in os.listdir(inbox):
                    if entry != ".mirn":
                        os.unlink(os.path.join(inbox, entry))
        finally:
            server.stop()
        mirn, fsync_floor = statistics.median(served), statistics.median(floors)
        print(f"median: mirn {mirn:.1f} MiB/s, floor {fsync_floor:.1f} MiB/s, "
              f"ratio {mirn / fsync_floor:.2f} (target >= 0.75)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
