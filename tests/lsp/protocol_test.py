"""Drives rf2-lsp as an editor would: tables of requests and the answers they
must get, the bad inputs among them, and the diagnostics of every source of
the tests and examples against rf2c's own errors.
    protocol_test.py RF2_LSP RF2C SOURCE_DIR"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from lspclient import Client  # noqa: E402

SERVER, RF2C, ROOT = sys.argv[1:4]
del sys.argv[1:4]

URI = "file:///fixture.ref"
FIXTURE = """\
* a comment
  ENTRY GO
  EXTRN PR(print-line), numb
  EMPTY NIL
  SWAP BOX
GO = <PR <Rev 'abc'>> <print-line /NIL/> <BOX 'x'>
Rev s.1 e.2 = <Rev e.2> s.1
    =
"""


def at(line, character):
    return {"line": line, "character": character}


def rng(l1, c1, l2, c2):
    return {"start": at(l1, c1), "end": at(l2, c2)}


def pos_params(line, character, uri=URI, **extra):
    p = {"textDocument": {"uri": uri}, "position": at(line, character)}
    p.update(extra)
    return p


def rf2c_errors(source):
    """rf2c's diagnostics of a source: (line, column, kind, message), in its
    order; kind is error, warning or note."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "f.ref")
        with open(path, "wb") as f:
            f.write(source.encode("utf-8", "surrogateescape"))
        r = subprocess.run([RF2C, path, "-o", os.path.join(d, "f.img")],
                           capture_output=True)
    out = []
    for line in r.stderr.decode("utf-8", "replace").splitlines():
        m = re.match(r".*?f\.ref:(\d+):(\d+): (error|warning|note): (.*?)( \[-W[\w-]+\])?$", line)
        if m:
            out.append((int(m[1]), int(m[2]), m[3], m[4]))
    assert (r.returncode == 0) == (not any(e[2] == "error" for e in out)), r.stderr
    return out


KINDS = {1: "error", 2: "warning", 3: "note"}


def as_errors(diags):
    return [(d["range"]["start"]["line"] + 1, d["range"]["start"]["character"] + 1,
             KINDS.get(d["severity"]), d["message"]) for d in diags]


class Session(unittest.TestCase):
    """One server for a class; each test talks to it in turn."""

    @classmethod
    def setUpClass(cls):
        cls.c = Client(SERVER)
        # UTF-8 positions: the compiler's byte columns compare directly.
        cls.c.initialize(capabilities={"general": {"positionEncodings": ["utf-8"]}},
                         initializationOptions={"debounceMs": 0})
        cls.c.open(URI, FIXTURE)
        assert cls.c.diagnostics(URI) == []

    @classmethod
    def tearDownClass(cls):
        cls.c.request("shutdown")
        cls.c.notify("exit")
        assert cls.c.close() == 0


class Features(Session):
    def test_table(self):
        # (method, params, the result, or a function that checks it)
        hover = lambda text: lambda r: self.assertIn(text, r["contents"]["value"])  # noqa: E731
        table = [
            # go to definition: a call, a label, a directive's name, a variable
            ("definition", pos_params(5, 10), {"uri": URI, "range": rng(6, 0, 6, 3)}),
            ("definition", pos_params(5, 35), {"uri": URI, "range": rng(3, 8, 3, 11)}),
            ("definition", pos_params(1, 9), {"uri": URI, "range": rng(5, 0, 5, 2)}),
            ("definition", pos_params(5, 6), {"uri": URI, "range": rng(2, 8, 2, 10)}),
            ("definition", pos_params(6, 25), {"uri": URI, "range": rng(6, 4, 6, 7)}),
            # a built-in and a library function have no place in the source
            ("definition", pos_params(5, 25), None),
            ("definition", pos_params(0, 3), None),
            # references: the definition and both calls; a variable in its sentence
            ("references", pos_params(6, 1, context={"includeDeclaration": True}),
             [{"uri": URI, "range": rng(5, 10, 5, 13)}, {"uri": URI, "range": rng(6, 0, 6, 3)},
              {"uri": URI, "range": rng(6, 15, 6, 18)}]),
            ("references", pos_params(6, 1, context={"includeDeclaration": False}),
             [{"uri": URI, "range": rng(5, 10, 5, 13)}, {"uri": URI, "range": rng(6, 15, 6, 18)}]),
            ("references", pos_params(6, 9, context={"includeDeclaration": True}),
             [{"uri": URI, "range": rng(6, 8, 6, 11)}, {"uri": URI, "range": rng(6, 19, 6, 22)}]),
            ("references", pos_params(3, 9, context={"includeDeclaration": True}),
             [{"uri": URI, "range": rng(3, 8, 3, 11)}, {"uri": URI, "range": rng(5, 35, 5, 38)}]),
            ("documentHighlight", pos_params(4, 8),
             [{"range": rng(4, 7, 4, 10), "kind": 3}, {"range": rng(5, 42, 5, 45), "kind": 2}]),
            # hover: a function's first sentence and line; the built-in's row of the manual
            ("hover", pos_params(5, 11), hover("Rev s.1 e.2 = <Rev e.2> s.1")),
            ("hover", pos_params(5, 11), hover("function Rev, line 7")),
            ("hover", pos_params(5, 25), hover("prints the bytes of its elements and a line feed")),
            ("hover", pos_params(5, 6), hover("EXTRN, line 3")),
            ("hover", pos_params(5, 6), hover("prints the bytes of its elements")),
            ("hover", pos_params(2, 25), hover("the number; fails when the text is no number")),
            ("hover", pos_params(2, 2), hover("names built-in functions")),
            ("hover", pos_params(4, 8), hover("a SWAP cell")),
            ("hover", pos_params(6, 5), hover("S variable (one symbol)")),
            ("hover", pos_params(0, 2), None),
            # a character past the end of its line stands for the line's end
            ("hover", pos_params(7, 400), None),
            ("prepareRename", pos_params(6, 9), {"range": rng(6, 8, 6, 11), "placeholder": "e.2"}),
            ("rename", pos_params(6, 9, newName="e.rest"),
             {"changes": {URI: [{"range": rng(6, 8, 6, 11), "newText": "e.rest"},
                                {"range": rng(6, 19, 6, 22), "newText": "e.rest"}]}}),
            ("rename", pos_params(6, 1, newName="Reverse"),
             {"changes": {URI: [{"range": rng(5, 10, 5, 13), "newText": "Reverse"},
                                {"range": rng(6, 0, 6, 3), "newText": "Reverse"},
                                {"range": rng(6, 15, 6, 18), "newText": "Reverse"}]}}),
        ]
        for method, params, want in table:
            with self.subTest(method=method, params=params):
                r = self.c.request("textDocument/" + method, params)
                self.assertNotIn("error", r)
                if callable(want):
                    want(r["result"])
                else:
                    self.assertEqual(r["result"], want)

    def test_failing_renames(self):
        table = [
            (pos_params(6, 5, newName="e.x"), "keeps its type"),
            (pos_params(6, 5, newName="s"), "is no variable"),
            (pos_params(6, 1, newName="GO"), "GO is defined in this program already"),
            (pos_params(6, 1, newName="1x"), "is no function name"),
            (pos_params(6, 1, newName="rf2-x"), "belong to the library"),
            (pos_params(5, 25, newName="x"), "print-line is not defined in this program"),
            (pos_params(2, 12, newName="x"), "print-line is a built-in's mnemonic"),
            (pos_params(0, 3, newName="x"), "no function or variable stands here"),
            (pos_params(2, 25, newName="num"), "numb is a library function: it is named as it is"),
        ]
        for params, text in table:
            with self.subTest(params=params):
                r = self.c.request("textDocument/rename", params)
                self.assertEqual(r["error"]["code"], -32803)
                self.assertIn(text, r["error"]["message"])

    def test_a_variable_is_not_renamed_onto_another(self):
        self.c.open("file:///r.ref", "F e.1 e.2 = e.1\n")
        self.c.diagnostics("file:///r.ref")
        for name in ("e.2", "e2", "E2"):
            r = self.c.request("textDocument/rename", pos_params(0, 3, "file:///r.ref", newName=name))
            self.assertIn("has a variable e.2 already", r["error"]["message"])
        r = self.c.request("textDocument/rename", pos_params(0, 3, "file:///r.ref", newName="s.2"))
        self.assertIn("keeps its type", r["error"]["message"])
        # A specifier stays on the occurrence that has it.
        self.c.open("file:///s.ref", "F S(D)1 e.2 = s1 <F e.2>\n")
        self.c.diagnostics("file:///s.ref")
        r = self.c.request("textDocument/rename", pos_params(0, 14, "file:///s.ref", newName="s.digit"))
        self.assertEqual(r["result"]["changes"]["file:///s.ref"], [
            {"range": rng(0, 6, 0, 7), "newText": ".digit"},
            {"range": rng(0, 14, 0, 16), "newText": "s.digit"}])

    def test_symbols(self):
        r = self.c.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})["result"]
        self.assertEqual([(s["name"], s["kind"]) for s in r],
                         [("ENTRY", 3), ("EXTRN", 3), ("EMPTY", 3), ("SWAP", 3), ("GO", 12), ("Rev", 12)])
        self.assertEqual(r[5]["range"], rng(6, 0, 7, 5))
        self.assertEqual([k["name"] for k in r[1]["children"]], ["PR", "numb"])

    def test_completion(self):
        def labels(line, character):
            r = self.c.request("textDocument/completion", pos_params(line, character))["result"]
            return {i["label"] for i in r["items"]}
        inside = labels(6, 14)  # in Rev's first sentence
        for want in ("Rev", "GO", "NIL", "BOX", "PR", "print-line", "long-mul", "prout", "s.1", "e.2"):
            self.assertIn(want, inside)
        self.assertNotIn("ENTRY", inside)
        after_angle = labels(5, 6)  # right after '<'
        self.assertIn("Rev", after_angle)
        self.assertNotIn("s.1", after_angle)
        self.assertIn("EXTRN", labels(7, 2))

    def test_semantic_tokens(self):
        r = self.c.request("textDocument/semanticTokens/full", {"textDocument": {"uri": URI}})
        data = r["result"]["data"]
        toks, line, ch = [], 0, 0
        for k in range(0, len(data), 5):
            dl, dc, length, typ, mods = data[k:k + 5]
            line += dl
            ch = ch + dc if dl == 0 else dc
            toks.append((line, ch, length, typ, mods))
        lines = FIXTURE.split("\n")
        text = lambda t: lines[t[0]][t[1]:t[1] + t[2]]  # noqa: E731
        got = {(text(t), t[3], t[4]) for t in toks}
        for want in [("* a comment", 5, 0), ("ENTRY", 4, 0), ("GO", 0, 1), ("Rev", 0, 1),
                     ("Rev", 0, 0), ("print-line", 0, 2), ("'abc'", 2, 0), ("NIL", 0, 0),
                     ("s.1", 1, 0), ("e.2", 1, 0), ("numb", 0, 3)]:
            self.assertIn(want, got)


class Sync(unittest.TestCase):
    def test_incremental_changes_in_utf16(self):
        c = Client(SERVER)
        c.initialize(initializationOptions={"debounceMs": 0})
        uri = "file:///u.ref"
        # A line with characters beyond ASCII: 'ж' is one UTF-16 unit and
        # two bytes, the emoji two units and four bytes.
        c.open(uri, "GO = 'ж😀' <F>\nF =\n")
        self.assertEqual(c.diagnostics(uri), [])
        # Replace F by X in the call: unknown function X at UTF-16 column 11.
        c.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": 2},
            "contentChanges": [{"range": rng(0, 12, 0, 13), "text": "X"}]})
        d = c.notification("textDocument/publishDiagnostics")["params"]
        self.assertEqual(d["version"], 2)
        self.assertEqual([(x["range"], x["message"]) for x in d["diagnostics"]],
                         [(rng(0, 12, 0, 13), "unknown function X")])
        # A whole new text, then an edit past the last line appends.
        c.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": 3},
            "contentChanges": [{"text": "GO = <F>\n"},
                               {"range": rng(99, 0, 99, 0), "text": "F = 'x'\n"}]})
        self.assertEqual(c.diagnostics(uri), [])
        r = c.request("textDocument/definition", pos_params(0, 6, uri))
        self.assertEqual(r["result"]["range"], rng(1, 0, 1, 1))
        c.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
        self.assertEqual(c.diagnostics(uri), [])
        r = c.request("textDocument/hover", pos_params(0, 6, uri))
        self.assertEqual(r["error"]["code"], -32602)
        c.request("shutdown")
        c.notify("exit")
        self.assertEqual(c.close(), 0)

    def test_diagnostics_wait_until_typing_pauses(self):
        c = Client(SERVER)
        c.initialize(initializationOptions={"debounceMs": 300})
        uri = "file:///t.ref"
        c.open(uri, "GO = \n")
        self.assertEqual(c.diagnostics(uri), [])
        for k, ch in enumerate("<NOPE>"):
            c.notify("textDocument/didChange", {
                "textDocument": {"uri": uri, "version": k + 2},
                "contentChanges": [{"range": rng(0, 5 + k, 0, 5 + k), "text": ch}]})
        first = c.notification("textDocument/publishDiagnostics", timeout=5)["params"]
        self.assertEqual(first["version"], 7)
        self.assertEqual(as_errors(first["diagnostics"]), [(1, 7, "error", "unknown function NOPE")])
        self.assertIsNone(c.notification("textDocument/publishDiagnostics", timeout=0.5))
        c.request("shutdown")
        c.notify("exit")
        self.assertEqual(c.close(), 0)


class BadInput(unittest.TestCase):
    """Bad input gets the protocol's error answer, and the server goes on."""

    def frame(self, body):
        return b"Content-Length: %d\r\n\r\n" % len(body) + body

    def error_of(self, c, raw):
        c.send_raw(raw)
        msg = c.next_message()
        self.assertIsNotNone(msg, raw[:80])
        return msg.get("error", {}).get("code"), msg.get("id")

    def test_table(self):
        c = Client(SERVER)
        # Before initialize, a request is refused; a notification is dropped.
        self.assertEqual(c.request("textDocument/hover", pos_params(0, 0))["error"]["code"], -32002)
        c.notify("textDocument/didOpen", {"textDocument": {"uri": URI, "text": "GO ="}})
        c.initialize()
        c.open(URI, FIXTURE)
        c.diagnostics(URI)
        req = lambda id, method, params: (  # noqa: E731
            b'{"jsonrpc":"2.0","id":%d,"method":"%s","params":%s}' % (id, method.encode(), params))
        table = [
            (b"{not json", (-32700, None)),
            (b'\xff\xfe\x00\x01binary', (-32700, None)),
            (b'{"jsonrpc":"2.0","id":5,"method":"x","params":"\xc3\x28"}', (-32700, None)),
            (b"[1, 2]", (-32600, None)),
            # nested deeper than any message: refused unread (the JSON
            # library would recurse as deep), but not within a string
            (b"[" * 1000000 + b"]" * 1000000, (-32700, None)),
            (b'{"jsonrpc":"2.0","id":4,"method":"x","params":{"a":"' + b"[" * 1000000 + b'"}}',
             (-32601, 4)),
            (b'"a string"', (-32600, None)),
            (b'{"jsonrpc":"2.0","id":7}', (-32600, 7)),
            (b'{"jsonrpc":"2.0","id":8,"method":42}', (-32600, 8)),
            (b'{"jsonrpc":"2.0","id":{"a":1},"method":"shutdown"}', (-32600, None)),
            (req(9, "no/such/method", b"{}"), (-32601, 9)),
            (req(10, "initialize", b'{"capabilities":{}}'), (-32600, 10)),
            (req(11, "textDocument/hover", b'{"textDocument":{"uri":"file:///fixture.ref"}}'), (-32602, 11)),
            (req(12, "textDocument/hover", b'{"textDocument":{"uri":"file:///fixture.ref"},'
                                           b'"position":{"line":8000000000,"character":0}}'), (-32602, 12)),
            (req(13, "textDocument/hover", b'{"textDocument":{"uri":"file:///fixture.ref"},'
                                           b'"position":{"line":-1,"character":0}}'), (-32602, 13)),
            (req(14, "textDocument/hover", b'{"textDocument":{"uri":"file:///fixture.ref"},'
                                           b'"position":{"line":"one","character":0}}'), (-32602, 14)),
            (req(15, "textDocument/definition", b'{"textDocument":{"uri":"file:///other.ref"},'
                                                b'"position":{"line":0,"character":0}}'), (-32602, 15)),
            (req(16, "textDocument/references", b'{"textDocument":7}'), (-32602, 16)),
            (req(17, "textDocument/rename", b'[1]'), (-32602, 17)),
            (req(18, "textDocument/rename", b'{"textDocument":{"uri":"file:///fixture.ref"},'
                                            b'"position":{"line":6,"character":1},"newName":5}'), (-32602, 18)),
        ]
        for body, want in table:
            with self.subTest(body=body):
                self.assertEqual(self.error_of(c, self.frame(body)), want)
        # Broken frames: a header without Content-Length, one with a bad
        # length, and bytes that are no header at all.
        for raw in (b"Content-Type: x\r\n\r\n", b"Content-Length: 12x\r\n\r\n",
                    b"\x00\x01garbage\r\n\r\n", b"X" * 9000):
            with self.subTest(raw=raw[:20]):
                self.assertEqual(self.error_of(c, raw), (-32700, None))
        # Notifications never get an answer, bad or unknown: the next answer
        # is the next request's.
        c.notify("$/setTrace", {"value": "off"})
        c.notify("no/such/notification")
        c.notify("textDocument/didChange", {"textDocument": 3})
        c.notify("textDocument/didOpen", {"textDocument": {"uri": 5}})
        r = c.request("textDocument/hover", pos_params(5, 11))
        self.assertIn("Rev", r["result"]["contents"]["value"])
        # After shutdown only exit is heard.
        self.assertEqual(c.request("shutdown")["result"], None)
        self.assertEqual(c.request("textDocument/hover", pos_params(5, 11))["error"]["code"], -32600)
        self.assertEqual(c.request("shutdown")["error"]["code"], -32600)
        c.notify("exit")
        self.assertEqual(c.close(), 0)

    def test_exit_without_shutdown_and_end_of_input(self):
        c = Client(SERVER)
        c.initialize()
        c.notify("exit")
        self.assertEqual(c.close(), 1)
        c = Client(SERVER)
        c.initialize()
        self.assertEqual(c.close(), 1)  # the input ends with no shutdown

    def test_ten_megabyte_document_and_an_oversized_message(self):
        c = Client(SERVER)
        c.initialize()
        line = "F%06d e.1 = <F%06d e.1> 'some text'\n"
        n = 10 * 1024 * 1024 // len(line % (0, 1))
        text = "GO = <F000000>\n" + "".join(line % (k, k + 1) for k in range(n)) + "F%06d =\n" % n
        self.assertGreaterEqual(len(text), 10 * 1024 * 1024)
        c.open("file:///big.ref", text)
        self.assertEqual(as_errors(c.diagnostics("file:///big.ref", timeout=600)), rf2c_errors(text))
        r = c.request("textDocument/definition", pos_params(n - 1, 16, "file:///big.ref"), timeout=600)
        self.assertEqual(r["result"]["range"]["start"], at(n, 0))
        # A body over the limit is skipped whole and refused; the next
        # message is read as usual.
        big = 64 * 1024 * 1024 + 1
        c.send_raw(b"Content-Length: %d\r\n\r\n" % big)
        chunk = b"x" * (1 << 20)
        for _ in range(big // len(chunk)):
            c.send_raw(chunk)
        c.send_raw(b"x" * (big % len(chunk)))
        msg = c.next_message(timeout=60)
        self.assertEqual(msg["error"]["code"], -32700)
        self.assertEqual(c.request("shutdown")["result"], None)
        c.notify("exit")
        self.assertEqual(c.close(), 0)


def case_sources(path):
    """The sources of a case file of tests/refal, as the case runner makes
    them: the lines of one case, the others left blank."""
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8", "surrogateescape").split("\n")
    starts = [k for k, l in enumerate(lines) if l.startswith("*;; case")]
    if not starts:
        return ["\n".join(lines)]
    out = []
    for i, s in enumerate(starts):
        e = starts[i + 1] if i + 1 < len(starts) else len(lines)
        out.append("\n" * s + "\n".join(lines[s:e]))
    return out


def must_fail_sources():
    """The sources of the compiler tests' table of programs that must fail."""
    with open(os.path.join(ROOT, "tests/unit/compiler_test.cpp")) as f:
        text = f.read()
    table = text[text.index("MustFail table[]"):]
    table = table[:table.index("};")]
    out = []
    for m in re.finditer(r'\{"((?:[^"\\]|\\.)*)",\s*"', table):
        out.append(m[1].encode().decode("unicode_escape"))
    return out


class AgainstTheCompiler(unittest.TestCase):
    """The server's diagnostics are rf2c's errors, the same text at the same
    place, for every source of the tests and examples."""

    def check(self, sources, clean):
        c = Client(SERVER)
        c.initialize(capabilities={"general": {"positionEncodings": ["utf-8"]}})
        for k, (name, src) in enumerate(sources):
            with self.subTest(source=name):
                uri = "file:///s%d.ref" % k
                c.open(uri, src.encode("utf-8", "surrogateescape").decode("utf-8", "replace"))
                got = as_errors(c.diagnostics(uri))
                want = rf2c_errors(src)
                self.assertEqual(got, want)
                if clean:
                    self.assertEqual(got, [])
                else:
                    self.assertEqual(got[0][2], "error")
        c.request("shutdown")
        c.notify("exit")
        self.assertEqual(c.close(), 0)

    def test_examples_and_test_sources_have_no_diagnostics(self):
        sources = []
        for path in sorted(glob.glob(os.path.join(ROOT, "examples/*.ref")) +
                           glob.glob(os.path.join(ROOT, "tests/refal/*.ref"))):
            for k, src in enumerate(case_sources(path)):
                sources.append(("%s#%d" % (os.path.relpath(path, ROOT), k), src))
        self.assertGreater(len(sources), 20)
        self.check(sources, clean=True)

    def test_must_fail_sources_give_the_compilers_errors(self):
        sources = must_fail_sources()
        self.assertGreater(len(sources), 50)
        self.check([(s, s) for s in sources], clean=False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
