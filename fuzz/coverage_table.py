"""Line and function coverage of the files named, from llvm-cov report's
table on stdin. Paths in the mapping may be relative (ccache's base folder),
so a row is matched by its path from src/ on; a file no target links is
reported as such."""

import sys

rows = {}
for line in sys.stdin:
    f = line.split()
    if len(f) < 10 or "/src/" not in "/" + f[0]:
        continue
    name = "src/" + ("/" + f[0]).split("/src/", 1)[1]
    rows[name] = (int(f[7]), int(f[8]), int(f[4]), int(f[5]))

print("%-34s %6s %6s %7s %9s %6s" % ("file", "lines", "missed", "cover", "functions", "missed"))
for name in sys.argv[1:]:
    if name not in rows:
        print("%-34s %s" % (name, "in no target"))
        continue
    lines, missed, funcs, fmissed = rows[name]
    cover = 100.0 * (lines - missed) / max(lines, 1)
    print("%-34s %6d %6d %6.1f%% %9d %6d" % (name, lines, missed, cover, funcs, fmissed))
