"""Shared helpers for the end-to-end tests: run the real binary, make
temporary folders, compare trees, run as an unprivileged user."""

import hashlib
import json
import os
import resource
import shutil
import subprocess
import tempfile
import threading
import unittest

QUORVEL = os.environ.get("QUORVEL", os.path.join(os.path.dirname(__file__), "../../build/quorvel"))
NOBODY = 65534


class Outcome:
    def __init__(self, proc):
        self.status = proc.returncode
        self.out = proc.stdout.decode("utf-8", "surrogateescape")
        self.err = proc.stderr.decode("utf-8", "surrogateescape")

    def __repr__(self):
        return f"Outcome(status={self.status}, out={self.out!r}, err={self.err!r})"


# Set to 1, every run through quorvel() also opens the status channel and
# checks what it says against the run's outcome (see check_status).
STATUS_RERUN = os.environ.get("QUORVEL_E2E_STATUS") == "1"
# The binary carries AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZED = os.environ.get("QUORVEL_E2E_SANITIZED") == "1"

# Every kind the channel's failed line may carry.
STATUS_KINDS = {"usage", "cancelled", "bad-name", "link-or-special", "name-clash",
                "changed-while-packing", "archive-damaged", "unsupported", "password-required",
                "password-wrong", "part-missing", "not-zip", "system", "no-space", "other"}
# The formats a not-zip failure names.
NOT_ZIP_FORMATS = {"7z", "rar", "gzip", "bzip2", "xz", "zstd", "tar", "cab", "alz", "egg"}


def quorvel(*args, cwd=None, env=None, as_nobody=False, open_files=None, timeout=600,
            password=None, pass_fds=()):
    """Runs the binary with args and returns its Outcome. open_files sets the
    limit on open descriptors (the Mac's default is 256). password (bytes)
    is handed over as the front end does: on a pipe named by
    QUORVEL_PASSWORD_FD. pass_fds are descriptors the child keeps, such as
    the one QUORVEL_ENTRIES_FD names."""
    if password is not None:
        read_end, write_end = os.pipe()
        os.write(write_end, password)
        os.close(write_end)
        env = dict(os.environ if env is None else env, QUORVEL_PASSWORD_FD=str(read_end))
        try:
            return _run([QUORVEL, *args], cwd, env, as_nobody, open_files, timeout,
                        (read_end, *pass_fds))
        finally:
            os.close(read_end)
    if STATUS_RERUN:
        outcome, lines = quorvel_with_status(*args, cwd=cwd, env=env, as_nobody=as_nobody,
                                             open_files=open_files, timeout=timeout,
                                             pass_fds=pass_fds)
        check_status(outcome, lines)
        return outcome
    return _run([QUORVEL, *args], cwd, env, as_nobody, open_files, timeout, pass_fds)


def _run(cmd, cwd, env, as_nobody, open_files, timeout, pass_fds):
    if as_nobody and os.geteuid() == 0:
        cmd = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *cmd]
    limit = None
    if open_files is not None:
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
    proc = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, timeout=timeout,
                          preexec_fn=limit, pass_fds=pass_fds)
    return Outcome(proc)


def start_with_status(args, cwd=None, env=None, as_nobody=False, open_files=None, reader=True,
                      password=None, pass_fds=()):
    """Starts the binary with a status pipe. Returns the process, the pipe's
    read end (None when reader is False: it is closed at once) and a thread
    collecting what the pipe says into a list once the process is done.
    password (bytes) comes on a second pipe, as quorvel() hands it over;
    pass_fds are the caller's, kept by the child and left open here."""
    r, w = os.pipe()
    env = dict(os.environ if env is None else env)
    env["QUORVEL_STATUS_FD"] = str(w)
    fds = (w,)
    if password is not None:
        pr, pw = os.pipe()
        os.write(pw, password)
        os.close(pw)
        env["QUORVEL_PASSWORD_FD"] = str(pr)
        fds = (w, pr)
    cmd = [QUORVEL, *args]
    if as_nobody and os.geteuid() == 0:
        cmd = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *cmd]

    def child_setup():
        if open_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))

    if not reader:
        os.close(r)
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, pass_fds=(*fds, *pass_fds),
                            preexec_fn=child_setup)
    for fd in fds:
        os.close(fd)
    return proc, (r if reader else None)


class StatusReader(threading.Thread):
    """Reads a status pipe to its end, line by line, noting when each came."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.file = os.fdopen(fd, "rb")
        self.lines = []
        self.first = threading.Event()

    def run(self):
        with self.file:
            for raw in self.file:
                self.lines.append(raw)
                self.first.set()
        self.first.set()

    def parsed(self):
        out = []
        for raw in self.lines:
            if not raw.endswith(b"\n"):
                raise AssertionError(f"status line without its line feed: {raw!r}")
            out.append(json.loads(raw.decode("utf-8")))
        return out


def quorvel_with_status(*args, cwd=None, env=None, as_nobody=False, open_files=None,
                        timeout=600, password=None, pass_fds=()):
    """Runs the binary with the status channel on and returns its Outcome and
    the channel's lines as parsed JSON objects."""
    proc, r = start_with_status(args, cwd, env, as_nobody, open_files, password=password,
                                pass_fds=pass_fds)
    reader = StatusReader(r)
    reader.start()
    out, err = proc.communicate(timeout=timeout)
    reader.join(timeout=timeout)
    proc.stdout, proc.stderr = out, err
    return Outcome(proc), reader.parsed()


def check_status(outcome, lines):
    """What every run's channel must say: a start line (if any) first, done
    counts that never fall, and a last line that tells the outcome: the
    printed path, or the kind and the error line itself. Raises
    AssertionError otherwise."""

    def need(ok, what):
        if not ok:
            raise AssertionError(f"{what}: {outcome!r} {lines!r}")

    need(lines, "no status line")
    events = [line["event"] for line in lines]
    need(events.count("start") <= 1 and "start" not in events[1:], "start is not first")
    need(all(e in ("progress", "warning") for e in events[1:-1] if e != "start"),
         "unexpected event")
    if "progress" in events or "warning" in events:
        need(events[0] == "start", "progress or warning before start")
    for line in lines:
        if line["event"] == "warning":
            need(set(line) == {"event", "kind", "name", "length"} and line["kind"] == "long-path",
                 "warning line fields")
    done_bytes = done_entries = 0
    for line in lines:
        if line["event"] == "progress":
            need(line["done_bytes"] >= done_bytes and line["done_entries"] >= done_entries,
                 "progress went back")
            need(line["total_bytes"] == lines[0]["total_bytes"] and
                 line["total_entries"] == lines[0]["total_entries"], "totals changed")
            done_bytes, done_entries = line["done_bytes"], line["done_entries"]
    last = lines[-1]
    if outcome.status == 0:
        need(last == {"event": "done", "path": outcome.out[:-1]}, "done line")
    else:
        need(last["event"] == "failed" and last["kind"] in STATUS_KINDS, "failed line")
        if last["kind"] == "not-zip":
            need(set(last) == {"event", "kind", "format", "message"} and
                 last["format"] in NOT_ZIP_FORMATS, "not-zip line fields")
        else:
            need(set(last) == {"event", "kind", "message"}, "failed line fields")
        # An error line that is not UTF-8 travels in the quoted form.
        if not any("\udc80" <= c <= "\udcff" for c in outcome.err):
            need(last["message"] == outcome.err[:-1], "message is not the error line")


class TempDirTest(unittest.TestCase):
    """A test with a fresh folder self.tmp, removed afterwards."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quorvel-e2e-")
        # Readable by an unprivileged user, for the permission tests.
        os.chmod(self.tmp, 0o777)
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        for root, dirs, _ in os.walk(self.tmp):
            for d in dirs:
                p = os.path.join(root, d)
                if not os.path.islink(p):
                    os.chmod(p, 0o700)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def mkdir(self, *parts, mode=0o755):
        p = self.path(*parts)
        os.makedirs(p, exist_ok=True)
        os.chmod(p, mode)
        return p

    def mount_tmpfs(self, name, size, read_only=False):
        """A small tmpfs at self.path(name), unmounted afterwards: a volume
        that fills up (or refuses writes) at a known point. Needs root; the
        test is skipped where it cannot mount."""
        point = self.mkdir(name, mode=0o777)
        opts = f"size={size},mode=0777" + (",ro" if read_only else "")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", opts, "tmpfs", point],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", point], check=False)
        return point

    def write(self, *parts, data=b"", mode=0o644, mtime=None):
        p = self.path(*parts)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        os.chmod(p, mode)
        if mtime is not None:
            os.utime(p, (mtime, mtime))
        return p

    def assertSucceeded(self, outcome, path=None):
        self.assertEqual(outcome.status, 0, outcome)
        self.assertEqual(outcome.err, "", outcome)
        self.assertTrue(outcome.out.endswith("\n") and outcome.out.count("\n") == 1, outcome)
        if path is not None:
            self.assertEqual(outcome.out, path + "\n")

    def assertFailed(self, outcome, message=None):
        self.assertEqual(outcome.status, 1, outcome)
        self.assertEqual(outcome.out, "", outcome)
        self.assertTrue(outcome.err.endswith("\n") and outcome.err.count("\n") == 1, outcome)
        if message is not None:
            self.assertEqual(outcome.err, message + "\n")

    def assertNoStaging(self, folder):
        leftovers = [n for n in os.listdir(folder) if n.startswith(".quorvel-")]
        self.assertEqual(leftovers, [], f"staging folder left in {folder}")


def tree(root):
    """{relative path: (kind, sha256 or None, mtime_ns)} of everything under root."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in dirnames + sorted(filenames):
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, root)
            st = os.lstat(p)
            if os.path.islink(p):
                out[rel] = ("link", os.readlink(p), None)
            elif os.path.isdir(p):
                out[rel] = ("dir", None, None)
            else:
                with open(p, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                out[rel] = ("file", digest, st.st_mtime_ns)
    return out


def files_under(root):
    """{relative path: content} of the regular files under root."""
    found = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            p = os.path.join(dirpath, name)
            with open(p, "rb") as f:
                found[os.path.relpath(p, root)] = f.read()
    return found
