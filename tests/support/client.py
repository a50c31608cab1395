"""Requests to a running program on loopback, made as its pages make them."""

import http.client
import json


class ProgramClient:
    """Speaks HTTP to a program that listens on `port`: the desktop page's control API under
    `desktop_key`, a phone's requests under `token`. A class that starts the program sets
    them once it runs."""

    def __init__(self, port=None, desktop_key=None, token=None):
        self.port = port
        self.desktop_key = desktop_key
        self.token = token

    def request(self, method, target, body=None, headers=None, timeout=30):
        """One request on a new connection; returns (status, headers as a dict with lower-case names, body)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, target, body=body, headers=headers or {})
            response = connection.getresponse()
            data = response.read()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, data
        finally:
            connection.close()

    def get(self, target, **kwargs):
        return self.request("GET", target, **kwargs)

    def control(self, command, method=None, headers=None, **kwargs):
        """A command of the desktop page's control API, made as the window's page makes it:
        "state" with GET, any other with POST, unless `method` says otherwise."""
        method = method or ("GET" if command == "state" else "POST")
        headers = {"Host": f"127.0.0.1:{self.port}", **(headers or {})}
        return self.request(method, f"/a/{self.desktop_key}/{command}", headers=headers, **kwargs)

    def state(self):
        """The desktop page's state, decoded."""
        status, _, body = self.control("state")
        if status != 200:
            raise AssertionError(f"state answered {status}: {body!r}")
        return json.loads(body)

    def upload_request(self, query, body=b"", name="file.bin", method="POST", **kwargs):
        """A request to the phone's upload address with `query`, for a file called `name`
        (None sends no name)."""
        headers = {} if name is None else {"X-Name": name}
        return self.request(method, f"/{self.token}/up?{query}", body=body, headers=headers, **kwargs)

    def chunk(self, upload_id, offset, total, body, name="file.bin", **kwargs):
        """One chunk of an upload, sent as the phone page sends it."""
        return self.upload_request(f"u={upload_id}&o={offset}&t={total}", body, name, **kwargs)

    def raw_chunk(self, upload_id, offset, total, body=b"", name="file.bin", length=None, close=False):
        """A chunk's request as bytes, for a test that sends it itself (pipelined, in part, or
        while it reads the answer): `body` after a head that announces `length` bytes (those of
        `body` unless given) and, with `close`, the end of the connection."""
        length = len(body) if length is None else length
        head = (f"POST /{self.token}/up?u={upload_id}&o={offset}&t={total} HTTP/1.1\r\nHost: x\r\n"
                f"X-Name: {name}\r\nContent-Length: {length}\r\n" + ("Connection: close\r\n" if close else "") + "\r\n")
        return head.encode() + body
