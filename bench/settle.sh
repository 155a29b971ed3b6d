# Sourced by the bench scripts from the project root.
#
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
