"""A small Language Server Protocol client for the tests: starts rf2-lsp,
frames the messages, and collects its answers and notifications."""
import json
import os
import select
import subprocess
import time


class Client:
    def __init__(self, server, args=()):
        self.proc = subprocess.Popen([server, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buf = bytearray()
        self.next_id = 1
        self.notes = []

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, msg):
        body = json.dumps(msg).encode()
        self.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def _read_message(self, timeout):
        end = time.monotonic() + timeout
        while True:
            head = self.buf.find(b"\r\n\r\n", 0, 4096)
            if head >= 0:
                length = None
                for line in bytes(self.buf[:head]).split(b"\r\n"):
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                assert length is not None, self.buf[:head]
                if len(self.buf) >= head + 4 + length:
                    body = bytes(self.buf[head + 4:head + 4 + length])
                    del self.buf[:head + 4 + length]
                    return json.loads(body)
            left = end - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.proc.stdout], [], [], left)
            if not r:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                return None
            self.buf += chunk

    def response(self, id, timeout=10):
        """The answer to request `id`; notifications met on the way are kept."""
        while True:
            msg = self._read_message(timeout)
            assert msg is not None, "no answer to request %r" % (id,)
            if "method" in msg:
                self.notes.append(msg)
            elif msg.get("id") == id:
                return msg
            else:
                raise AssertionError("unexpected answer %r" % msg)

    def next_message(self, timeout=10):
        return self._read_message(timeout)

    def request(self, method, params=None, timeout=10):
        id = self.next_id
        self.next_id += 1
        msg = {"jsonrpc": "2.0", "id": id, "method": method}
        if params is not None:
            msg["params"] = params
        self.send(msg)
        return self.response(id, timeout)

    def notify(self, method, params=None):
        msg = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            msg["params"] = params
        self.send(msg)

    def notification(self, method, timeout=10, pred=lambda p: True):
        """The next notification `method` whose params satisfy `pred`."""
        for k, n in enumerate(self.notes):
            if n["method"] == method and pred(n.get("params")):
                del self.notes[k]
                return n
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            msg = self._read_message(end - time.monotonic())
            if msg is None:
                break
            if msg.get("method") == method and pred(msg.get("params")):
                return msg
            self.notes.append(msg)
        return None

    def initialize(self, **extra):
        params = {"processId": None, "rootUri": None, "capabilities": {}}
        params.update(extra)
        r = self.request("initialize", params)
        self.notify("initialized", {})
        return r

    def open(self, uri, text, version=1):
        self.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri, "languageId": "refal2", "version": version, "text": text}})

    def diagnostics(self, uri, timeout=10):
        n = self.notification("textDocument/publishDiagnostics", timeout,
                              lambda p: p["uri"] == uri)
        assert n is not None, "no diagnostics for " + uri
        return n["params"]["diagnostics"]

    def close(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            return self.proc.wait(10)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()
