#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer (clang), a bounded fuzzing run
# of each fuzz target (FUZZ_SECONDS, default 60), the threaded reads under
# ThreadSanitizer and open/read/close cycles under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (address, undefined, function)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQAD_SANITIZE=ON -DQAD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzzing (${FUZZ_SECONDS:-60} s a target)"
./scripts/fuzz.sh

echo "== threads (ThreadSanitizer)"
./scripts/tsan.sh

echo "== leaks (valgrind)"
./scripts/leaks.sh
