"""A macOS-like volume for the end-to-end tests: a FUSE pass-through file
system over a scratch folder that behaves like APFS where quorvel meets it.

What it emulates:
- Names are looked up case-insensitively and normalization-insensitively
  (two names are one when their NFD forms case-fold alike) but stored as
  given: creating "Readme.txt" where "README.TXT" exists fails with EEXIST,
  and a directory listing shows the spelling that created the entry.
- A name that is not well-formed UTF-8 fails with EILSEQ, in every
  operation that takes a path.
- Rename takes no flags: rename with RENAME_NOREPLACE (RENAME_EXCL on macOS)
  fails with EINVAL, as on the SMB, exFAT and FUSE volumes that lack it, so
  only plain renames reach the file system. A plain rename over an entry whose
  name differs in case replaces it and keeps the new spelling, like APFS.

- Extended attributes, as chosen with --xattrs: "none" (the default) refuses
  every one with ENOTSUP, like a volume that keeps none; "kept" stores them
  on the backing entries, like APFS.

What it does not emulate: resource forks and the AppleDouble files other
volumes store extended attributes in; hard links, devices and named
pipes (refused); APFS's own case-folding table (Python's Unicode data is used)
and its 255-byte name limit (the backing folder's applies); clones,
snapshots, firmlinks, file IDs and permissions of its own (the backing
folder's owner and modes apply, and the file system runs as root). The
kernel's name and attribute caches are turned off so every lookup reaches it,
which makes it much slower than a real volume, and a case-changing rename is
two renames of the backing folder, not one atomic step.

Test hooks, for races: each --competitor PATH (relative to the mount, "/" at
the end for a folder) is created, as another program would, right after the
first lookup that found it missing; that lookup still answers "missing".
Each plain rename is logged as one JSON line to --log: its source, its
destination, and what the destination held (null, or its kind and the number
of bytes or entries it had). With "kept" attributes, setting one on an entry
whose name is given with --xattr-full NAME fails with ENOSPC, as on a volume
whose room for attributes has run out. With --statfs none the volume reports
no blocks and no free space at all, as some network and FUSE volumes do;
otherwise it reports the backing folder's.

Run as: python3 maclike_fs.py BACKING MOUNTPOINT [--log FILE]
[--competitor PATH]... [--xattrs none|kept] [--xattr-full NAME]...
[--statfs backing|none] ; it
mounts in the foreground and unmounts on SIGTERM, or by itself when the
process that started it goes away.
"""

import argparse
import errno
import json
import os
import stat
import subprocess
import sys
import threading
import time
import unicodedata

import fusepy
from fusepy import FUSE, FuseOSError, Operations

# Paths arrive as Latin-1 text so that every byte survives, valid UTF-8 or
# not; the checks below decode them themselves.
ENCODING = "latin-1"


def raw(path):
    return path.encode(ENCODING)


def text(name_bytes):
    return name_bytes.decode(ENCODING)


def fold_key(name_bytes):
    """The key under which APFS compares names: case-folded NFD."""
    name = name_bytes.decode("utf-8")
    return unicodedata.normalize("NFD", unicodedata.normalize("NFD", name).casefold())


def check_utf8(path_bytes):
    try:
        path_bytes.decode("utf-8")
    except UnicodeDecodeError:
        raise FuseOSError(errno.EILSEQ)


class MacLikeFS(Operations):
    use_ns = True

    def __init__(self, backing, log=None, competitors=(), xattrs="none", xattr_full=(),
                 statfs="backing"):
        self.backing = os.fsencode(os.path.abspath(backing))
        self.statfs_from = statfs
        self.log = log
        self.competitors = {raw(c.rstrip("/")): c.endswith("/") for c in competitors}
        self.xattrs = xattrs
        self.xattr_full = {raw(n) for n in xattr_full}

    # Lookup

    def find(self, folder, name):
        """The stored name in the backing folder that matches name, or None."""
        if os.path.lexists(os.path.join(folder, name)):
            return name
        key = fold_key(name)
        try:
            stored = os.listdir(folder)
        except NotADirectoryError:
            raise FuseOSError(errno.ENOTDIR)
        for candidate in stored:
            if fold_key(candidate) == key:
                return candidate
        return None

    def resolve(self, path):
        """The backing path of an existing entry; ENOENT when there is none."""
        p = raw(path)
        check_utf8(p)
        direct = self.backing + p
        if os.path.lexists(direct):
            return direct
        current = self.backing
        for name in p.strip(b"/").split(b"/"):
            match = self.find(current, name)
            if match is None:
                self.competitor_strikes(p)
                raise FuseOSError(errno.ENOENT)
            current = os.path.join(current, match)
        return current

    def place(self, path):
        """(backing folder, name as given, stored match or None) for an entry
        about to be created or renamed to."""
        p = raw(path)
        check_utf8(p)
        parent, name = p.rsplit(b"/", 1)
        folder = self.resolve(text(parent) or "/")
        if not os.path.isdir(folder):
            raise FuseOSError(errno.ENOTDIR)
        return folder, name, self.find(folder, name)

    def competitor_strikes(self, p):
        folder = self.competitors.pop(p.lstrip(b"/"), None)
        if folder is None:
            return
        target = self.backing + p
        if folder:
            os.mkdir(target, 0o751)
        else:
            with open(target, "xb") as f:
                f.write(b"theirs")

    # Attributes

    def getattr(self, path, fh=None):
        st = os.lstat(self.resolve(path))
        keys = ("st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size", "st_blocks")
        out = {k: getattr(st, k) for k in keys}
        out.update(st_atime=st.st_atime_ns, st_mtime=st.st_mtime_ns, st_ctime=st.st_ctime_ns)
        return out

    def access(self, path, amode):
        self.resolve(path)
        return 0

    def chmod(self, path, mode):
        os.chmod(self.resolve(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.resolve(path), uid, gid, follow_symlinks=False)

    def utimens(self, path, times=None):
        os.utime(self.resolve(path), ns=times, follow_symlinks=False)

    def statfs(self, path):
        if self.statfs_from == "none":
            return {}
        sv = os.statvfs(self.backing)
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                "f_files", "f_flag", "f_frsize", "f_namemax")
        return {k: getattr(sv, k) for k in keys}

    # Extended attributes: the defaults refuse them all with ENOTSUP.

    def kept(self):
        if self.xattrs != "kept":
            raise FuseOSError(errno.ENOTSUP)

    def getxattr(self, path, name, position=0):
        self.kept()
        try:
            return os.getxattr(self.resolve(path), name, follow_symlinks=False)
        except OSError as e:
            raise FuseOSError(e.errno)

    def listxattr(self, path):
        if self.xattrs != "kept":
            return []
        return os.listxattr(self.resolve(path), follow_symlinks=False)

    def setxattr(self, path, name, value, options, position=0):
        self.kept()
        if raw(path).rsplit(b"/", 1)[-1] in self.xattr_full:
            raise FuseOSError(errno.ENOSPC)
        try:
            os.setxattr(self.resolve(path), name, value, options, follow_symlinks=False)
        except OSError as e:
            raise FuseOSError(e.errno)

    def removexattr(self, path, name):
        self.kept()
        try:
            os.removexattr(self.resolve(path), name, follow_symlinks=False)
        except OSError as e:
            raise FuseOSError(e.errno)

    # Folders

    def readdir(self, path, fh):
        return [".", ".."] + [text(n) for n in os.listdir(self.resolve(path))]

    def mkdir(self, path, mode):
        folder, name, match = self.place(path)
        if match is not None:
            raise FuseOSError(errno.EEXIST)
        os.mkdir(os.path.join(folder, name), mode)

    def rmdir(self, path):
        os.rmdir(self.resolve(path))

    # Files

    def create(self, path, mode, fi=None):
        folder, name, match = self.place(path)
        if match is not None:
            raise FuseOSError(errno.EEXIST)
        return os.open(os.path.join(folder, name), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def open(self, path, flags):
        return os.open(self.resolve(path), flags & ~(os.O_CREAT | os.O_EXCL))

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self.resolve(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    def unlink(self, path):
        os.unlink(self.resolve(path))

    # Links

    def symlink(self, target, source):
        folder, name, match = self.place(target)
        if match is not None:
            raise FuseOSError(errno.EEXIST)
        os.symlink(raw(source), os.path.join(folder, name))

    def readlink(self, path):
        return text(os.readlink(self.resolve(path)))

    def link(self, target, source):
        raise FuseOSError(errno.ENOTSUP)

    def mknod(self, path, mode, dev):
        raise FuseOSError(errno.ENOTSUP)

    # Rename: plain only; the kernel refuses flags before they get here.

    def rename(self, old, new):
        source = self.resolve(old)
        folder, name, match = self.place(new)
        destination = os.path.join(folder, name)
        replaced = None
        if match is not None and os.path.join(folder, match) != source:
            existing = os.path.join(folder, match)
            st = os.lstat(existing)
            if stat.S_ISDIR(st.st_mode):
                replaced = {"kind": "folder", "entries": len(os.listdir(existing))}
            else:
                replaced = {"kind": "file" if stat.S_ISREG(st.st_mode) else "other",
                            "bytes": st.st_size}
            # Replace it under its stored spelling, then take the new one.
            os.rename(source, existing)
            source = existing
        os.rename(source, destination)
        if self.log:
            with open(self.log, "a") as f:
                f.write(json.dumps({"from": old, "to": new, "replaced": replaced}) + "\n")


def unmount_when_orphaned(mountpoint, parent):
    """Unmounts if the process that started this one goes away, so a killed
    test run leaves no mount behind."""
    while os.getppid() == parent:
        time.sleep(0.5)
    subprocess.run(["umount", "-l", mountpoint], check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    parser.add_argument("--log")
    parser.add_argument("--competitor", action="append", default=[])
    parser.add_argument("--xattrs", choices=("none", "kept"), default="none")
    parser.add_argument("--xattr-full", action="append", default=[])
    parser.add_argument("--statfs", choices=("backing", "none"), default="backing")
    args = parser.parse_args()
    fusepy.log.disabled = True
    threading.Thread(target=unmount_when_orphaned, args=(args.mountpoint, os.getppid()),
                     daemon=True).start()
    fs = MacLikeFS(args.backing, args.log, args.competitor, args.xattrs, args.xattr_full,
                   args.statfs)
    # No kernel caching of names or attributes: a cached entry would answer for
    # one spelling after the entry was removed or renamed under another.
    FUSE(fs, args.mountpoint, encoding=ENCODING, foreground=True, nothreads=True,
         use_ino=True, hard_remove=True, entry_timeout=0, negative_timeout=0,
         attr_timeout=0, fsname="maclike")


if __name__ == "__main__":
    sys.exit(main())
