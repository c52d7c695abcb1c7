#!/usr/bin/env bash
# Runs open/read/close cycles (fuzz/leak_cycles.cpp: every seed document and
# opens that fail on empty, foreign and truncated input) under valgrind's
# memcheck. Fails on any leak, any read of memory never written, any invalid
# access, or a broken promise of the filter.
#   LEAK_CYCLES  cycles over all inputs (default 3)
#   QAD_JOBS     jobs of the build (default: every CPU)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=build-leaks  # preset leaks's
cmake --preset leaks >/dev/null
cmake --build "$build" -j "${QAD_JOBS:-$(nproc)}" --target leak_cycles
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all \
  --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=1 --quiet \
  "$build/fuzz/leak_cycles" "${LEAK_CYCLES:-3}"
