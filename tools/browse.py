#!/usr/bin/python3
"""Looks inside an archive before unpacking it, takes out only some of it, or
tests it: a front end's view of `quorvel list`, QUORVEL_ENTRIES_FD and
`quorvel test`, drawn in the terminal.

Usage: tools/browse.py [--flat] ARCHIVE                 the entries as a tree (--flat: a table)
       tools/browse.py take SAVE-FOLDER ARCHIVE PATH...  unpack only these entries (a folder
                                                          brings everything below it)
       tools/browse.py test ARCHIVE                      read every entry, write nothing
Environment: QUORVEL=the binary (default build/quorvel beside this folder);
QUORVEL_PASSWORD (for this demo only; a front end hands the password on a
descriptor, as done here).

Each entry shows its size, what unpack would do with it and why not. The
engine's own lines (the published path, or the error line) pass through, and
the script exits with the engine's status.
"""

import json
import os
import subprocess
import sys

import progress

HERE = os.path.dirname(os.path.abspath(__file__))
QUORVEL = os.environ.get("QUORVEL", os.path.join(HERE, "..", "build", "quorvel"))

MARKS = {"extract": " ", "skip": "-", "refuse": "!", "unknown": "?"}


def password_fds(env):
    """Hands QUORVEL_PASSWORD over on a pipe, as a front end would."""
    secret = os.environ.get("QUORVEL_PASSWORD")
    if secret is None:
        return ()
    r, w = os.pipe()
    os.write(w, secret.encode())
    os.close(w)
    env["QUORVEL_PASSWORD_FD"] = str(r)
    return (r,)


def list_entries(archive):
    env = dict(os.environ)
    fds = password_fds(env)
    proc = subprocess.run([QUORVEL, "list", archive], env=env, pass_fds=fds,
                          capture_output=True)
    for fd in fds:
        os.close(fd)
    if proc.returncode != 0:
        sys.stderr.buffer.write(proc.stderr)
        sys.exit(proc.returncode)
    return [json.loads(line) for line in proc.stdout.splitlines()]


def describe(entry):
    why = f": {entry['message']}" if entry["outcome"] == "refuse" else ""
    lock = "" if entry["encryption"] == "none" else f" [{entry['encryption']}]"
    return f"{entry['outcome']}{lock}{why}"


def show_table(entries):
    for e in entries:
        size = "" if e["kind"] == "folder" else progress.size(e["size"])
        note = "" if e["outcome"] == "extract" and e["encryption"] == "none" \
            else f"  ({describe(e)})"
        print(f"{e['index']:>6} {MARKS[e['outcome']]} {size:>9}  {e['modified'][:16]}  "
              f"{e['name']}{note}")


def show_tree(entries):
    """Folders before what they hold, each with the total of its files."""
    root = {"children": {}, "bytes": 0}
    for e in entries:
        node = root
        parts = [p for p in e["name"].split("/") if p not in ("", ".")]
        for part in parts[:-1]:
            node["bytes"] += e["size"]
            node = node["children"].setdefault(part, {"children": {}, "bytes": 0})
        node["bytes"] += e["size"]
        if parts:
            leaf = node["children"].setdefault(parts[-1], {"children": {}, "bytes": 0})
            leaf["entry"] = e

    def walk(node, depth):
        for name, child in sorted(node["children"].items()):
            e = child.get("entry")
            folder = child["children"] or (e and e["kind"] == "folder")
            mark = MARKS[e["outcome"]] if e else " "
            index = f"{e['index']:>6}" if e else "      "
            size = progress.size(child["bytes"] if folder else e["size"])
            note = "" if not e or e["outcome"] == "extract" and e["encryption"] == "none" \
                else f"  ({describe(e)})"
            print(f"{index} {mark} {size:>9}  {'  ' * depth}{name}{'/' if folder else ''}{note}")
            walk(child, depth + 1)

    walk(root, 0)
    counts = {}
    for e in entries:
        counts[e["outcome"]] = counts.get(e["outcome"], 0) + 1
    print(f"{len(entries)} entries, {progress.size(root['bytes'])}: "
          + ", ".join(f"{n} {k}" for k, n in sorted(counts.items())), file=sys.stderr)


def take(save, archive, paths):
    """Unpacks the entries named by path (as listed), through the progress bar."""
    entries = list_entries(archive)
    by_name = {}
    for e in entries:
        by_name.setdefault(e["name"].rstrip("/"), e["index"])
    missing = [p for p in paths if p.rstrip("/") not in by_name]
    if missing:
        print(f"not in the archive: {', '.join(missing)}", file=sys.stderr)
        return 2
    r, w = os.pipe()
    os.write(w, "".join(f"{by_name[p.rstrip('/')]}\n" for p in paths).encode())
    os.close(w)
    return run_with_bar(["unpack", save, archive], {"QUORVEL_ENTRIES_FD": str(r)}, (r,))


def run_with_bar(args, more_env, fds):
    env = dict(os.environ, **more_env)
    fds = fds + password_fds(env)
    try:
        return progress.main(args, env=env, pass_fds=fds)
    finally:
        for fd in fds:
            os.close(fd)


def main(args):
    if args[:1] == ["take"] and len(args) >= 4:
        return take(args[1], args[2], args[3:])
    if args[:1] == ["test"] and len(args) == 2:
        return run_with_bar(["test", args[1]], {}, ())
    flat = args[:1] == ["--flat"]
    if flat:
        args = args[1:]
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    entries = list_entries(args[0])
    if flat:
        show_table(entries)
    else:
        show_tree(entries)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
