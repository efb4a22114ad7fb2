"""Run inside the phone's namespace: uploads small files one after another on one kept-alive connection with the
session cookie, as the phone page sends them (create, one chunk, complete), each under a name of its own, until
the given number of uploads has completed or the seconds have passed, with an optional pause in seconds after each
upload (a phone whose user picks one file at a time). Prints the number of completed uploads."""

import http.client
import json
import sys
import time

host, cookie, prefix, seconds, wanted = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5])
pause = float(sys.argv[6]) if len(sys.argv) > 6 else 0.0
body = b"mirn upload loop\n"
connection = http.client.HTTPConnection(host, timeout=30)


def request(method, target, payload=None, headers=None):
    """The answer's status, its headers and its body; a busy service (429) is asked again, as the page does."""
    global connection
    while True:
        connection.request(method, target, body=payload, headers=dict(base, **(headers or {})))
        answer = connection.getresponse()
        data = answer.read()
        if answer.getheader("connection", "").lower() == "close":
            connection.close()
            connection = http.client.HTTPConnection(host, timeout=30)
        if answer.status != 429:
            return answer.status, data
        time.sleep(0.01)


base = {"Cookie": cookie, "Origin": f"http://{host}"}
status, data = request("GET", "/api/v1/session")
if status != 200:
    sys.exit(f"session: {status}")
base["x-mirn-csrf"] = json.loads(data)["csrfToken"]

done = 0
deadline = time.monotonic() + seconds
while time.monotonic() < deadline and done < wanted:
    create = json.dumps({"name": f"{prefix}-{done}.txt", "size": len(body), "lastModified": 1, "clientToken": ""})
    status, data = request("POST", "/api/v1/uploads", create, {"Content-Type": "application/json"})
    if status not in (200, 201):
        sys.exit(f"create: {status} {data[:200]!r}")
    target = f"/api/v1/uploads/{json.loads(data)['uploadId']}"
    status, data = request("PATCH", target, body,
                           {"Content-Type": "application/offset+octet-stream", "upload-offset": "0"})
    if status not in (200, 204):
        sys.exit(f"chunk: {status} {data[:200]!r}")
    status, data = request("POST", f"{target}/complete")
    if status not in (200, 201):
        sys.exit(f"complete: {status} {data[:200]!r}")
    done += 1
    if pause:
        time.sleep(pause)
print(done, flush=True)
