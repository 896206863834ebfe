#!/usr/bin/env python3
"""The HTML profile of rf2 opened in headless Chromium: the table holds the
numbers of the run, and the chart's bars are drawn with lengths in the
proportion of the shares.

    profile_page_test.py RF2 RF2ASM

Exits 77 (skipped) when Chromium is not installed.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# The program of tests/cases/cli/options.r2s, whose profile is counted by
# hand there: 9 steps, 55 instructions.
PROGRAM = """
.func GO
  call PRINT
  y "go"
  dot
  call LOOP
  Y 3
  dot
  end
.func LOOP
  L more
  A 0
  B
  Y 0
  end
more:
  E
  B
  call LOOP
  call SUB1
  X 3
  dot
  dot
  end
.stub PRINT print-line
.stub SUB1 sub1
"""
# function, steps, instructions, share, resumed, built-in calls
ROWS = [
    ("LOOP", 4, 39, "70.9%", 3, 0),
    ("GO", 1, 8, "14.5%", 0, 0),
    ("SUB1", 3, 6, "10.9%", 0, 3),
    ("PRINT", 1, 2, "3.6%", 0, 1),
]
BAR = (0x2A, 0x6F, 0xDB)  # rect.bar's fill
BAR_WIDTH = 500           # the chart's width: the busiest function's bar

# A Refal-2 source run with its source map: rows by FILE:LINE, sentences
# under them (in the page, though closed), the library helpers folded in.
SOURCE = """GO       = <print-line <Rev 'abc'>> <print-line <numb '42'>>
Rev      s1 e2 = <Rev e2> s1
         = 
"""

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium_command(chromium, profile_dir):
    cmd = [chromium, "--headless", "--disable-gpu", "--no-first-run",
           "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--user-data-dir=" + profile_dir,
           "--force-device-scale-factor=1", "--hide-scrollbars"]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")  # Chromium refuses to run as root otherwise
    return cmd


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG, as rows of (r, g, b)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert depth == 8 and color in (2, 6), "unexpected PNG format"
    bpp = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return rows


def bars(rows):
    """The bars of the chart: for each run of rows holding bar pixels, the
    width of the bar in pixels, top to bottom."""
    found, current = [], None
    for row in rows:
        xs = [x for x, p in enumerate(row) if all(abs(p[i] - BAR[i]) <= 8 for i in range(3))]
        if xs:
            width = xs[-1] - xs[0] + 1
            current = width if current is None else max(current, width)
        elif current is not None:
            found.append(current)
            current = None
    if current is not None:
        found.append(current)
    return found


def main():
    rf2, rf2asm = sys.argv[1], sys.argv[2]
    chromium = find_chromium()
    if not chromium:
        print("SKIPPED: chromium is not installed (Debian: apt-get install chromium); "
              "the HTML profile was not rendered")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        src, img, page = (os.path.join(tmp, n) for n in ("p.r2s", "p.img", "prof.html"))
        open(src, "w").write(PROGRAM)
        subprocess.run([rf2asm, src, "-o", img], check=True)
        run = subprocess.run([rf2, "--profile=" + page, img], capture_output=True, cwd=tmp)
        check(run.returncode == 0 and run.stdout == b"go\n" and run.stderr == b"",
              "rf2 --profile=prof.html ran as usual: %r" % (run,))
        profile_dir = os.path.join(tmp, "chromium-profile")
        cmd = chromium_command(chromium, profile_dir)
        dom = subprocess.run(cmd + ["--dump-dom", "file://" + page], capture_output=True,
                             text=True, timeout=120).stdout
        # The table as the browser built it.
        cells = re.findall(r"<tr class=\"function[^\"]*\" data-row=\"[0-9]+\"><td class=\"name\">([^<]*)</td>((?:<td class=\"n\">[^<]*</td>)+)</tr>", dom)
        table = [(name,) + tuple(re.findall(r"<td class=\"n\">([^<]*)</td>", nums)) for name, nums in cells]
        want = [tuple(str(v) for v in row) for row in ROWS]
        check(table == want, "table rows %r, expected %r" % (table, want))
        check('<span id="steps">9</span>' in dom and '<span id="instructions">55</span>' in dom,
              "the summary gives 9 steps and 55 instructions")
        check(re.search(r'<span id="time">[0-9.]+</span> s, peak list memory '
                        r'<span id="memory">1024</span> elements', dom) is not None,
              "the summary gives the time and the peak memory")
        check("<title>rf2 profile of " in dom and "p.img</title>" in dom,
              "the page names the program")
        check(0 <= dom.find('id="chart"') < dom.find('id="profile"'),
              "the chart comes before the table")
        check(dom.count('class="bar"') == len(ROWS), "one bar a function")
        shot = os.path.join(tmp, "shot.png")
        subprocess.run(cmd + ["--screenshot=" + shot, "--window-size=900,700", "file://" + page],
                       capture_output=True, timeout=120)
        check(os.path.exists(shot), "chromium wrote a screenshot")
        if os.path.exists(shot):
            widths = bars(read_png(shot))
            print("bar widths in the screenshot:", widths)
            check(len(widths) == len(ROWS), "%d bars drawn, expected %d" % (len(widths), len(ROWS)))
            for w, row in zip(widths, ROWS):
                expected = BAR_WIDTH * row[2] / ROWS[0][2]
                check(abs(w - expected) <= 2,
                      "bar of %s is %d pixels, expected %.1f" % (row[0], w, expected))
            keep = os.environ.get("RF2_PROFILE_SHOT")
            if keep:
                shutil.copy(shot, keep)
        # The page of a source run, from its DOM.
        ref, page2 = os.path.join(tmp, "s.ref"), os.path.join(tmp, "s.html")
        open(ref, "w").write(SOURCE)
        run = subprocess.run([rf2, "--profile=" + page2, "s.ref"], capture_output=True, cwd=tmp)
        check(run.returncode == 0 and run.stdout == b"cba\n*\n", "rf2 ran s.ref: %r" % (run,))
        dom = subprocess.run(cmd + ["--dump-dom", "file://" + page2], capture_output=True,
                             text=True, timeout=120).stdout
        names = re.findall(r"<td class=\"name\">([^<]*)</td>", dom)
        check("s.ref:2 Rev" in names and "s.ref:1 GO" in names and
              any(n.startswith("&lt;library&gt;:") and n.endswith(" numb") for n in names) and
              not any("rf2-" in n for n in names),
              "rows by FILE:LINE, helpers folded into numb: %r" % names)
        rev = names.index("s.ref:2 Rev") + 1 if "s.ref:2 Rev" in names else 0
        sentences = re.findall(r'<tr class="sentence" data-of="%d" hidden="">' % rev +
                               r'<td class="sname">([^<]*)</td><td class="n" title="tried">tried ([0-9]+)</td>'
                               r'<td class="n" title="instructions">([0-9]+)</td>'
                               r'<td class="n">[^<]*</td><td class="n" title="matched">'
                               r'matched ([0-9]+)</td>', dom)
        check([(n, int(t), int(m)) for n, t, _, m in sentences] ==
              [("sentence 1, s.ref:2", 4, 3), ("sentence 2, s.ref:3", 1, 1)],
              "the sentences of Rev: %r" % (sentences,))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
