"""Shared helpers for the end-to-end tests: run the real binary, make
temporary folders, compare trees, run as an unprivileged user."""

import hashlib
import os
import resource
import shutil
import subprocess
import tempfile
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


def quorvel(*args, cwd=None, env=None, as_nobody=False, open_files=None, timeout=600,
            password=None):
    """Runs the binary with args and returns its Outcome. open_files sets the
    limit on open descriptors (the Mac's default is 256). password (bytes)
    is handed over as the front end does: on a pipe named by
    QUORVEL_PASSWORD_FD."""
    if password is not None:
        read_end, write_end = os.pipe()
        os.write(write_end, password)
        os.close(write_end)
        env = dict(os.environ if env is None else env, QUORVEL_PASSWORD_FD=str(read_end))
        try:
            return _run([QUORVEL, *args], cwd, env, as_nobody, open_files, timeout, (read_end,))
        finally:
            os.close(read_end)
    return _run([QUORVEL, *args], cwd, env, as_nobody, open_files, timeout, ())


def _run(cmd, cwd, env, as_nobody, open_files, timeout, pass_fds):
    if as_nobody and os.geteuid() == 0:
        cmd = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *cmd]
    limit = None
    if open_files is not None:
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
    proc = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, timeout=timeout,
                          preexec_fn=limit, pass_fds=pass_fds)
    return Outcome(proc)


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
