# Sourced by the bench scripts from the project root: what every timed run
# needs.

# settle: call just before each timed run. Flushes the previous run's writes,
# so they are not charged to this one, then writes and frees 1 GiB of
# memory. On a virtual machine that hands freed memory back to its host (free
# page reporting, as on the 2-core development machines), the first write
# to such a page costs a fault in the host, and whichever tool ran soon
# after a large delete paid for it: unpacking the video set there took
# quorvel 0.06-0.27 s and bsdtar 0.17-0.42 s, by what ran before, with system
# time up to five times its usual. Memory touched just before the run is
# backed again, so every tool starts alike (with this step: 0.06-0.11 s and
# 0.18-0.19 s). Elsewhere the step costs a moment and changes nothing.
settle() {
  sync
  if [[ -d /dev/shm ]]; then
    head -c 1G /dev/zero >/dev/shm/quorvel-bench-settle 2>/dev/null || true
    rm -f /dev/shm/quorvel-bench-settle
  fi
}

# timed CMD...: runs CMD with its standard output dropped; prints "seconds
# cpu_seconds peak_kib" (bench/timed.c, built here into build-bench: GNU
# time's figures, with the elapsed time to the microsecond where GNU time
# counts hundredths and the shortest runs here take two or three of them).
timed_bin=$PWD/build-bench/timed
if [[ ! -x $timed_bin || bench/timed.c -nt $timed_bin ]]; then
  mkdir -p build-bench
  "${CC:-cc}" -O2 -Wall -Wextra -Werror -o "$timed_bin" bench/timed.c
fi
timed() { "$timed_bin" "$@"; }

# timed_run OUT TIMES CMD...: one timed run of CMD, which writes into the
# folder OUT: OUT is made empty, the machine settled, CMD run by `timed` and
# its line appended to the file TIMES; OUT is removed after.
timed_run() {
  local out=$1 times=$2
  shift 2
  rm -rf "$out" && mkdir "$out"
  settle
  timed "$@" >>"$times"
  rm -rf "$out"
}

# median RUNS: the line of RUNS (lines "seconds ...", as `timed` prints
# them) with the median seconds; of an even count, the faster middle one.
median() { sort -n "$1" | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

# stats TIMES: "fastest median slowest cpu_of_fastest peak_kib" of the runs
# timed_run appended to TIMES, the median as `median` takes it.
stats() {
  sort -n "$1" | awk '{ t[NR] = $1; c[NR] = $2; if ($3 > k) k = $3 }
    END { printf "%s %s %s %s %s\n", t[1], t[int((NR + 1) / 2)], t[NR], c[1], k }'
}

# corpus_options DEFAULT_SETS [--quick] [ARG...]: the options of the scripts
# that time whole corpora. Sets `quick` (an array, (--quick) or empty),
# `corpora` (CORPORA, or /tmp/quorvel-bench, -quick with --quick), `repeat`
# (REPEAT, or 3 rounds, 1 with --quick), `names` (SETS, or DEFAULT_SETS) and
# `args` (the ARGs), and makes the corpora named that are missing.
corpus_options() {
  local sets=$1
  shift
  quick=()
  if [[ ${1:-} == --quick ]]; then
    quick=(--quick)
    shift
  fi
  args=("$@")
  corpora=${CORPORA:-/tmp/quorvel-bench${quick:+-quick}}
  repeat=${REPEAT:-$([[ -n ${quick[*]} ]] && echo 1 || echo 3)}
  read -r -a names <<<"${SETS:-$sets}"
  /usr/bin/python3 bench/make_corpora.py "${quick[@]}" "$corpora" "${names[@]}"
}

# pack_once ARCHIVE FOLDER CMD...: makes ARCHIVE once, to be kept beside the
# corpora: unless it exists, runs `CMD TMP NAME` in FOLDER's parent (NAME is
# FOLDER's own name, TMP a fresh file beside ARCHIVE) and moves TMP into
# place, so a run cut short leaves no partial archive to be timed later or
# added to.
pack_once() {
  local archive=$1 folder=$2
  shift 2
  [[ -f $archive ]] && return 0
  local tmp=${archive%.zip}.tmp.zip
  echo "packing $(basename "$folder") with $*" >&2
  rm -f "$tmp"
  (cd "$(dirname "$folder")" && "$@" "$tmp" "$(basename "$folder")")
  mv "$tmp" "$archive"
}
