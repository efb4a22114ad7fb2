"""Run inside the phone's namespace: starts the download of the given path the given number of times, one after
another, each on a connection of its own with the session cookie; reads the given number of bytes of each as fast
as they come, then closes with bytes still unread, which resets the connection, as a phone's browser does when
its user cancels. Prints how many downloads were read that far."""

import socket
import sys

host, port = sys.argv[1].rsplit(":", 1)
cookie, path, wanted, count = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
done = 0
for _ in range(count):
    try:
        connection = socket.create_connection((host, int(port)), timeout=30)
    except OSError:
        break
    received = 0
    with connection:
        try:
            connection.sendall(f"GET {path} HTTP/1.1\r\nHost: {sys.argv[1]}\r\nCookie: {cookie}\r\n\r\n".encode())
            while received < wanted:
                piece = connection.recv(1 << 16)
                if not piece:
                    break
                received += len(piece)
        except OSError:
            pass
    if received < wanted:
        break
    done += 1
print(done)
