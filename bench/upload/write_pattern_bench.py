#!/usr/bin/env python3
"""Disk side of an upload, without the network: 1 GiB written into one file
in a folder of the disk to be measured, in the two ways that matter here,
passes alternating.

- floor: one write of 8 MiB and an fsync, as upload_bench.py's floor;
- pieces: 8 writes of 1 MiB, the write-back of each started at once
  (sync_file_range with SYNC_FILE_RANGE_WRITE), one fdatasync per 8 MiB,
  as the service writes a chunk while it arrives.

Usage: write_pattern_bench.py [folder] [passes]   (default /tmp, 3)
"""

import ctypes
import os
import statistics
import sys
import time

CHUNK = 8 << 20
PIECE = 1 << 20
CHUNKS = 128
SYNC_FILE_RANGE_WRITE = 2

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.sync_file_range.argtypes = [ctypes.c_int, ctypes.c_longlong, ctypes.c_longlong, ctypes.c_uint]


def floor(fd, data, offset):
    os.pwrite(fd, data, offset)
    os.fsync(fd)


def pieces(fd, data, offset):
    view = memoryview(data)
    for start in range(0, CHUNK, PIECE):
        os.pwrite(fd, view[start:start + PIECE], offset + start)
        libc.sync_file_range(fd, offset + start, PIECE, SYNC_FILE_RANGE_WRITE)
    os.fdatasync(fd)


def one_pass(folder, write, data):
    path = os.path.join(folder, "write-pattern.bin")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        begin = time.perf_counter()
        for index in range(CHUNKS):
            write(fd, data, index * CHUNK)
        seconds = time.perf_counter() - begin
    finally:
        os.close(fd)
        os.unlink(path)
    return CHUNKS * CHUNK / (1 << 20) / seconds


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/tmp"
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    print(f"Load average (1 min): {os.getloadavg()[0]:.2f}")
    data = os.urandom(CHUNK)
    figures = {"floor": [], "pieces": []}
    for _ in range(passes):
        figures["floor"].append(one_pass(folder, floor, data))
        figures["pieces"].append(one_pass(folder, pieces, data))
    for name, values in figures.items():
        rounds = ", ".join(f"{value:.0f}" for value in values)
        print(f"{name}: median {statistics.median(values):.0f} MiB/s ({rounds})")
    print(f"load average at the end: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
