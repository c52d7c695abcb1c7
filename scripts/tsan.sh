#!/usr/bin/env bash
# Builds with ThreadSanitizer (clang, build-tsan) and reads different
# documents on several threads at once (fuzz/parallel_read_tests.cpp). Fails on
# any race report or when a thread's results differ from a single-threaded read.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=build-tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAD_TSAN=ON -DQAD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target parallel_read_tests
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$build/fuzz/parallel_read_tests"
