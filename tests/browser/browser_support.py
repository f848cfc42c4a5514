"""What the browser tests share: replaying transcripts through the real DLL
into the stand-in desktop search, and starting headless Chromium."""

import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run.sh")


def replay_into_standin(bin_dir, transcripts, work, registry_key):
    """Replays the transcripts, without their pauses unless asked, from a
    component that has never registered; returns the stand-in's log."""
    env = dict(os.environ)
    env["TARNIDX_STANDIN_LOG"] = os.path.join(work, "events.jsonl")
    env["TARNIDX_STANDIN_REGISTRY"] = "Software\\TarnidxStandin\\" + registry_key
    run = lambda *args: subprocess.run([WINE_RUN, *args], env=env, check=True,
                                       stdout=subprocess.DEVNULL, timeout=300)
    if os.path.exists(env["TARNIDX_STANDIN_LOG"]):
        os.remove(env["TARNIDX_STANDIN_LOG"])
    run(os.path.join(bin_dir, "tarnidx_standin_register.exe"), "register")
    run(os.path.join(bin_dir, "tarnidx_standin_register.exe"), "reset")
    for transcript, pauses in transcripts:
        run(os.path.join(bin_dir, "tarnidx_replay.exe"), *([] if pauses else ["--no-pauses"]),
            transcript)
    return env["TARNIDX_STANDIN_LOG"]


def find_program(setting, *names):
    """The program that the environment variable SETTING names, else the
    first of NAMES on PATH."""
    chosen = os.environ.get(setting) or next(filter(None, map(shutil.which, names)), None)
    if not chosen:
        raise SystemExit(f"{' or '.join(names)} not found on PATH (or set {setting})")
    return chosen


def chromium():
    return find_program("TARNIDX_CHROMIUM", "chromium", "chromium-browser")


def chromium_arguments(work):
    """Headless, quiet and with a fresh profile in WORK."""
    args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--user-data-dir=" + os.path.join(work, "profile")]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium refuses to start as root otherwise
    return args
