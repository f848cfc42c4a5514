"""The indexed events as a page to search, as one would search the index for
an old conversation: one block per conversation id, with its channel or peer,
its time span and its messages shown as the HTML that the plug-in made, and a
search box that keeps the conversations holding every word typed and marks
the hits. One self-contained file: it works from a file:// URL, offline.
"""

import html

from standin_log import events_of, properties_of, text_of


def group_by_conversation(records):
    """The events' conversations in order of their first message:
    [{"id", "title", "private", "user", "messages": [{"time", "content"}]}].
    Events without a conversation id get one block for each title."""
    conversations = {}
    for event in events_of(records):
        props = properties_of(event)
        conversation = props.get("conversation_id") or {}
        title = text_of(props.get("title")) or ""
        value = conversation.get("value")
        key = ("id", value) if isinstance(value, int) else ("none", title)
        block = conversations.setdefault(key, {
            "id": value if key[0] == "id" else None, "title": title, "private": False,
            "user": None, "messages": []})
        user = text_of(props.get("user_name"))
        if user is not None:
            block["private"], block["user"] = True, user
        block["messages"].append({"time": (props.get("message_time") or {}).get("iso"),
                                  "content": text_of(props.get("content")) or ""})
    return list(conversations.values())


def clock(iso):
    return iso[11:19] if iso else "?"


def time_span(messages):
    """«2026-12-24, 07:01:02 – 07:05:10 UTC», the day shown once when it is one."""
    times = [m["time"] for m in messages if m["time"]]
    if not times:
        return "time unknown"
    first, last = min(times), max(times)
    if clock(first) == clock(last) and first[:10] == last[:10]:
        return f"{first[:10]}, {clock(first)} UTC"
    if first[:10] == last[:10]:
        return f"{first[:10]}, {clock(first)} – {clock(last)} UTC"
    return f"{first[:10]} {clock(first)} – {last[:10]} {clock(last)} UTC"


def conversation_block(conversation):
    e = html.escape
    ident = "no conversation id" if conversation["id"] is None \
        else f"conversation 0x{conversation['id']:08X}"
    kind = f"private talk (you: {e(conversation['user'])})" if conversation["private"] else "channel"
    count = len(conversation["messages"])
    lines = [f'<section class="conversation" data-title="{e(conversation["title"])}">',
             f'<h2><span class="title">{e(conversation["title"])}</span>'
             f' <span class="kind">{kind}</span></h2>',
             f'<p class="about">{e(time_span(conversation["messages"]))} · {count} '
             f'message{"s" if count != 1 else ""} · {ident}</p>', '<ol class="messages">']
    for message in conversation["messages"]:
        # The fragment goes in as the index received it: seeing it rendered
        # is the point. Everything else on the page is text.
        lines.append(f'<li><time datetime="{e(message["time"] or "")}">{clock(message["time"])}'
                     f'</time> <span class="content">{message["content"]}</span></li>')
    lines += ["</ol>", "</section>"]
    return "\n".join(lines)


STYLE = """
body { font-family: sans-serif; color: #000; background: #fff; margin: 0 auto; max-width: 60em;
       padding: 0 1em 2em; }
header { position: sticky; top: 0; background: #fff; padding: .5em 0; border-bottom: 1px solid #ccc; }
h1 { font-size: 1.4em; margin: .3em 0; }
#search { font-size: 1.1em; width: 100%; box-sizing: border-box; padding: .3em; }
#status { color: #555; margin: .3em 0 0; min-height: 1.2em; }
section.conversation { border: 1px solid #ccc; border-radius: 4px; margin: 1em 0; padding: 0 .8em; }
section.conversation h2 { font-size: 1.1em; margin: .6em 0 .1em; }
.kind, .about { color: #555; font-weight: normal; font-size: .9em; }
.about { margin: 0 0 .4em; }
ol.messages { list-style: none; padding: 0; }
ol.messages li { margin: .2em 0; }
time { color: #777; font-family: monospace; margin-right: .5em; }
/* A hit keeps the colours and weight of the text it is in. */
mark { color: inherit; background-color: rgba(255, 208, 0, .45); outline: 1px solid #d49b00; }
"""

# Filters and marks by the text as shown, so that "&" finds "&amp;", and marks
# each hit inside the text nodes it covers, so that the fragments' elements
# stay as they were: a hit across a bold run is two marks, one in the <b>.
SCRIPT = r"""
const search = document.getElementById('search');
const status = document.getElementById('status');
const blocks = [...document.querySelectorAll('section.conversation')].map(section => {
  const contents = [...section.querySelectorAll('.content')];
  return {section, contents, originals: contents.map(c => c.innerHTML),
          text: contents.map(c => c.textContent).join('\n'), marked: false};
});
const escapeForRegExp = s => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function markHits(content, pattern) {
  const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT);
  const nodes = [], starts = [];
  let text = '';
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    nodes.push(n); starts.push(text.length); text += n.data;
  }
  const hits = [...text.matchAll(pattern)].map(m => [m.index, m.index + m[0].length]);
  // Backwards, so that splitting a node leaves the offsets before it valid.
  for (let i = nodes.length - 1; i >= 0; i--) {
    const start = starts[i], end = start + nodes[i].data.length;
    for (let h = hits.length - 1; h >= 0; h--) {
      const from = Math.max(hits[h][0], start), to = Math.min(hits[h][1], end);
      if (from >= to) continue;
      const piece = nodes[i].splitText(from - start);
      piece.splitText(to - from);
      const mark = document.createElement('mark');
      piece.replaceWith(mark);
      mark.appendChild(piece);
    }
  }
  return hits.length;
}

function apply() {
  const words = search.value.split(/\s+/).filter(Boolean);
  const tests = words.map(w => new RegExp(escapeForRegExp(w), 'i'));
  const pattern = new RegExp([...words].sort((a, b) => b.length - a.length)
                                  .map(escapeForRegExp).join('|'), 'gi');
  let shown = 0;
  for (const block of blocks) {
    if (block.marked) {
      block.contents.forEach((c, i) => { c.innerHTML = block.originals[i]; });
      block.marked = false;
    }
    const holds = tests.every(t => t.test(block.text));
    block.section.hidden = !holds;
    if (!holds) continue;
    shown++;
    if (words.length) {
      block.contents.forEach(c => markHits(c, pattern));
      block.marked = true;
    }
  }
  status.textContent = !words.length ? ''
      : shown ? `${shown} of ${blocks.length} conversations hold “${words.join(' ')}”`
      : `No conversation holds “${words.join(' ')}”`;
}
search.addEventListener('input', apply);
apply();
"""


def write_page(records, path):
    conversations = group_by_conversation(records)
    messages = sum(len(c["messages"]) for c in conversations)
    page = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
            "<title>Conversations indexed by tarnidx</title>",
            f"<style>{STYLE}</style></head><body>", "<header>",
            "<h1>Conversations indexed by tarnidx</h1>",
            f'<p>{messages} messages in {len(conversations)} conversations.</p>',
            '<input type="search" id="search" placeholder="Search the conversations"'
            ' aria-label="Search the conversations" autofocus>',
            '<p id="status" aria-live="polite"></p>', "</header>", "<main>"]
    page += [conversation_block(c) for c in conversations]
    page += ["</main>", f"<script>{SCRIPT}</script>", "</body></html>", ""]
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(page))


def summary_lines(records):
    """One line for each conversation, for a terminal."""
    rows = []
    for c in group_by_conversation(records):
        ident = "no id" if c["id"] is None else f"0x{c['id']:08X}"
        kind = "private" if c["private"] else "channel"
        count = len(c["messages"])
        rows.append((ident, kind, c["title"], f"{count} message{'s' if count != 1 else ''}",
                     time_span(c["messages"])))
    widths = [max(len(r[i]) for r in rows) for i in range(4)] if rows else []
    return ["  " + "  ".join(r[i].ljust(widths[i]) for i in range(4)) + "  " + r[4] for r in rows]

