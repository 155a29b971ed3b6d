#!/usr/bin/env bash
# What the status channel costs: quorvel's pack and unpack with and without
# QUORVEL_STATUS_FD, the two taking turns run by run on each benchmark corpus
# and on any extra folders given. Prints the fastest elapsed and CPU seconds
# of each, the ratio on/off, and for pack the survey that finds the totals
# (the time until the start line arrives) and the ratio without it.
#
# With --callgrind, each run goes once under callgrind instead and the
# instructions are compared (repeatable on a loaded machine): the channel's
# thread and pack's survey are shown apart, and "job on/off" leaves them out.
#
# Usage: bench/status.sh [--quick] [--callgrind] [EXTRA_FOLDER...]
# Environment: CORPORA, QUORVEL, REPEAT (default 5, 1 with --quick) and SETS
# (default "small photos compressible") as for bench/compare.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=()
mode=()
while [[ ${1:-} == --quick || ${1:-} == --callgrind ]]; do
  if [[ $1 == --quick ]]; then quick=(--quick); else mode=(--callgrind); fi
  shift
done
corpora=${CORPORA:-/tmp/quorvel-bench${quick:+-quick}}
read -r -a names <<<"${SETS:-small photos compressible}"
/usr/bin/python3 bench/make_corpora.py "${quick[@]}" "$corpora" "${names[@]}"

QUORVEL1=${QUORVEL1:-none}
source bench/binaries.sh

folders=()
for c in "${names[@]}"; do folders+=("$corpora/$c"); done
folders+=("$@")
echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
REPEAT=${REPEAT:-$([[ -n ${quick[*]} ]] && echo 1 || echo 5)} \
  exec /usr/bin/python3 bench/status_turns.py "${mode[@]}" "$QUORVEL" "${folders[@]}"
