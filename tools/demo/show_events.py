#!/usr/bin/env python3
"""Shows what the stand-in desktop search was given: the registration calls
as they happened, and every indexed event as one row of a table.

usage: show_events.py LOG [--html PAGE]

LOG is the stand-in's JSON-lines file (TARNIDX_STANDIN_LOG). With --html the
events are also written as an HTML page whose content cells hold the indexed
fragments as they are, so a browser shows them the way the index would.
"""

import argparse
import html
import json
import string
import sys

NOT_REGISTERED = "0x80040002"
VT_NAMES = {0: "VT_EMPTY", 1: "VT_NULL", 3: "VT_I4", 7: "VT_DATE", 8: "VT_BSTR",
            10: "VT_ERROR", 19: "VT_UI4", 0x200C: "VT_ARRAY|VT_VARIANT"}
COLUMNS = ["#", "time (UTC)", "conversation", "buddy name", "title", "user name", "content"]


def read_records(path):
    records = []
    with open(path, encoding="utf-8") as log:
        for number, line in enumerate(log, 1):
            line = line.strip()
            if not line:
                continue
            try:
                records.append(json.loads(line))
            except json.JSONDecodeError as error:
                sys.exit(f"{path}:{number}: not a JSON line: {error}")
    return records


def printable(text):
    """Control characters as \\xNN, so that a row stays one line."""
    return "".join(c if c.isprintable() else f"\\x{ord(c):02X}" for c in text)


def value_text(prop):
    """A property's value as a cell: texts as they are, anything else tagged."""
    if prop is None:
        return "-"
    vt = prop.get("vt")
    if vt == 8:
        return '(null)' if prop.get("value") is None else printable(prop["value"])
    if vt == 7:
        return (prop.get("iso") or str(prop.get("value"))).replace("T", " ").replace(".000Z", "Z")
    if vt == 19:
        return str(prop.get("value"))
    return f"<{VT_NAMES.get(vt, f'vt {vt}')} {prop.get('value', '')}>".replace(" >", ">")


def properties_of(event):
    props = {}
    for prop in event.get("properties", []):
        props.setdefault(prop["name"], prop)
    return props


def describe_call(record):
    """One line for a record that is not an event."""
    kind, call, hr = record.get("kind"), record.get("call", ""), record.get("hr", "")
    ok = "ok" if hr.startswith("0x0") else f"failed {hr}"
    if kind == "refusal":
        why = " (the component is not registered)" if hr == NOT_REGISTERED else ""
        return f"MakeEvent refused: {hr}{why}"
    if kind == "fault":
        name = f" for {record['name']}" if record.get("name") else ""
        return f"{call}{name} made to fail: {hr}"
    if kind == "discarded":
        names = ", ".join(p["name"] for p in record.get("properties", []))
        return f"event released without being submitted (properties set: {names or 'none'})"
    if call == "StartRegistration":
        elements = (record.get("description") or {}).get("value") or []
        texts = [e.get("value") for e in elements]
        pairs = ", ".join(f'{texts[i]}="{texts[i + 1]}"' for i in range(0, len(texts) - 1, 2))
        return f"StartRegistration {record.get('component')}: {pairs} -> {ok}"
    if call == "QueryRegistrationObject":
        return f"QueryRegistrationObject \"{record.get('type')}\" -> {ok}"
    if call == "EnableIndexing":
        return f"EnableIndexing({record.get('reserved')}) -> {ok}"
    if call == "CompleteRegistration":
        tail = ": the component is registered" if ok == "ok" else ""
        return f"CompleteRegistration -> {ok}{tail}"
    if call == "RemoveRegistration":
        return f"RemoveRegistration {record.get('component')} -> {ok}"
    return json.dumps(record)


def conversation_labels(events):
    """A letter for each distinct conversation id, in order of appearance."""
    labels = {}
    letters = string.ascii_uppercase
    for event in events:
        prop = properties_of(event).get("conversation_id")
        if prop is not None and prop.get("value") not in labels:
            n = len(labels)
            labels[prop.get("value")] = letters[n % 26] * (n // 26 + 1)
    return labels


def event_row(number, event, labels):
    props = properties_of(event)
    conversation = props.get("conversation_id")
    if conversation is None:
        conversation_cell = "-"
    else:
        value = conversation.get("value")
        conversation_cell = f"{labels.get(value, '?')} 0x{value:08X}" if isinstance(value, int) \
            else value_text(conversation)
    return [str(number), value_text(props.get("message_time")), conversation_cell,
            value_text(props.get("buddy_name")), value_text(props.get("title")),
            value_text(props.get("user_name")), value_text(props.get("content"))]


def print_report(records):
    events = [r for r in records if r.get("kind") == "event"]
    labels = conversation_labels(events)
    rows = []
    number = 0
    for record in records:
        if record.get("kind") == "event":
            number += 1
            rows.append(event_row(number, record, labels))
        else:
            rows.append(describe_call(record))
    cells = [r for r in rows if isinstance(r, list)]
    widths = [max([len(COLUMNS[i])] + [len(row[i]) for row in cells]) for i in range(len(COLUMNS))]

    def line(row):
        return "  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row[:-1])) + "  " + row[-1]

    print(line(COLUMNS))
    print(line(["-" * w for w in widths[:-1]] + ["-" * len(COLUMNS[-1])]))
    for row in rows:
        print(line(row) if isinstance(row, list) else f"   -- {row}")

    first_event = next((i for i, r in enumerate(records) if r.get("kind") == "event"), None)
    registered_first = any(r.get("call") == "CompleteRegistration" and r.get("hr", "").startswith("0x0")
                           for r in records[:first_event])
    print()
    print(f"{len(events)} events in {len(labels)} conversations"
          + ("; the component registered on first use, before the first event" if registered_first
             else ""))


def write_page(records, path):
    events = [r for r in records if r.get("kind") == "event"]
    labels = conversation_labels(events)
    lines = ["<!DOCTYPE html>", '<html><head><meta charset="utf-8">',
             "<title>What tarnidx indexed</title>",
             "<style>body{font-family:sans-serif}td,th{border:1px solid #ccc;padding:2px 6px;"
             "text-align:left}table{border-collapse:collapse}</style></head><body>",
             "<h1>What tarnidx indexed</h1>", "<table>",
             "<tr>" + "".join(f"<th>{html.escape(c)}</th>" for c in COLUMNS) + "</tr>"]
    for number, event in enumerate(events, 1):
        row = event_row(number, event, labels)
        content = properties_of(event).get("content") or {}
        # The fragment goes in unchanged: it is HTML, and seeing it rendered
        # is the point. Everything else is text.
        fragment = content.get("value") if content.get("vt") == 8 and content.get("value") else ""
        lines.append("<tr>" + "".join(f"<td>{html.escape(c)}</td>" for c in row[:-1])
                     + f'<td class="content" data-event="{number}">{fragment}</td></tr>')
    lines += ["</table>", "</body></html>", ""]
    with open(path, "w", encoding="utf-8") as page:
        page.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("log", help="the stand-in's JSON-lines log")
    parser.add_argument("--html", metavar="PAGE", help="also write the events as an HTML page")
    args = parser.parse_args()
    records = read_records(args.log)
    print_report(records)
    if args.html:
        write_page(records, args.html)
        print(f"page: {args.html}")


if __name__ == "__main__":
    main()
