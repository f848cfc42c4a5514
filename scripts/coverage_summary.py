#!/usr/bin/env python3
"""Helpers of scripts/coverage.sh.

lines-only FILE: keeps only the line counts of a gcovr JSON file. Clang's gcov
emulation cuts a line into branches of its own, which cannot be added to
GCC's for the same line, and places some functions on other lines; the
branches counted are those of the GCC build, which is the one that ships.

folders FILE: one line per folder of tarnidx/ from a gcovr JSON summary.
"""
import json
import sys

FOLDERS = ["tarnidx/", "tarnidx/dll/", "tarnidx/owners/", "tarnidx/host/", "tarnidx/format/",
           "tarnidx/desktopsearch/"]


def lines_only(path):
    with open(path) as f:
        data = json.load(f)
    for source in data["files"]:
        source["functions"] = []
        for line in source["lines"]:
            line["branches"] = []
    with open(path, "w") as f:
        json.dump(data, f)


def percent(covered, total):
    return f"{100.0 * covered / total:5.1f}%" if total else "    -"


def folders(path):
    with open(path) as f:
        files = json.load(f)["files"]
    for folder in FOLDERS:
        chosen = [s for s in files if s["filename"].startswith(folder)]
        lines = sum(s["line_total"] for s in chosen)
        lines_run = sum(s["line_covered"] for s in chosen)
        branches = sum(s["branch_total"] for s in chosen)
        branches_taken = sum(s["branch_covered"] for s in chosen)
        print(
            f"coverage: {folder:24} lines {percent(lines_run, lines)} ({lines_run}/{lines})"
            f"  branches {percent(branches_taken, branches)} ({branches_taken}/{branches})"
        )


if __name__ == "__main__":
    command, argument = sys.argv[1], sys.argv[2]
    {"lines-only": lines_only, "folders": folders}[command](argument)
