#!/usr/bin/env bash
# Checks that the C and C++ sources are formatted (clang-format), builds
# everything and runs every test: the plain build, a GCC release build
# that is installed into a temporary prefix and used from outside
# (scripts/install_check.sh), the library alone without the test and tool
# dependencies, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer (clang), a bounded fuzzing run
# of each fuzz target (FUZZ_SECONDS, default 60), the threaded reads under
# ThreadSanitizer and open/read/close cycles under valgrind. Each build is
# configured by its preset of CMakePresets.json, in the build directory it
# names.
#
#   scripts/test.sh              every stage, in the order --help lists them
#   scripts/test.sh STAGE...     the stages given, in the order given
#   scripts/test.sh --help       the stages
#
# Environment: QAD_JOBS      jobs of each build and test run (default: every CPU)
#              FUZZ_SECONDS  seconds per fuzz target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(format plain release library asan fuzz tsan leaks)

usage() {
  cat <<'EOF'
usage: scripts/test.sh [STAGE...]
Runs the stages given, in the order given; without one, every stage in this order:
  format   the C and C++ sources as clang-format writes them
  plain    build/ (preset plain): every test, the benchmarks built
  release  build-release/ (preset release, GCC -O3): every test, the instruction
           counts against their baseline, installed and used from outside
  library  build-library/ (preset library): the library alone, without the test
           and tool dependencies
  asan     build-asan/ (preset asan, clang): every test under AddressSanitizer
           and UndefinedBehaviorSanitizer
  fuzz     build-fuzz/ (preset fuzz, clang): each fuzz target for FUZZ_SECONDS
           (scripts/fuzz.sh)
  tsan     build-tsan/ (preset tsan, clang): the threaded reads and exports under
           ThreadSanitizer (scripts/tsan.sh)
  leaks    build-leaks/ (preset leaks): open/read/close cycles under valgrind
           (scripts/leaks.sh)
EOF
}

is_stage() {
  local stage
  for stage in "${stages[@]}"; do [ "$stage" = "$1" ] && return 0; done
  return 1
}

run_format() {
  echo "== format (clang-format)"
  git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
}

run_plain() {
  echo "== plain build"
  cmake --preset plain >/dev/null
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

run_release() {
  echo "== release build (GCC, -O3), installed and used from outside"
  cmake --preset release >/dev/null
  cmake --build build-release -j "$jobs"
  ctest --test-dir build-release --output-on-failure -j "$jobs"
  ./scripts/instructions.sh build-release
  ./scripts/install_check.sh build-release
}

run_library() {
  echo "== the library alone: no GoogleTest, Google Benchmark, CLI11 or SQLite looked for"
  cmake --preset library >/dev/null
  cmake --build build-library -j "$jobs"
}

run_asan() {
  echo "== sanitizer build (address, undefined, function)"
  cmake --preset asan >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
}

run_fuzz() {
  echo "== fuzzing (${FUZZ_SECONDS:-60} s a target)"
  ./scripts/fuzz.sh
}

run_tsan() {
  echo "== threads (ThreadSanitizer)"
  ./scripts/tsan.sh
}

run_leaks() {
  echo "== leaks (valgrind)"
  ./scripts/leaks.sh
}

chosen=()
for arg in "$@"; do
  case $arg in
    -h | --help)
      usage
      exit 0
      ;;
  esac
  if ! is_stage "$arg"; then
    echo "test.sh: no stage '$arg'; scripts/test.sh --help lists them" >&2
    exit 2
  fi
  chosen+=("$arg")
done
[ ${#chosen[@]} -gt 0 ] || chosen=("${stages[@]}")

./scripts/setup.sh
export QAD_JOBS=${QAD_JOBS:-$(nproc)}
jobs=$QAD_JOBS

for stage in "${chosen[@]}"; do
  "run_$stage"
done
