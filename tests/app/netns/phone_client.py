#!/usr/bin/env python3
"""The phone side of the namespace tests: speaks to the service as the
phone page does, one action per call, and prints what the test needs.

  phone_client.py BASE login CODE          -> prints the session cookie value, or the status
  phone_client.py BASE session COOKIE      -> prints the status of GET /api/v1/session
  phone_client.py BASE create COOKIE NAME SIZE -> prints the new upload id
  phone_client.py BASE slow-download COOKIE PATH   (reads slowly until killed)
  phone_client.py BASE slow-upload COOKIE ID SIZE  (sends slowly until killed)
"""
import http.client
import json
import sys
import time
import urllib.parse


def connect(base):
    url = urllib.parse.urlsplit(base)
    return http.client.HTTPConnection(url.hostname, url.port, timeout=60)


def origin_headers(base, cookie=None, csrf=None):
    headers = {"Origin": base.rstrip("/"), "Content-Type": "application/json"}
    if cookie:
        headers["Cookie"] = "mirn_session=" + cookie
    if csrf:
        headers["x-mirn-csrf"] = csrf
    return headers


def csrf_of(base, cookie):
    conn = connect(base)
    conn.request("GET", "/api/v1/session", headers={"Cookie": "mirn_session=" + cookie})
    reply = conn.getresponse()
    return json.loads(reply.read())["csrfToken"]


def main(base, action, *args):
    if action == "login":
        conn = connect(base)
        body = json.dumps({"code": args[0], "deviceName": "Telefon"})
        conn.request("POST", "/api/v1/auth", body=body, headers=origin_headers(base))
        reply = conn.getresponse()
        reply.read()
        cookie = reply.getheader("Set-Cookie") or ""
        if reply.status != 204 or not cookie.startswith("mirn_session="):
            print("refused", reply.status)
            return 1
        print(cookie.split(";")[0].split("=", 1)[1])
        return 0
    if action == "session":
        conn = connect(base)
        conn.request("GET", "/api/v1/session", headers={"Cookie": "mirn_session=" + args[0]})
        reply = conn.getresponse()
        reply.read()
        print(reply.status)
        return 0
    if action == "create":
        cookie, name, size = args
        conn = connect(base)
        body = json.dumps({"name": name, "size": int(size), "lastModified": 0})
        conn.request("POST", "/api/v1/uploads", body=body, headers=origin_headers(base, cookie, csrf_of(base, cookie)))
        reply = conn.getresponse()
        answer = reply.read()
        if reply.status not in (200, 201):
            print("refused", reply.status, answer.decode(errors="replace"))
            return 1
        print(json.loads(answer)["uploadId"])
        return 0
    if action == "slow-download":
        cookie, path = args
        conn = connect(base)
        conn.request("GET", "/api/v1/download?path=" + urllib.parse.quote(path),
                     headers={"Cookie": "mirn_session=" + cookie})
        reply = conn.getresponse()
        print(reply.status, flush=True)
        while reply.read(16384):
            time.sleep(0.2)
        return 0
    if action == "slow-upload":
        cookie, upload_id, size = args
        headers = origin_headers(base, cookie, csrf_of(base, cookie))
        headers["Content-Type"] = "application/offset+octet-stream"
        headers["Upload-Offset"] = "0"
        headers["Content-Length"] = size
        conn = connect(base)
        conn.putrequest("PATCH", "/api/v1/uploads/" + upload_id)
        for key, value in headers.items():
            conn.putheader(key, value)
        conn.endheaders()
        print("sending", flush=True)
        for _ in range(int(size) // 4096):
            conn.send(b"\0" * 4096)
            time.sleep(0.2)
        return 0
    print("unknown action", action)
    return 2


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
