#!/usr/bin/env bash
# Builds with ThreadSanitizer (clang, build-tsan: preset tsan) and reads different
# documents on several threads at once (fuzz/parallel_read_tests.cpp). Fails on
# any race report or when a thread's results differ from a single-threaded read;
# then checks qad export on several threads the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=build-tsan  # preset tsan's
jobs=${QAD_JOBS:-$(nproc)}
cmake --preset tsan >/dev/null
cmake --build "$build" -j "$jobs" --target parallel_read_tests
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$build/fuzz/parallel_read_tests"

# qad export on several threads against one, on a database of many runs.
cmake --build "$build" -j "$jobs" --target qad qadwrite vs_qad
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/writer/qadwrite" generate 20000 --seed 3 -o "$work/many.qad"
for format in csv json; do
  "$build/tool/qad" export "$work/many.qad" -f "$format" -j 1 -o "$work/one.$format"
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
    "$build/tool/qad" export "$work/many.qad" -f "$format" -j 8 -o "$work/eight.$format"
  cmp "$work/one.$format" "$work/eight.$format"
done
# A workbook's sheet compressed on 8 threads holds what one thread's holds
# (the zips themselves differ in their time stamps).
sheet() {
  /usr/bin/python3 -c 'import sys, zipfile
sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet1.xml"))' "$1"
}
"$build/tool/qad" export "$work/many.qad" -f xlsx -j 1 -o "$work/one.xlsx"
TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
  "$build/tool/qad" export "$work/many.qad" -f xlsx -j 8 -o "$work/eight.xlsx"
cmp <(sheet "$work/one.xlsx") <(sheet "$work/eight.xlsx")
echo "qad export: 8 threads write what one writes"
