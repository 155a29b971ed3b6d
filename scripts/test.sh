#!/usr/bin/env bash
# Builds and runs the whole test suite: the style check, the Release build
# with clang (pack and unpack on every core; the compiler of the shipped and
# the benchmarked binaries), the unit tests built with gcc, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer with the binary fixed to
# one worker (the unit tests run several workers in both), the
# threaded unit tests under ThreadSanitizer, and the macOS cross build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

scripts/format.sh --check

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs")

# gcc: every target, so its warnings fail the build too, and the unit tests.
cmake -S . -B build-gcc -DCMAKE_BUILD_TYPE=Release -DQUORVEL_FUZZ=OFF \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build-gcc -j"$jobs"
(cd build-gcc && ctest --output-on-failure -j"$jobs" -LE 'e2e|large|fuzz')

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_FUZZ=ON \
  -DQUORVEL_WORKERS=1 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs" -LE large)

# ThreadSanitizer over the unit tests that run several threads: by convention
# their suite or test name holds "Parallel" (docs/ARCHITECTURE.md).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TSAN=ON -DQUORVEL_FUZZ=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-tsan -j"$jobs" --target quorvel_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j"$jobs" --no-tests=error -R 'Parallel')
scripts/macos-build.sh
