"""Reading the stand-in desktop search's log: one JSON object a line."""

import json
import sys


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


def events_of(records):
    return [r for r in records if r.get("kind") == "event"]


def properties_of(event):
    """The event's properties by name; the first setting of a name counts."""
    props = {}
    for prop in event.get("properties", []):
        props.setdefault(prop["name"], prop)
    return props


def text_of(prop):
    """A text property's value, or None when it is not a text."""
    return prop.get("value") if prop and prop.get("vt") == 8 else None
