#!/usr/bin/env python3
"""The test kit for a Windows machine, as the test command runs it: unpacked
into a folder of its own and run under Wine's own cmd.exe, without ctest; and
its verdict per suite against ctest's for the same build.

usage: test_kit.py run --zip tarnidx-tests-X-win32.zip --wine-run wine-run.sh --output KIT.txt
                       [--jobs N]
       test_kit.py compare --kit KIT.txt --junit ctest-junit.xml

run prints what the kit prints (run-tests.cmd N: N suites at a time) and keeps it in KIT.txt; the folder goes when
every suite passed, else it stays, with the suites' logs, and its path is
said. compare fails when a suite's verdict differs from ctest's, when ctest
has no entry of its name, or when the kit's last line does not count its
lines.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

# Under Wine a program's zone is the TZ that Wine was started with, not the
# one of its parent's Windows environment; this is the zone that the kit
# sets with tzutil on Windows.
KIT_ZONE = "Asia/Kolkata"
SUITE_LINE = re.compile(r"^(passed|FAILED)  (\S+)")
LAST_LINE = re.compile(r"^(\d+) passed, (\d+) failed$")


def run(options):
    folder = tempfile.mkdtemp(prefix="tarnidx-kit-")
    with zipfile.ZipFile(options.zip) as kit:
        kit.extractall(folder)
    (top,) = os.listdir(folder)
    env = dict(os.environ, TZ=KIT_ZONE)
    done = subprocess.run(["bash", os.path.abspath(options.wine_run), "cmd", "/c", "run-tests.cmd",
                           str(options.jobs)],
                          cwd=os.path.join(folder, top), env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    said = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    sys.stdout.write(said)
    with open(options.output, "w") as f:
        f.write(said)
    if done.returncode == 0:
        shutil.rmtree(folder)
    else:
        print("test kit: ended with %d; its logs: %s" % (done.returncode,
                                                         os.path.join(folder, top, "logs")))
    return done.returncode


def ctest_verdicts(junit):
    """Each entry's verdict in ctest's JUnit file: passed, failed or not run."""
    verdicts = {}
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.get("status") != "run":
            verdicts[case.get("name")] = "not run"
        elif case.find("failure") is not None or case.find("error") is not None:
            verdicts[case.get("name")] = "failed"
        else:
            verdicts[case.get("name")] = "passed"
    return verdicts


def compare(options):
    with open(options.kit) as f:
        lines = [line.rstrip() for line in f if line.strip()]
    kit = {}
    for line in lines:
        match = SUITE_LINE.match(line)
        if match:
            kit[match.group(2)] = match.group(1).lower()
    last = LAST_LINE.match(lines[-1]) if lines else None
    problems = []
    if not last:
        problems.append("the kit did not end with its count: %r" % (lines[-1] if lines else ""))
    elif (int(last.group(1)), int(last.group(2))) != (
            sum(v == "passed" for v in kit.values()), sum(v == "failed" for v in kit.values())):
        problems.append("the kit's count, %s, is not that of its lines" % lines[-1])
    ctest = ctest_verdicts(options.junit)
    for suite, verdict in kit.items():
        other = ctest.get(suite, "no such entry")
        if other != verdict:
            problems.append("%s: the kit says %s, ctest %s" % (suite, verdict, other))
    for problem in problems:
        print("test kit: " + problem)
    if not problems:
        print("test kit: %d suites, each with ctest's verdict (%d passed, %d failed)" % (
            len(kit), sum(v == "passed" for v in kit.values()),
            sum(v == "failed" for v in kit.values())))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    run_parser = commands.add_parser("run")
    for option in ("--zip", "--wine-run", "--output"):
        run_parser.add_argument(option, required=True)
    run_parser.add_argument("--jobs", type=int, default=1)
    compare_parser = commands.add_parser("compare")
    for option in ("--kit", "--junit"):
        compare_parser.add_argument(option, required=True)
    options = parser.parse_args()
    return run(options) if options.command == "run" else compare(options)


if __name__ == "__main__":
    sys.exit(main())
