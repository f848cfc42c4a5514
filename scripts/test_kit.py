#!/usr/bin/env python3
"""The test kit for a Windows machine, as the test command runs it: unpacked
into a folder of its own and run under Wine's own cmd.exe, without ctest; and
its verdict per suite against ctest's for the same build.

usage: test_kit.py run --zip tarnidx-tests-X-win32.zip --wine-run wine-run.sh --output KIT.txt
                       [--jobs N] [--split configurations]
       test_kit.py compare --kit KIT.txt --junit ctest-junit.xml

run prints what the kit prints (run-tests.cmd N: N suites at a time) and
keeps it in KIT.txt. With --split configurations it starts one kit per part
side by side, each with `run-tests.cmd N --configuration NAME` (N suites at a
time within it), or one per suite for a configuration whose suites hold a
lock (a local server serves whoever asks with its starter's settings), each
in a copy of the kit's folder and a Wine prefix of its own
($WINEPREFIX-kit-PART, made once from $WINEPREFIX): Windows keeps the
stand-in's registration in the machine's registry, which under Wine is the
prefix's. The suites' lines come as they end; the other lines of a part have
"[PART] " before them; the last line counts them all. Each suite's record
(its verdict and milliseconds: the runner's logs\suites.jsonl) goes to KIT.jsonl
beside KIT.txt. The folder goes when
every part ended with status 0, else it stays, with the suites' logs, and its
path is said.

compare fails when a suite's verdict differs from ctest's, when ctest has no
entry of its name, or when the kit's last line does not count its lines. A
kit's "not run" (every case skipped itself) agrees only with ctest's not run:
ctest counts such a program as passed, and under Wine every suite must run
its cases.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import xml.etree.ElementTree as ElementTree
import zipfile

# Under Wine a program's zone is the TZ that Wine was started with, not the
# one of its parent's Windows environment; this is the zone that the kit
# sets with tzutil on Windows.
KIT_ZONE = "Asia/Kolkata"
SUITE_LINE = re.compile(r"^(passed|FAILED|not run) {1,2}(\S+)")
LAST_LINE = re.compile(r"^(\d+) passed, (\d+) failed, (\d+) not run$")
VERDICTS = {"passed": "passed", "FAILED": "failed", "not run": "not run"}
SUITE_LIST = "test-kit-suites.txt"


def kit_parts(listing):
    """(part, runner options) for each kit to start: one per configuration,
    or one per suite of a configuration whose suites hold a lock."""
    suites = []
    for block in listing.replace("\r\n", "\n").strip("\n").split("\n\n"):
        suite = {"lock": []}
        for line in block.split("\n"):
            key, _, value = line.partition(" ")
            if key in ("suite", "configuration"):
                suite[key] = value
            elif key == "lock":
                suite["lock"].append(value)
        suites.append(suite)
    configurations = []
    for suite in suites:
        configuration = suite.get("configuration", "plain")
        if configuration not in configurations:
            configurations.append(configuration)
    parts = []
    for configuration in configurations:
        those = [s for s in suites if s.get("configuration", "plain") == configuration]
        if any(s["lock"] for s in those):
            parts += [(s["suite"], ["--suite", s["suite"]]) for s in those]
        else:
            parts.append((configuration, ["--configuration", configuration]))
    return parts


def wine_prefix(wine_run, env):
    """The prefix that wine-run.sh runs in: the caller's, or the project's
    default (cmake/wine-settings.sh says which)."""
    settings = os.path.join(os.path.dirname(os.path.abspath(wine_run)), "wine-settings.sh")
    said = subprocess.run(["bash", "-c", 'source "$0" && printf %s "$WINEPREFIX"', settings],
                          env=env, stdout=subprocess.PIPE, check=True).stdout
    return said.decode().rstrip("/")


def copy_prefix(wine_run, base, prefix):
    """The caller's prefix, once, as cmake/wine-settings.sh copies one."""
    if os.path.isfile(os.path.join(prefix, "system.reg")):
        return
    settings = os.path.join(os.path.dirname(os.path.abspath(wine_run)), "wine-settings.sh")
    subprocess.run(["bash", "-c", 'source "$0" && tarnidx_copy_wine_prefix "$1" "$2"', settings,
                    base, prefix], check=True)


class Merged:
    """The parts' output as one: suite lines as they are, the rest marked
    with its part, the counts summed."""

    def __init__(self, output):
        self.lock = threading.Lock()
        self.lines = []
        self.counts = [0, 0, 0]
        self.output = output

    def say(self, part, line):
        with self.lock:
            last = LAST_LINE.match(line)
            if last:
                self.counts = [a + int(b) for a, b in zip(self.counts, last.groups())]
            if part is not None and not SUITE_LINE.match(line):
                line = "[%s] %s" % (part, line)
            self.lines.append(line)
            print(line, flush=True)

    def finish(self):
        self.say(None, "%d passed, %d failed, %d not run" % tuple(self.counts))
        with open(self.output, "w") as f:
            f.write("\n".join(self.lines) + "\n")


def run_kit(options, folder, arguments, env, merged, part, statuses):
    kit = subprocess.Popen(["bash", os.path.abspath(options.wine_run), "cmd", "/c",
                            "run-tests.cmd", str(options.jobs)] + arguments,
                           cwd=folder, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    # What Wine itself says goes to standard error, at any moment: read
    # apart, a line of its own, so that it cannot run into a suite's line.
    def said_by_wine():
        for raw in kit.stderr:
            merged.say(part if part is not None else "wine",
                       raw.decode("utf-8", "replace").rstrip("\r\n"))

    wine = threading.Thread(target=said_by_wine)
    wine.start()
    for raw in kit.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        # One kit alone: its own last line is the count.
        if part is not None or not LAST_LINE.match(line):
            merged.say(part, line)
        else:
            merged.counts = [int(n) for n in LAST_LINE.match(line).groups()]
    wine.join()
    statuses[part] = kit.wait()


def run(options):
    folder = tempfile.mkdtemp(prefix="tarnidx-kit-")
    with zipfile.ZipFile(options.zip) as kit:
        kit.extractall(os.path.join(folder, "kit"))
    (top,) = os.listdir(os.path.join(folder, "kit"))
    unpacked = os.path.join(folder, "kit", top)
    env = dict(os.environ, TZ=KIT_ZONE)
    env.pop("TARNIDX_WINE_PREFIX_SUFFIX", None)
    merged = Merged(options.output)
    statuses = {}
    if options.split != "configurations":
        run_kit(options, unpacked, [], env, merged, None, statuses)
    else:
        with open(os.path.join(unpacked, SUITE_LIST), encoding="utf-8") as f:
            parts = kit_parts(f.read())
        base = wine_prefix(options.wine_run, os.environ)
        threads = []
        for part, arguments in parts:
            # Each its own copy of the folder, for its logs and its state file.
            copy = os.path.join(folder, part, top)
            shutil.copytree(unpacked, copy, copy_function=os.link)
            prefix = "%s-kit-%s" % (base, part)
            copy_prefix(options.wine_run, base, prefix)
            thread = threading.Thread(target=run_kit, args=(
                options, copy, arguments, dict(env, WINEPREFIX=prefix), merged, part, statuses))
            thread.start()
            threads.append(thread)
        for thread in threads:
            thread.join()
    merged.finish()
    # Each suite's record (its verdict and time), from every part's logs.
    with open(os.path.splitext(options.output)[0] + ".jsonl", "w") as records:
        for logs in glob.glob(os.path.join(folder, "**", "logs", "suites.jsonl"), recursive=True):
            with open(logs) as part_records:
                records.write(part_records.read())
    failed = sorted(str(part) for part, status in statuses.items() if status != 0)
    if failed:
        print("test kit: %s ended with another status than 0; the logs: %s" % (
            ", ".join(failed), folder))
        return 1
    shutil.rmtree(folder)
    return 0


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
            kit[match.group(2)] = VERDICTS[match.group(1)]
    counts = tuple(sum(v == verdict for v in kit.values())
                   for verdict in ("passed", "failed", "not run"))
    last = LAST_LINE.match(lines[-1]) if lines else None
    problems = []
    if not last:
        problems.append("the kit did not end with its count: %r" % (lines[-1] if lines else ""))
    elif tuple(int(n) for n in last.groups()) != counts:
        problems.append("the kit's count, %s, is not that of its lines" % lines[-1])
    ctest = ctest_verdicts(options.junit)
    for suite, verdict in kit.items():
        other = ctest.get(suite, "no such entry")
        if other != verdict:
            problems.append("%s: the kit says %s, ctest %s" % (suite, verdict, other))
    for problem in problems:
        print("test kit: " + problem)
    if not problems:
        print("test kit: %d suites, each with ctest's verdict (%d passed, %d failed, %d not run)"
              % ((len(kit),) + counts))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    run_parser = commands.add_parser("run")
    for option in ("--zip", "--wine-run", "--output"):
        run_parser.add_argument(option, required=True)
    run_parser.add_argument("--jobs", type=int, default=1)
    run_parser.add_argument("--split", choices=["configurations"])
    compare_parser = commands.add_parser("compare")
    for option in ("--kit", "--junit"):
        compare_parser.add_argument(option, required=True)
    options = parser.parse_args()
    return run(options) if options.command == "run" else compare(options)


if __name__ == "__main__":
    sys.exit(main())
