#!/usr/bin/env python3
"""Memory of chunks held open: 8 phones, each from its own loopback address,
send a chunk's header and all but the last bytes of its 8 MiB body, then
stop sending. Prints the service's resident memory (VmRSS) at the start,
while the chunks are held, and after their connections have closed; with
--allocator also what glibc's allocator keeps free after the close
(malloc_info through gdb) and the memory after a malloc_trim(0), which
tells memory the service still holds from memory the allocator kept.

Usage: held_chunks_memory.py <path to mirn_test_server> [chunked|length] [--allocator]
The figures mean something only beside the load average, which it prints.
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_bench import CHUNK, Server, Upload, memory_mib  # noqa: E402

PHONES = 8
HELD_BACK = 16  # bytes of each body that are never sent
PIECE = 1024 * 1024


def chunk_head(upload: Upload, framing: str) -> bytes:
    headers = dict(upload.phone.headers, **{"upload-offset": "0"})
    if framing == "chunked":
        headers["Transfer-Encoding"] = "chunked"
    else:
        headers["Content-Length"] = str(CHUNK)
    lines = [f"PATCH {upload.target} HTTP/1.1"] + [f"{name}: {value}" for name, value in headers.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def body_but_its_end(framing: str) -> bytes:
    sent = b"\x5a" * (CHUNK - HELD_BACK)
    if framing != "chunked":
        return sent
    pieces = [sent[at:at + PIECE] for at in range(0, len(sent), PIECE)]
    return b"".join(f"{len(piece):x}\r\n".encode() + piece + b"\r\n" for piece in pieces)


def allocator_report(pid: int, work: str) -> str:
    """Free bytes glibc keeps (all arenas), then the memory after a trim."""
    report = os.environ.get("MIRN_BENCH_MALLOC_INFO", os.path.join(work, "malloc_info.xml"))
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx",
                    "-ex", f'call (int)malloc_info(0, (void*)fopen("{report}", "w"))',
                    "-ex", "call (int)fflush(0)"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as xml:
        text = xml.read()
    total = re.search(r"</heap>\s*<total type=\"fast\" count=\"\d+\" size=\"(\d+)\"/>\s*"
                      r"<total type=\"rest\" count=\"\d+\" size=\"(\d+)\"/>", text)
    free_mib = (int(total.group(1)) + int(total.group(2))) / 2**20 if total else float("nan")
    tail = text[text.rfind("</heap>"):]
    current = sum(int(size) for size in re.findall(r"<system type=\"current\" size=\"(\d+)\"/>", tail))
    trim = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "call (int)malloc_trim(0)"],
                          check=True, capture_output=True, text=True)
    if "$1 = " not in trim.stdout:
        raise SystemExit(f"malloc_trim through gdb failed: {trim.stdout[-300:]} {trim.stderr[-300:]}")
    time.sleep(0.5)
    return (f"allocator: {free_mib:.1f} MiB free in its arenas of {current / 2**20:.1f} MiB; "
            f"after malloc_trim(0): {memory_mib(pid, 'VmRSS'):.1f} MiB")


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    framing = sys.argv[2] if len(sys.argv) > 2 and not sys.argv[2].startswith("--") else "chunked"
    with tempfile.TemporaryDirectory(prefix="mirn-held-") as work:
        inbox = os.path.join(work, "inbox")
        os.mkdir(inbox)
        server = Server(sys.argv[1], work, inbox)
        pid = server.process.pid
        try:
            sources = [f"127.0.0.{10 + index}" for index in range(PHONES)]
            uploads = [Upload(server, 2 * CHUNK, f"held{index}.bin", source) for index, source in enumerate(sources)]
            time.sleep(1)
            start = memory_mib(pid, "VmRSS")
            body = body_but_its_end(framing)
            host, port = server.authority.split(":")
            held = []
            for upload, source in zip(uploads, sources):
                connection = socket.create_connection((host, int(port)), source_address=(source, 0))
                connection.sendall(chunk_head(upload, framing) + body)
                held.append(connection)
            time.sleep(3)
            holding = memory_mib(pid, "VmRSS")
            for connection in held:
                connection.close()
            time.sleep(3)
            after = memory_mib(pid, "VmRSS")
            print(f"{framing}: start {start:.1f} MiB, 8 chunks held {holding:.1f} MiB, after the close {after:.1f} MiB"
                  f" (load {os.getloadavg()[0]:.2f})")
            if "--allocator" in sys.argv:
                print(allocator_report(pid, work))
        finally:
            server.stop()


if __name__ == "__main__":
    main()
