#!/usr/bin/env python3
"""The HTML that the index shows, judged by a real browser.

Replays chat messages through the real tarnidx.dll (under Wine, into the
stand-in desktop search), puts every fragment that the stand-in received on
one page, lets headless Chromium lay it out, and reads back, through the DOM's
computed styles, how each character of each message is shown: its weight,
underline, colour and background. Those must be what the message's control
codes (or markup tags) asked for, worked out here independently of the
plug-in's HTML writer; the nick and the channel must come out as plain text;
and no element but <b>, <u> and <font> may appear.

Usage: render_check.py --bin BUILD/bin [--transcript FILE ...] [--page OUT.html]
Exit status 0 when every fragment renders as asked.
"""

import argparse
import html
import json
import os
import shutil
import subprocess
import sys
import tempfile

from browser_support import chromium, chromium_arguments, replay_into_standin

# The chat palette: CSS colours for ordinary runs, complements for reverse.
NAMES = ["white", "black", "navy", "green", "red", "maroon", "purple", "orange",
         "yellow", "lime", "teal", "aqua", "blue", "fuchsia", "gray", "silver"]
CSS_RGB = {
    "white": (255, 255, 255), "black": (0, 0, 0), "navy": (0, 0, 128),
    "green": (0, 128, 0), "red": (255, 0, 0), "maroon": (128, 0, 0),
    "purple": (128, 0, 128), "orange": (255, 165, 0), "yellow": (255, 255, 0),
    "lime": (0, 255, 0), "teal": (0, 128, 128), "aqua": (0, 255, 255),
    "blue": (0, 0, 255), "fuchsia": (255, 0, 255), "gray": (128, 128, 128),
    "silver": (192, 192, 192),
}
INVERTED = ["#000000", "#FFFFFF", "#FFFF7F", "#FF7FFF", "#00FFFF", "#7FFFFF",
            "#7FFF7F", "#007FFF", "#0000FF", "#FF00FF", "#FF7F7F", "#FF0000",
            "#FFFF00", "#00FF00", "#7F7F7F", "#3F3F3F"]
PAGE_TEXT = (0, 0, 0)

# Formatting cases of their own, besides the transcripts given.
CASES = r"""
channel-from	alice	#fmt	\x02bold\x02 normal
channel-from	alice	#fmt	\x1Funder\x1F line
channel-from	alice	#fmt	\x02\x1Fab\x0Fplain
channel-from	alice	#fmt	\x02a\x1Fb\x02c\x1Fd
channel-from	alice	#fmt	\x02\x1F\x034text\x0Fafter
channel-from	alice	#fmt	\x0312,05blue on maroon\x03 plain
channel-from	alice	#fmt	\x034,1a\x035b\x0F c
channel-from	alice	#fmt	\x16rev\x16 plain
channel-from	alice	#fmt	\x034a\x16b\x16c
channel-from	alice	#fmt	\x16a\x03b\x0312c
channel-from	alice	#fmt	\x0399,16x\x03123
channel-from	alice	#fmt	\x0312,x and \x03,5y
channel-from	alice	#fmt	a & b <c> "d" 'e' &lt;
channel-from	alice	#fmt	<b>not bold</b> <script>x</script> <font color=red>y</font>
channel-to	me	#fmt	hi <bold>all<bold> <color red>!
channel-to	me	#fmt	<color RED,blue>x<stop> <underline>u<underline> <reverse>r<reverse>
channel-to	me	#fmt	<color red>5 <color>12 apples <color red>,5 z
channel-to	me	#fmt	<color <bold>red> <i>kept</i>
channel-from	Q&A<b>bot</b>	#r&d<lab>	\x02R&D\x02 "here"
private-from	<u>peer</u>	me	\x0304hi\x03 there
private-to	me	<u>peer</u>	<bold>hello<bold> & bye
"""


# --- What the message asked for, independently of the HTML writer ---------

def unescape(field):
    out = bytearray()
    i = 0
    data = field.encode("latin-1")
    while i < len(data):
        c = data[i]
        if c == 0x5C and i + 1 < len(data):  # backslash
            n = chr(data[i + 1])
            if n == "x":
                out.append(int(data[i + 2:i + 4], 16))
                i += 4
                continue
            out.append({"\\": 0x5C, "t": 9, "n": 10, "r": 13}[n])
            i += 2
            continue
        out.append(c)
        i += 1
    return bytes(out)


def tags_to_codes(text):
    """The user's markup tags as the control codes they stand for."""
    for tag, code in ((b"<bold>", b"\x02"), (b"<underline>", b"\x1f"),
                      (b"<reverse>", b"\x16"), (b"<stop>", b"\x0f")):
        text = text.replace(tag, code)
    out = bytearray()
    i = 0
    while True:
        start = text.find(b"<color", i)
        end = text.find(b">", start + 6) if start >= 0 else -1
        if start < 0 or end < 0:
            out += text[i:]
            return bytes(out)
        out += text[i:start]
        after = text[start + 6:end]
        if after == b"":
            out += b"\x03"
        elif after[:1] != b" ":
            out += text[start:start + 6]
            i = start + 6
            continue
        else:
            names = after[1:]
            fg, _, bg = names.partition(b",")
            code = lambda n: b"%02d" % NAMES.index(n.lower().decode("latin-1")) \
                if n.lower().decode("latin-1") in NAMES else b""
            if b"," in names and code(fg) and code(bg):
                out += b"\x03" + code(fg) + b"," + code(bg)
            else:
                out += b"\x03" + code(fg)
        i = end + 1


def intended_styles(codes):
    """(character, bold, underline, colour, background) for every character."""
    bold = underline = reverse = colour = background_given = False
    fg, bg = 1, 0
    styled = []
    i = 0
    digits = lambda at: at < len(codes) and 0x30 <= codes[at] <= 0x39
    while i < len(codes):
        c = codes[i]
        i += 1
        if c == 0x02:
            bold = not bold
        elif c == 0x1F:
            underline = not underline
        elif c == 0x0F:
            bold = underline = reverse = colour = background_given = False
            fg, bg = 1, 0
        elif c == 0x16:
            reverse = not reverse
        elif c == 0x03:
            if not digits(i):
                colour = background_given = False
                fg, bg = 1, 0
                continue
            n = 2 if digits(i + 1) else 1
            fg, i, colour = int(codes[i:i + n]), i + n, True
            if i < len(codes) and codes[i] == 0x2C and digits(i + 1):
                n = 2 if digits(i + 2) else 1
                bg, i, background_given = int(codes[i + 1:i + 1 + n]), i + 1 + n, True
        else:
            if reverse:
                shown = (rgb_of(INVERTED[fg % 16]), rgb_of(INVERTED[bg % 16]))
            elif colour:
                shown = (CSS_RGB[NAMES[fg % 16]],
                         CSS_RGB[NAMES[bg % 16]] if background_given else None)
            else:
                shown = (PAGE_TEXT, None)
            styled.append((bytes([c]).decode("cp1252", "replace"), bold, underline) + shown)
    return styled


def rgb_of(hex_colour):
    return tuple(int(hex_colour[k:k + 2], 16) for k in (1, 3, 5))


def runs(styled):
    """Adjacent characters of one style, merged: [[text, style...], ...]."""
    merged = []
    for ch, *style in styled:
        if merged and merged[-1][1:] == style:
            merged[-1][0] += ch
        else:
            merged.append([ch] + style)
    return merged


# --- The plug-in's fragments ----------------------------------------------

def replay(bin_dir, transcripts, work):
    log = replay_into_standin(bin_dir, [(t, False) for t in transcripts], work, "RenderCheck")
    events = []
    with open(log, encoding="utf-8") as records:
        for line in records:
            record = json.loads(line)
            if record.get("kind") == "event":
                events.append({p["name"]: p.get("value") for p in record["properties"]})
    return events


def messages_of(transcripts):
    """(entry point, sender, target, text) of every call, in replay order."""
    messages = []
    for transcript in transcripts:
        with open(transcript, encoding="latin-1") as lines:
            for line in lines:
                line = line.rstrip("\r\n")
                if not line.strip() or line.startswith("#"):
                    continue
                fields = line.split("\t")
                if fields[0] == "pause":
                    continue
                messages.append((fields[0],) + tuple(unescape(f) for f in fields[1:4]))
    return messages


def expected_for(message):
    kind, sender, target, text = message
    codes = tags_to_codes(text) if kind.endswith("-to") else text
    prefix = (target + b": " if kind.startswith("channel") else b"") + sender + b": "
    return prefix.decode("cp1252", "replace"), runs(intended_styles(codes))


PAGE_SCRIPT = r"""
<script>
function rgb(s) { const m = s.match(/\d+/g); return m ? m.slice(0, 3).map(Number) : null; }
function styleOf(node, box) {
  let el = node.parentElement, bold = false, underline = false, background = null;
  const colour = rgb(getComputedStyle(el).color);
  bold = Number(getComputedStyle(el).fontWeight) >= 600;
  for (let e = el; e && e !== box.parentElement; e = e.parentElement) {
    const cs = getComputedStyle(e);
    if (cs.textDecorationLine.includes('underline')) underline = true;
    const b = cs.backgroundColor;
    if (background === null && b !== 'transparent' && !/rgba\(.*, 0\)$/.test(b)) background = rgb(b);
  }
  return [bold, underline, colour, background];
}
const results = [];
for (const box of document.querySelectorAll('div.fragment')) {
  const chars = [];
  const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode())
    for (const ch of n.data) chars.push([ch].concat(styleOf(n, box)));
  const tags = [...box.querySelectorAll('*')].map(e => e.tagName.toLowerCase());
  results.push({chars: chars, tags: [...new Set(tags)]});
}
document.getElementById('result').textContent = JSON.stringify(results);
</script>
"""


def write_page(path, contents):
    with open(path, "w", encoding="utf-8") as page:
        page.write("<!DOCTYPE html><html><head><meta charset='utf-8'>"
                   "<title>tarnidx fragments</title><style>body{color:#000;"
                   "background:#fff;font-family:sans-serif} div.fragment{margin:4px}"
                   "</style></head><body>\n")
        for content in contents:
            # The fragment goes in exactly as the index received it.
            page.write("<div class='fragment'>%s</div>\n" % content)
        page.write("<pre id='result' hidden></pre>" + PAGE_SCRIPT + "</body></html>\n")


def render(page, work):
    out = subprocess.run([chromium()] + chromium_arguments(work) + ["--dump-dom", "file://" + page],
                         capture_output=True, text=True, timeout=120, check=True).stdout
    start = out.index(">", out.index("id=\"result\"")) + 1
    return json.loads(html.unescape(out[start:out.index("</pre>", start)]))


def as_runs(chars):
    return [[r[0]] + [tuple(v) if isinstance(v, list) else v for v in r[1:]]
            for r in runs([(c[0], c[1], c[2], tuple(c[3]), tuple(c[4]) if c[4] else None)
                           for c in chars])]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--transcript", action="append", default=[])
    parser.add_argument("--page", help="also keep the page here, for a person to look at")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tarnidx-render-")
    cases = os.path.join(work, "cases.transcript")
    with open(cases, "w", encoding="latin-1") as f:
        f.write(CASES.lstrip("\n"))
    transcripts = [cases] + options.transcript
    messages = messages_of(transcripts)
    events = replay(options.bin, transcripts, work)
    if len(events) != len(messages):
        sys.exit("render_check: %d messages but %d events" % (len(messages), len(events)))

    page = os.path.join(work, "fragments.html")
    write_page(page, [e["content"] for e in events])
    if options.page:
        shutil.copy(page, options.page)
    rendered = render(page, work)

    failures = 0
    for message, result in zip(messages, rendered):
        prefix, wanted = expected_for(message)
        text = "".join(c[0] for c in result["chars"])
        got = as_runs(result["chars"][len(prefix):])
        plain = [[prefix, False, False, PAGE_TEXT, None]] if prefix else []
        problems = []
        if not text.startswith(prefix):
            problems.append("nick and channel shown as %r, not %r" % (text[:len(prefix)], prefix))
        elif as_runs(result["chars"][:len(prefix)]) != plain:
            problems.append("nick and channel are not plain text")
        if got != [[r[0]] + r[1:] for r in wanted]:
            problems.append("styles differ:\n      wanted %r\n      shown  %r" % (wanted, got))
        if set(result["tags"]) - {"b", "u", "font"}:
            problems.append("elements from text: %r" % result["tags"])
        if problems:
            failures += 1
            print("FAIL %s %r" % (message[0], message[3]))
            for p in problems:
                print("    " + p)
    print("render_check: %d fragments rendered, %d as asked, %d not"
          % (len(messages), len(messages) - failures, failures))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
