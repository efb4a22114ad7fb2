#!/usr/bin/env python3
"""Upload benchmark: a file sent in 8 MiB chunks, one after the other as the
phone page sends them, to mirn_test_server on loopback, against the floor of
this protocol on this disk: the same bytes written into the same folder with
an fsync after every 8 MiB.

Then, on a fresh server, 8 uploads from 8 phones at once, and the service's
peak resident memory while they run.

Usage: upload_bench.py <path to mirn_test_server> [rounds]
MIRN_BENCH_FILE_MIB sets the file size (default 1024), MIRN_BENCH_DIR the
folder that holds the inbox (default: a fresh folder under /tmp).
MIRN_BENCH_ORDER=sequential runs the floor and the upload one after the
other instead of interleaving them piece by piece.
MIRN_BENCH_PARALLEL_MIB sets the size of each of the parallel uploads
(default 128; 0 leaves that part out).
The figures judge the target only on an idle machine: with a load average
of 1 or more it refuses to run unless MIRN_BENCH_ANY_LOAD=1 is set, and it
prints the load beside the ratio.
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

    def __init__(self, server: Server, source_address: str = ""):
        self.server = server
        host, port = server.authority.split(":")
        self.connection = http.client.HTTPConnection(host, int(port), timeout=120,
                                                     source_address=(source_address, 0) if source_address else None)
        self.headers = {"Host": server.authority, "Origin": f"http://{server.authority}"}
        reply = self.request("POST", "/api/v1/auth", json.dumps({"code": server.code}),
                             {"Content-Type": "application/json"}, expect=204)
        cookie = reply.getheader("set-cookie").split(";")[0]
        self.headers["Cookie"] = cookie
        session = json.loads(self.request("GET", "/api/v1/session").read())
        self.headers["x-mirn-csrf"] = session["csrfToken"]

    def request(self, method, target, body=None, extra=None, expect=200, busy_retries=0):
        headers = dict(self.headers, **(extra or {}))
        self.connection.request(method, target, body=body, headers=headers)
        reply = self.connection.getresponse()
        # A busy service answers 429 at once; the phone page tries again.
        while reply.status == 429 and busy_retries > 0:
            reply.read()
            busy_retries -= 1
            time.sleep(0.005)
            self.connection.request(method, target, body=body, headers=headers)
            reply = self.connection.getresponse()
        if reply.status != expect:
            raise SystemExit(f"{method} {target}: {reply.status} {reply.read()[:200]!r}")
        if reply.getheader("connection", "").lower() == "close":
            self.connection.close()
        return reply


class Upload:
    """One upload as the phone page sends it: a create, then each chunk only
    after the reply to the one before, then the completion and a logout."""

    def __init__(self, server: Server, size: int, name: str, source_address: str = "", busy_retries: int = 0):
        self.phone = Phone(server, source_address)
        self.busy_retries = busy_retries
        create = {"name": name, "size": size, "lastModified": 1, "clientToken": ""}
        status = json.loads(self.phone.request("POST", "/api/v1/uploads", json.dumps(create),
                                               {"Content-Type": "application/json"}).read())
        self.target = f"/api/v1/uploads/{status['uploadId']}"
        self.offset = 0

    def send(self, chunk):
        reply = self.phone.request("PATCH", self.target, chunk, {"upload-offset": str(self.offset)},
                                   busy_retries=self.busy_retries)
        reply.read()
        self.offset = int(reply.getheader("upload-offset"))

    def complete(self):
        self.phone.request("POST", f"{self.target}/complete", busy_retries=self.busy_retries).read()

    def log_out(self):
        # A session per pass; an address may hold only a few at once.
        self.phone.request("POST", "/api/v1/logout", expect=204).read()


class Floor:
    """The same bytes written into the same folder, an fsync after each piece."""

    def __init__(self, folder: str):
        self.path = os.path.join(folder, "floor.bin")
        self.fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        self.offset = 0

    def write(self, chunk):
        os.pwrite(self.fd, chunk, self.offset)
        os.fsync(self.fd)
        self.offset += len(chunk)

    def remove(self):
        os.close(self.fd)
        os.unlink(self.path)


def pieces(source: str):
    """The file's 8 MiB pieces with the seconds each took to read, read into
    one reused buffer: both sides read the file the same way, without
    allocating and faulting in 8 MiB of fresh memory per piece."""
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    with open(source, "rb", buffering=0) as data:
        while True:
            begin = time.perf_counter()
            length = data.readinto(buffer)
            if not length:
                return
            yield view[:length], time.perf_counter() - begin


def timed(step, *arguments) -> float:
    begin = time.perf_counter()
    step(*arguments)
    return time.perf_counter() - begin


def clear_inbox(inbox: str):
    for entry in os.listdir(inbox):
        if entry != ".mirn":
            os.unlink(os.path.join(inbox, entry))


def interleaved_pass(server: Server, source: str, inbox: str, size: int, name: str):
    """Seconds of the floor and of the upload, piece by piece in turn: each
    piece is read once, then written by one side and sent by the other, in
    alternating order. Each side's time counts the read and its own step,
    so both meet the page cache and the disk in the same state."""
    upload, floor = Upload(server, size, name), Floor(inbox)
    floor_seconds = upload_seconds = 0.0
    for index, (piece, read_seconds) in enumerate(pieces(source)):
        if index % 2:
            upload_seconds += timed(upload.send, piece)
            floor_seconds += timed(floor.write, piece)
        else:
            floor_seconds += timed(floor.write, piece)
            upload_seconds += timed(upload.send, piece)
        floor_seconds += read_seconds
        upload_seconds += read_seconds
    upload_seconds += timed(upload.complete)
    upload.log_out()
    floor.remove()
    clear_inbox(inbox)
    return floor_seconds, upload_seconds


def sequential_pass(server: Server, source: str, inbox: str, size: int, name: str):
    """Seconds of the floor and of the upload, one after the other."""
    floor = Floor(inbox)
    begin = time.perf_counter()
    for piece, _ in pieces(source):
        floor.write(piece)
    floor_seconds = time.perf_counter() - begin
    floor.remove()
    upload = Upload(server, size, name)
    begin = time.perf_counter()
    for piece, _ in pieces(source):
        upload.send(piece)
    upload.complete()
    upload_seconds = time.perf_counter() - begin
    upload.log_out()
    clear_inbox(inbox)
    return floor_seconds, upload_seconds


def measure(server: Server, source: str, inbox: str, size: int, rounds: int, one_pass):
    """Throughputs in MiB/s of both, round by round, after an untimed pass."""
    one_pass(server, source, inbox, size, "warm-up.bin")
    mib = size / (1024 * 1024)
    served, floors = [], []
    for round_number in range(1, rounds + 1):
        floor_seconds, upload_seconds = one_pass(server, source, inbox, size, f"round-{round_number}.bin")
        floors.append(mib / floor_seconds)
        served.append(mib / upload_seconds)
        print(f"round {round_number}: mirn {served[-1]:8.1f} MiB/s   floor {floors[-1]:8.1f} MiB/s")
    return served, floors


def memory_mib(pid: int, field: str) -> float:
    """A memory figure of /proc/<pid>/status (VmRSS, VmHWM) in MiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise SystemExit(f"no {field} for process {pid}")


def parallel_peak(binary: str, work: str, inbox: str, source: str, size: int, uploads: int = 8):
    """The service's resident memory at the start and at its peak while
    `uploads` phones, each from its own address, upload the first `size`
    bytes of the file at once, chunk after chunk."""
    server = Server(binary, work, inbox)
    try:
        at_start = memory_mib(server.process.pid, "VmRSS")
        start = threading.Barrier(uploads)
        failures = []

        def one_upload(index: int):
            try:
                upload = Upload(server, size, f"parallel-{index}.bin", f"127.0.0.{index + 2}", busy_retries=100000)
                start.wait()
                sent = 0
                for piece, _ in pieces(source):
                    if sent >= size:
                        break
                    upload.send(piece[:size - sent])
                    sent += min(len(piece), size - sent)
                upload.complete()
                upload.log_out()
            except BaseException as failure:  # SystemExit from a refused request included
                failures.append(f"upload {index}: {failure}")
                start.abort()

        threads = [threading.Thread(target=one_upload, args=(index,)) for index in range(uploads)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if failures:
            raise SystemExit("; ".join(failures))
        peak = memory_mib(server.process.pid, "VmHWM")
    finally:
        server.stop()
    clear_inbox(inbox)
    return at_start, peak


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    size = int(os.environ.get("MIRN_BENCH_FILE_MIB", "1024")) * 1024 * 1024
    order = os.environ.get("MIRN_BENCH_ORDER", "interleaved")
    one_pass = {"interleaved": interleaved_pass, "sequential": sequential_pass}.get(order)
    if one_pass is None:
        raise SystemExit(f"MIRN_BENCH_ORDER must be interleaved or sequential, not {order!r}")
    load_at_start = os.getloadavg()[0]
    print(f"Load average (1 min): {load_at_start:.2f}")
    if load_at_start >= 1 and not os.environ.get("MIRN_BENCH_ANY_LOAD"):
        raise SystemExit("The machine is not idle (load 1 or more); set MIRN_BENCH_ANY_LOAD=1 to measure anyway.")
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
            served, floors = measure(server, source, inbox, size, rounds, one_pass)
        finally:
            server.stop()
        mirn, fsync_floor = statistics.median(served), statistics.median(floors)
        load = os.getloadavg()[0]
        print(f"median ({order}): mirn {mirn:.1f} MiB/s, floor {fsync_floor:.1f} MiB/s, "
              f"ratio {mirn / fsync_floor:.2f} (target >= 0.9), "
              f"load average {load_at_start:.2f} at the start, {load:.2f} now")
        if max(load_at_start, load) >= 1:
            print("the machine was not idle (load 1 or more): these figures do not judge the target")
        parallel = min(size, int(os.environ.get("MIRN_BENCH_PARALLEL_MIB", "128")) * 1024 * 1024)
        if parallel:
            at_start, peak = parallel_peak(binary, work, inbox, source, parallel)
            print(f"8 parallel uploads of {parallel // (1024 * 1024)} MiB: service peak RSS {peak:.1f} MiB "
                  f"({at_start:.1f} MiB at start, {peak - at_start:.1f} MiB more)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
