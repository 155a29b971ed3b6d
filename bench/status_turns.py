#!/usr/bin/python3
"""The timing half of bench/status.sh: for each folder, REPEAT rounds of pack
without and with the status channel, then unpack of the archive without and
with it, in turn. Prints the fastest of each.

Usage: status_turns.py QUORVEL FOLDER...
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def run(quorvel, args, channel):
    """(elapsed s, cpu s, s until the start line or None) of one run."""
    env = dict(os.environ)
    r = w = None
    started = []
    if channel:
        r, w = os.pipe()
        env["QUORVEL_STATUS_FD"] = str(w)
    began = time.monotonic()
    proc = subprocess.Popen([quorvel, *args], env=env, stdout=subprocess.DEVNULL,
                            pass_fds=(w,) if channel else ())
    reader = None
    if channel:
        os.close(w)

        def read():
            with os.fdopen(r, "rb") as f:
                for line in f:
                    if not started and line.startswith(b'{"event":"start"'):
                        started.append(time.monotonic() - began)

        reader = threading.Thread(target=read)
        reader.start()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - began
    proc.returncode = os.waitstatus_to_exitcode(status)
    if reader:
        reader.join()
    if proc.returncode != 0:
        sys.exit(f"{quorvel} {' '.join(args)} failed")
    return elapsed, usage.ru_utime + usage.ru_stime, started[0] if started else None


def main(quorvel, folders):
    repeat = int(os.environ.get("REPEAT", "5"))
    print(f"{'folder':<14} {'op':<7} {'off s':>7} {'on s':>7} {'on/off':>7} {'off cpu':>8} "
          f"{'on cpu':>8} {'survey s':>9} {'on-survey/off':>14}")
    work = tempfile.mkdtemp(prefix="quorvel-status-bench.")
    try:
        for folder in folders:
            folder = os.path.abspath(folder)
            name = os.path.basename(folder)
            best = {}
            for _ in range(repeat):
                for op, channel in (("pack", False), ("pack", True), ("unpack", False),
                                    ("unpack", True)):
                    out = os.path.join(work, "out")
                    shutil.rmtree(out, ignore_errors=True)
                    os.mkdir(out)
                    if op == "pack":
                        args = ["pack", out, folder]
                    else:
                        args = ["unpack", out, os.path.join(work, name + ".zip")]
                    os.sync()
                    result = run(quorvel, args, channel)
                    if op == "pack" and not channel:
                        shutil.move(os.path.join(out, name + ".zip"),
                                    os.path.join(work, name + ".zip"))
                    key = (op, channel)
                    old = best.get(key)
                    # Each figure is the least of its rounds.
                    best[key] = result if old is None else tuple(
                        min(a, b) if a is not None else b for a, b in zip(result, old))
                shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
            for op in ("pack", "unpack"):
                off, on = best[(op, False)], best[(op, True)]
                survey = on[2] if op == "pack" else None
                without = f"{(on[0] - survey) / off[0]:.3f}" if survey is not None else "-"
                print(f"{name:<14} {op:<7} {off[0]:7.2f} {on[0]:7.2f} {on[0] / off[0]:7.3f} "
                      f"{off[1]:8.2f} {on[1]:8.2f} "
                      f"{survey if survey is not None else float('nan'):9.3f} {without:>14}",
                      flush=True)
            os.remove(os.path.join(work, name + ".zip"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
