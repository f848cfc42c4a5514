#!/usr/bin/env python3
"""Shows what the stand-in desktop search was given: the registration calls
as they happened, and every indexed event as one row of a table.

usage: show_events.py LOG [--summary] [--page PAGE]

LOG is the stand-in's JSON-lines file (TARNIDX_STANDIN_LOG). --summary gives
one line for each conversation instead of the table. With --page the
conversations are also written as a page to search (search_page.py).
"""

import argparse
import json
import string

from search_page import summary_lines, write_page
from standin_log import events_of, properties_of, read_records

NOT_REGISTERED = "0x80040002"
VT_NAMES = {0: "VT_EMPTY", 1: "VT_NULL", 3: "VT_I4", 7: "VT_DATE", 8: "VT_BSTR",
            10: "VT_ERROR", 19: "VT_UI4", 0x200C: "VT_ARRAY|VT_VARIANT"}
COLUMNS = ["#", "time (UTC)", "conversation", "buddy name", "title", "user name", "content"]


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


def print_report(records, summary):
    events = events_of(records)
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

    first_event = next((i for i, r in enumerate(records) if r.get("kind") == "event"), None)
    registered_first = any(r.get("call") == "CompleteRegistration" and r.get("hr", "").startswith("0x0")
                           for r in records[:first_event])
    closing = (f"{len(events)} events in {len(labels)} conversations"
               + ("; the component registered on first use, before the first event"
                  if registered_first else ""))
    if summary:
        print(closing + ":")
        print("\n".join(summary_lines(records)))
        return
    print(line(COLUMNS))
    print(line(["-" * w for w in widths[:-1]] + ["-" * len(COLUMNS[-1])]))
    for row in rows:
        print(line(row) if isinstance(row, list) else f"   -- {row}")
    print()
    print(closing)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("log", help="the stand-in's JSON-lines log")
    parser.add_argument("--summary", action="store_true", help="one line for each conversation")
    parser.add_argument("--page", help="also write the conversations as a page to search")
    args = parser.parse_args()
    records = read_records(args.log)
    print_report(records, args.summary)
    if args.page:
        write_page(records, args.page)
        print(f"page: {args.page}")


if __name__ == "__main__":
    main()
