#!/usr/bin/python3
"""Runs quorvel with the status channel and draws a live progress bar in the
terminal: the quickest way to watch the channel, and a model for a front end.

Usage: tools/progress.py pack SAVE-FOLDER SOURCE...
       tools/progress.py unpack SAVE-FOLDER ARCHIVE
       tools/progress.py test ARCHIVE
Environment: QUORVEL=the binary (default build/quorvel beside this folder).

The engine's own lines (the published path, or the error line) pass through
unchanged, and the script exits with the engine's status. Ctrl-C reaches the
engine, which stops and reports "cancelled".
"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QUORVEL = os.environ.get("QUORVEL", os.path.join(HERE, "..", "build", "quorvel"))


def size(n):
    for unit in ("B", "KB", "MB", "GB"):
        if n < 1000 or unit == "GB":
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1000


def bar_line(event, began):
    """One line of the bar, fitted to the terminal's width."""
    total = event["total_bytes"]
    done = event["done_bytes"]
    share = min(done / total, 1.0) if total else 1.0
    columns = shutil.get_terminal_size((100, 20)).columns
    width = max(10, min(40, columns - 70))
    filled = int(share * width)
    rate = done / max(time.monotonic() - began, 1e-3)
    left = f"{(total - done) / rate:4.0f}s left" if rate and done < total else "         "
    counts = f"{event['done_entries']}/{event['total_entries']}"
    line = (f"[{'#' * filled}{'.' * (width - filled)}] {share * 100:5.1f}% "
            f"{size(done)}/{size(total)} {counts} {size(rate)}/s {left} ")
    room = max(columns - 1 - len(line), 10)
    name = event["current"]
    return line + (name if len(name) <= room else "…" + name[-(room - 1):])


def main(args, env=None, pass_fds=()):
    """Runs the job; env and pass_fds: more for the engine (tools/browse.py
    hands it chosen entries and a password on descriptors)."""
    if len(args) < 1 or args[0] not in ("pack", "unpack", "test"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    r, w = os.pipe()
    env = dict(os.environ if env is None else env, QUORVEL_STATUS_FD=str(w))
    proc = subprocess.Popen([QUORVEL, *args], env=env, pass_fds=(w, *pass_fds))
    os.close(w)
    tty = sys.stderr.isatty()
    began = time.monotonic()
    last = None
    with os.fdopen(r, "rb") as status:
        for raw in status:
            try:
                event = json.loads(raw)
            except ValueError:
                continue  # a line cut short by an engine that was killed
            if event["event"] == "start":
                began = time.monotonic()
                print(f"{event['op']}: {event['total_entries']} entries, "
                      f"{size(event['total_bytes'])}", file=sys.stderr)
            elif event["event"] == "progress":
                line = bar_line(event, began)
                print(("\r\033[K" if tty else "") + line, end="" if tty else "\n",
                      file=sys.stderr, flush=True)
            elif event["event"] == "warning":
                # long-path, the one kind so far: Explorer will likely fail on it.
                print(("\r\033[K" if tty else "") + f"warning: {event['name']} is "
                      f"{event['length']} UTF-16 units long, too long for Windows",
                      file=sys.stderr)
            else:
                last = event
    while True:
        try:
            status = proc.wait()
            break
        except KeyboardInterrupt:
            continue  # the engine got the interrupt too and is ending the job
    if tty:
        print(file=sys.stderr)
    if last is not None:
        if last["event"] == "done":
            print(f"done in {time.monotonic() - began:.1f}s", file=sys.stderr)
        else:
            print(f"failed ({last['kind']})", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
