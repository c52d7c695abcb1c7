#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (preset fuzz) and runs each for a bounded time
# from the committed seed corpus (fuzz/corpus) and what earlier runs here
# found (build-fuzz/fuzz-work). Fails on any finding: a crash, a sanitizer
# report, a broken promise of the filter or of an output writer (a value
# that does not read back by its format's rules), an input that runs longer than
# 5 s or a run that needs more than 2 GB. Prints how many inputs each target
# ran.
#   FUZZ_SECONDS  seconds per target (default 60)
#   QAD_JOBS      jobs of the build (default: every CPU)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz  # preset fuzz's
work=$build/fuzz-work

cmake --preset fuzz >/dev/null
cmake --build "$build" -j "${QAD_JOBS:-$(nproc)}" --target fuzz_document fuzz_stream fuzz_recover fuzz_typed fuzz_writers \
  fuzz_sqlite

failed=()
for target in document stream recover typed writers sqlite; do
  corpus=$work/corpus-$target
  log=$work/$target.log
  mkdir -p "$corpus" "$work/artifacts"
  options=(-max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$work/artifacts/$target-")
  case $target in
    stream | writers) ;;
    typed) options+=(-dict=fuzz/typed.dict) ;;
    *) options+=(-dict=fuzz/qad.dict) ;;
  esac
  echo "== fuzz_$target for ${seconds}s"
  status=0
  # recover and sqlite start from the document seeds: whole and damaged databases.
  seeds=fuzz/corpus/$target
  case $target in recover | sqlite) seeds=fuzz/corpus/document ;; esac
  binary=$build/fuzz/fuzz_$target
  [ "$target" = sqlite ] && binary=$build/sqlite/fuzz_sqlite
  "$binary" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1 ||
    status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz_$target: ${runs:-0} executions"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    echo "fuzz_$target: FINDING (exit $status); input kept under $work/artifacts/, log $log"
    failed+=("$target")
  fi
done
[ ${#failed[@]} -eq 0 ] || exit 1
