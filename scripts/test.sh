#!/usr/bin/env bash
# Checks that the C and C++ sources are formatted (clang-format), builds
# everything and runs every test: the plain build, a GCC release build
# that is installed into a temporary prefix and used from outside
# (scripts/install_check.sh), the library alone without the test and tool
# dependencies, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer (clang), a bounded fuzzing run
# of each fuzz target (FUZZ_SECONDS, default 60), the threaded reads under
# ThreadSanitizer and open/read/close cycles under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)

echo "== format (clang-format)"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DQAD_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== release build (GCC, -O3), installed and used from outside"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build-release -j "$jobs"
ctest --test-dir build-release --output-on-failure -j "$jobs"
./scripts/instructions.sh build-release
./scripts/install_check.sh build-release

echo "== the library alone: no GoogleTest, Google Benchmark, CLI11 or SQLite looked for"
cmake -S . -B build-library -G Ninja -DQAD_BUILD_TESTS=OFF -DQAD_BUILD_TOOLS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON -DQAD_BUILD_PYTHON=OFF >/dev/null
cmake --build build-library -j "$jobs"

echo "== sanitizer build (address, undefined, function)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQAD_SANITIZE=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQAD_BUILD_PYTHON=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzzing (${FUZZ_SECONDS:-60} s a target)"
./scripts/fuzz.sh

echo "== threads (ThreadSanitizer)"
./scripts/tsan.sh

echo "== leaks (valgrind)"
./scripts/leaks.sh
