#!/usr/bin/python3
"""The measuring half of bench/status.sh: for each folder, REPEAT rounds of
pack without and with the status channel, then unpack of the archive without
and with it, in turn. Prints the fastest of each.

With --callgrind, each of the four runs goes once under callgrind instead,
and the user-space instructions are compared, which a loaded machine does not
change. Under callgrind the program runs some fifty times slower, so the
channel's thread, which wakes every 100 ms, wakes fifty times as often as in
a real run: its count is shown apart, and the job's ratio leaves it out. For
pack, the survey that finds the totals is the work before the archive file
is created (callgrind's dump there), shown apart and left out likewise.

Usage: status_turns.py [--callgrind] QUORVEL FOLDER...
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def run(quorvel, args, channel, prefix=()):
    """(elapsed s, cpu s, s until the start line or None) of one run."""
    env = dict(os.environ)
    r = w = None
    started = []
    if channel:
        r, w = os.pipe()
        env["QUORVEL_STATUS_FD"] = str(w)
    began = time.monotonic()
    proc = subprocess.Popen([*prefix, quorvel, *args], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL if prefix else None,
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


# The archive is the first file pack creates: what runs before it, the
# survey among it, is told apart in a dump of its own.
PACK_DUMP = "quorvel::File::createExclusive*"
CHANNEL_THREAD = "StatusChannel::State::run"


def instructions(quorvel, args, channel, work):
    """{(part, thread): instructions} of one run under callgrind, and the
    channel's thread number or None."""
    out = os.path.join(work, "callgrind")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    prefix = ["valgrind", "--tool=callgrind", "--separate-threads=yes",
              f"--callgrind-out-file={out}/cg.%p"]
    if args[0] == "pack":
        prefix.append(f"--dump-before={PACK_DUMP}")
    run(quorvel, args, channel, prefix)
    counts = {}
    channel_thread = None
    for path in glob.glob(os.path.join(out, "cg.*")):
        with open(path, errors="replace") as f:
            text = f.read()
        header = dict(re.findall(r"^(part|thread|totals): (\d+)$", text, re.M))
        if "totals" not in header:
            continue  # the empty file beside those of each thread
        thread = int(header["thread"])
        counts[(int(header["part"]), thread)] = int(header["totals"])
        if CHANNEL_THREAD in text:
            channel_thread = thread
    shutil.rmtree(out)
    return counts, channel_thread


def callgrind(quorvel, folders, work):
    print(f"{'folder':<14} {'op':<7} {'off Mi':>9} {'on Mi':>9} {'on/off':>7} "
          f"{'channel Mi':>11} {'survey Mi':>10} {'job on/off':>11}")
    for folder in folders:
        folder = os.path.abspath(folder)
        name = os.path.basename(folder)
        archive = os.path.join(work, name + ".zip")
        for op in ("pack", "unpack"):
            runs = {}
            for channel in (False, True):
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                args = ["pack", out, folder] if op == "pack" else ["unpack", out, archive]
                runs[channel] = instructions(quorvel, args, channel, work)
                if op == "pack" and not channel:
                    shutil.move(os.path.join(out, name + ".zip"), archive)
            shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
            (off, _), (on, thread) = runs[False], runs[True]
            everything = sum(on.values()) / sum(off.values())
            channel_ir = sum(n for (_, t), n in on.items() if t == thread)
            job_on = sum(n for (_, t), n in on.items() if t != thread)
            job_off = sum(off.values())
            survey = None
            if op == "pack":
                # The first part of each run ends where the archive is created.
                first_on = sum(n for (p, t), n in on.items() if p == 1 and t != thread)
                first_off = sum(n for (p, _), n in off.items() if p == 1)
                survey = first_on - first_off
                job_on -= survey
            print(f"{name:<14} {op:<7} {job_off / 1e6:9.1f} {sum(on.values()) / 1e6:9.1f} "
                  f"{everything:7.4f} {channel_ir / 1e6:11.1f} "
                  f"{survey / 1e6 if survey is not None else float('nan'):10.1f} "
                  f"{job_on / job_off:11.4f}", flush=True)
        os.remove(archive)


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
    argv = sys.argv[1:]
    counting = argv[:1] == ["--callgrind"]
    if counting:
        argv = argv[1:]
    if len(argv) < 2:
        sys.exit(__doc__)
    if counting:
        work = tempfile.mkdtemp(prefix="quorvel-status-bench.")
        try:
            callgrind(argv[0], argv[1:], work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    else:
        main(argv[0], argv[1:])
