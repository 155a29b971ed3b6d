# Sourced by the bench scripts from the project root: sets QUORVEL and
# QUORVEL1 to the binaries to time, unless the caller set them. By default
# they are Release builds in build-bench (a worker per core) and
# build-bench-1 (-DQUORVEL_WORKERS=1), made or brought up to date here, with
# clang like scripts/build.sh.

# build DIR WORKERS: a Release build of the binary alone; prints its path.
build() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_WORKERS="$2" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$1" -j2 --target quorvel >/dev/null
  echo "$PWD/$1/quorvel"
}
QUORVEL=${QUORVEL:-$(build build-bench 0)}
QUORVEL1=${QUORVEL1:-$(build build-bench-1 1)}
