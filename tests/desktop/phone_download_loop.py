"""Run inside the phone's namespace: downloads one small file over and over on one kept-alive connection with
the session cookie, for the given number of seconds (or until the optional count of downloads has ended with
200), and prints how many downloads ended with 200."""

import http.client
import sys
import time

host, cookie, path, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
wanted = int(sys.argv[5]) if len(sys.argv) > 5 else None
connection = http.client.HTTPConnection(host, timeout=30)
done = 0
deadline = time.monotonic() + seconds
while time.monotonic() < deadline and (wanted is None or done < wanted):
    connection.request("GET", path, headers={"Cookie": cookie})
    answer = connection.getresponse()
    answer.read()
    if answer.status == 200:
        done += 1
    if answer.getheader("connection", "").lower() == "close":
        connection.close()
        connection = http.client.HTTPConnection(host, timeout=30)
print(done)
