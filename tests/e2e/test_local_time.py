"""The MS-DOS date and time hold the local clock, as Windows and every peer
read and write them: pack's bytes against Python's zipfile and Info-ZIP zip,
unpack's restored times against unzip and bsdtar, each under the same TZ."""

import os
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

from support import TempDirTest, quorvel

# Moments (UTC seconds) packed in each zone: ordinary days in winter and in
# summer, and the moments around each change of offset.
PACK_CASES = {
    "UTC": [1704103200, 1719842400],
    "Asia/Seoul": [1704070800, 1709652600],  # 10:00; 00:30 on 2024-03-06 (15:30 UTC the day before)
    "America/New_York": [
        1704121200,            # 2024-01-01 10:00 EST
        1719842400,            # 2024-07-01 10:00 EDT
        1710053998,            # 2024-03-10 01:59:58 EST, just before the jump
        1710054000,            # 03:00 EDT, the jump
        1730611800,            # 2024-11-03 01:30 EDT, the first
        1730615400,            # 01:30 EST, the second
    ],
    "Australia/Lord_Howe": [
        1704063600,            # 2024-01-01 10:00 +11
        1719790200,            # 2024-07-01 10:00 +10:30
        1712413800,            # 2024-04-07 01:30 +11, the first
        1712415600,            # 01:30 +10:30, the second
        1728142200,            # 2024-10-06 02:30 +11, the jump from 02:00 +10:30
    ],
    "America/St_Johns": [1704115800, 1719837000],  # 10:00 at -3:30 and at -2:30
    "Pacific/Kiritimati": [1704052800, 788817600],  # 10:00 at +14; 1994-12-30 10:00 at -10
}

# Clock readings stored as MS-DOS fields only, unpacked in each zone. A
# reading that a change skips is read with the offset before the change; one
# that it repeats is the second occurrence (the later of the two moments
# either offset gives, as glibc's mktime reads them).
UNPACK_CASES = {
    "UTC": [(2024, 1, 1, 10, 0, 0), (2024, 7, 1, 10, 0, 0)],
    "Asia/Seoul": [(2024, 1, 1, 10, 0, 0), (2024, 3, 6, 0, 30, 0)],
    "America/New_York": [
        (2024, 1, 1, 10, 0, 0), (2024, 7, 1, 10, 0, 0),
        (2024, 3, 10, 1, 59, 58), (2024, 3, 10, 3, 0, 0),
        (2024, 3, 10, 2, 30, 0),   # skipped: 03:30 EDT
        (2024, 11, 3, 1, 30, 0),   # repeated: 01:30 EST
        (2024, 11, 3, 0, 59, 58), (2024, 11, 3, 2, 0, 0),
    ],
    "Australia/Lord_Howe": [
        (2024, 1, 1, 10, 0, 0), (2024, 7, 1, 10, 0, 0),
        (2024, 10, 6, 2, 10, 0),   # skipped: 02:40 +11
        (2024, 4, 7, 1, 40, 0),    # repeated: 01:40 +10:30
    ],
    "America/St_Johns": [(2024, 1, 1, 10, 0, 0), (2024, 7, 1, 10, 0, 0)],
    "Pacific/Kiritimati": [(2024, 1, 1, 10, 0, 0), (1994, 12, 30, 10, 0, 0)],
}

# Where unzip 6.0 reads otherwise: it applies a daylight-saving shift of one
# hour whatever the zone's (Lord Howe's is half an hour), and takes a skipped
# reading with the offset after the change (02:30 in New York becomes 01:30
# EST), and it reads every date with the zone's present standard offset
# (Kiritimati was at -10 until the end of 1994). bsdtar agrees with quorvel on
# every case.
UNZIP_DIFFERS = {
    ("Pacific/Kiritimati", (1994, 12, 30, 10, 0, 0)),
    ("America/New_York", (2024, 3, 10, 2, 30, 0)),
    ("Australia/Lord_Howe", (2024, 1, 1, 10, 0, 0)),
    ("Australia/Lord_Howe", (2024, 10, 6, 2, 10, 0)),
}


def expected_moment(zone, reading):
    """The later of the moments the reading stands for with either fold."""
    return max(int(datetime(*reading, tzinfo=ZoneInfo(zone), fold=fold).timestamp())
               for fold in (0, 1))


def env_in(zone):
    return dict(os.environ, TZ=zone, LC_ALL="C.UTF-8")


def local_fields(archive):
    """{name: (MS-DOS time, MS-DOS date, extended time or None)} from the
    local file headers, as stored."""
    out = {}
    with zipfile.ZipFile(archive) as z, open(archive, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset)
            (sig, _, _, _, dos_time, dos_date, _, _, _, name_len,
             extra_len) = struct.unpack("<IHHHHHIIIHH", f.read(30))
            assert sig == 0x04034B50
            f.seek(name_len, 1)
            extra = f.read(extra_len)
            stamp = None
            i = 0
            while i + 4 <= len(extra):
                tag, size = struct.unpack_from("<HH", extra, i)
                if tag == 0x5455 and extra[i + 4] & 1:
                    stamp = struct.unpack_from("<I", extra, i + 5)[0]
                i += 4 + size
            out[info.filename] = (dos_time, dos_date, stamp)
    return out


def python_zip(archive, src, names, zone):
    """Python's zipfile in a process of its own under TZ=zone:
    ZipInfo.from_file takes the fields from time.localtime."""
    script = ("import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    for n in sys.argv[3:]:\n"
              "        z.write(sys.argv[2] + '/' + n, 'src/' + n)\n")
    subprocess.run([sys.executable, "-c", script, archive, src, *names], env=env_in(zone), check=True)


class PackWritesTheLocalClock(TempDirTest):
    def test_fields_match_python_zipfile_and_info_zip_in_every_zone(self):
        for zone, moments in PACK_CASES.items():
            with self.subTest(zone=zone):
                root = self.path(zone.replace("/", "-"))
                src = os.path.join(root, "src")
                os.makedirs(src)
                # Each moment on an even second and on the odd one after it.
                stamps = {}
                for i, t in enumerate(moments):
                    for name, stamp in ((f"f{i}.txt", t), (f"g{i}.txt", t + 1)):
                        with open(os.path.join(src, name), "w") as f:
                            f.write(name)
                        os.utime(os.path.join(src, name), (stamp, stamp))
                        stamps[name] = stamp
                save = os.path.join(root, "save")
                os.makedirs(save)
                out = quorvel("pack", save, src, env=env_in(zone))
                self.assertSucceeded(out, os.path.join(save, "src.zip"))
                ours = local_fields(os.path.join(save, "src.zip"))

                python = os.path.join(root, "python.zip")
                python_zip(python, src, list(stamps), zone)
                theirs = local_fields(python)
                # Info-ZIP rounds an odd second up, so only the even ones.
                even = [name for name in stamps if name.startswith("f")]
                info_zip = {}
                if shutil.which("zip"):
                    izip = os.path.join(root, "infozip.zip")
                    subprocess.run(["zip", "-q", izip, *[f"src/{n}" for n in even]], cwd=root,
                                   env=env_in(zone), check=True)
                    info_zip = local_fields(izip)
                for name, t in stamps.items():
                    key = f"src/{name}"
                    self.assertEqual(ours[key][:2], theirs[key][:2], (zone, t))
                    if info_zip and name in even:
                        self.assertEqual(ours[key][:2], info_zip[key][:2], (zone, t))
                    # The extended timestamp keeps the exact UTC second.
                    self.assertEqual(ours[key][2], t, (zone, t))
                    # And the fields are the clock zoneinfo shows at that moment.
                    clock = datetime.fromtimestamp(t, ZoneInfo(zone))
                    self.assertEqual(
                        ours[key][:2],
                        (clock.hour << 11 | clock.minute << 5 | clock.second // 2,
                         (clock.year - 1980) << 9 | clock.month << 5 | clock.day), (zone, t))

    def test_file_modified_at_ten_in_seoul_packs_as_ten(self):
        src = self.path("src")
        os.makedirs(src)
        with open(os.path.join(src, "a.txt"), "w") as f:
            f.write("a")
        ten = int(datetime(2024, 5, 20, 10, 0, tzinfo=ZoneInfo("Asia/Seoul")).timestamp())
        os.utime(os.path.join(src, "a.txt"), (ten, ten))
        os.makedirs(self.path("save"))
        out = quorvel("pack", self.path("save"), src, env=env_in("Asia/Seoul"))
        self.assertSucceeded(out)
        with zipfile.ZipFile(self.path("save", "src.zip")) as z:
            self.assertEqual(z.getinfo("src/a.txt").date_time, (2024, 5, 20, 10, 0, 0))
        self.assertEqual(local_fields(self.path("save", "src.zip"))["src/a.txt"][2], ten)


class UnpackReadsTheLocalClock(TempDirTest):
    def dos_only_archive(self, path, readings):
        """One entry per reading, with the MS-DOS fields alone (zipfile adds
        no extra field to a ZipInfo written this way)."""
        with zipfile.ZipFile(path, "w") as z:
            for i, reading in enumerate(readings):
                z.writestr(zipfile.ZipInfo(f"f{i}.txt", reading), f"{i}")
        with zipfile.ZipFile(path) as z:
            assert all(not info.extra for info in z.infolist())

    def mtimes(self, folder, count):
        return [os.stat(os.path.join(folder, f"f{i}.txt")).st_mtime_ns // 10**9
                for i in range(count)]

    def test_restored_times_match_unzip_and_bsdtar_in_every_zone(self):
        for zone, readings in UNPACK_CASES.items():
            with self.subTest(zone=zone):
                root = self.path(zone.replace("/", "-"))
                os.makedirs(os.path.join(root, "save"))
                archive = os.path.join(root, "clock.zip")
                self.dos_only_archive(archive, readings)
                out = quorvel("unpack", os.path.join(root, "save"), archive, env=env_in(zone))
                self.assertSucceeded(out, os.path.join(root, "save", "clock"))
                ours = self.mtimes(os.path.join(root, "save", "clock"), len(readings))
                expected = [expected_moment(zone, r) for r in readings]
                self.assertEqual(ours, expected, zone)
                if shutil.which("unzip"):
                    dest = os.path.join(root, "unzip")
                    subprocess.run(["unzip", "-q", archive, "-d", dest], env=env_in(zone),
                                   check=True)
                    theirs = self.mtimes(dest, len(readings))
                    for reading, mine, other in zip(readings, ours, theirs):
                        if (zone, reading) not in UNZIP_DIFFERS:
                            self.assertEqual(mine, other, (zone, reading, "unzip"))
                if shutil.which("bsdtar"):
                    dest = os.path.join(root, "bsdtar")
                    os.makedirs(dest)
                    subprocess.run(["bsdtar", "-xf", archive], cwd=dest, env=env_in(zone),
                                   check=True)
                    self.assertEqual(ours, self.mtimes(dest, len(readings)), (zone, "bsdtar"))

    def test_entry_with_only_the_ms_dos_time_ten_unpacks_to_ten_in_seoul(self):
        archive = self.path("ten.zip")
        self.dos_only_archive(archive, [(2024, 5, 20, 10, 0, 0)])
        os.makedirs(self.path("save"))
        out = quorvel("unpack", self.path("save"), archive, env=env_in("Asia/Seoul"))
        self.assertSucceeded(out, self.path("save", "ten"))
        mtime = os.stat(self.path("save", "ten", "f0.txt")).st_mtime
        shown = datetime.fromtimestamp(mtime, ZoneInfo("Asia/Seoul"))
        self.assertEqual(shown.replace(tzinfo=None), datetime(2024, 5, 20, 10, 0, 0))
        self.assertEqual(mtime, datetime(2024, 5, 20, 1, 0, tzinfo=timezone.utc).timestamp())

    def test_an_extended_time_wins_over_the_local_clock(self):
        # An archive of quorvel's own, packed in Seoul, unpacked in New York:
        # the extended timestamp carries the instant, whatever the fields say.
        src = self.path("src")
        os.makedirs(src)
        with open(os.path.join(src, "a.txt"), "w") as f:
            f.write("a")
        os.utime(os.path.join(src, "a.txt"), (1704070801, 1704070801))
        os.makedirs(self.path("save"))
        self.assertSucceeded(quorvel("pack", self.path("save"), src, env=env_in("Asia/Seoul")))
        out = quorvel("unpack", self.path("save"), self.path("save", "src.zip"),
                      env=env_in("America/New_York"))
        self.assertSucceeded(out, self.path("save", "src"))
        self.assertEqual(os.stat(self.path("save", "src", "src", "a.txt")).st_mtime,
                         1704070801)


if __name__ == "__main__":
    unittest.main()
