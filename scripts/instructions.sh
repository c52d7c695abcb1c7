#!/usr/bin/env bash
# The regression guard of qad's speed: counts the instructions (callgrind)
# of a few fixed exports of one generated database and compares them with
# the committed baseline, bench/results/instructions.json. A count more than
# the tolerance above its baseline fails the run, printing both and their
# ratio; one well below it asks for the baseline to be recorded again.
#
#   scripts/instructions.sh [--update] [BUILD_DIR]
#
# BUILD_DIR is the GCC release build that scripts/test.sh makes (default
# build-release; configured by preset release if missing). --update records the
# counts of this tree as the new baseline. Instructions rather than seconds:
# the count of a single-threaded run is the same on a busy machine as on an
# idle one, so a small tolerance holds in CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=$root/bench/results/instructions.json

readonly tolerance=0.10 # a count this much above its baseline fails
readonly records=20000  # about 5 MB: a few seconds a workload under callgrind
readonly seed=7
# Each workload: its name, then qad's arguments (the database is in.qad).
# info is mostly the probe, the walk of the file that every export makes
# first on one thread: guarded on its own, as it is a small part of an export.
readonly workloads=(
  "export_csv export in.qad -f csv -j 1"
  "export_jsonl export in.qad -f jsonl -j 1"
  "info info in.qad"
)

update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
build=${1:-$root/build-release}

fail() {
  echo "instructions: $*" >&2
  exit 1
}

command -v valgrind >/dev/null || fail "valgrind not found; install it (scripts/setup.sh)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" --preset release -B "$build" >/dev/null
fi
cmake --build "$build"
build=$(cd "$build" && pwd)

# What the counts depend on besides the code, recorded with the baseline.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
compiler=$("$(cache_value CMAKE_CXX_COMPILER)" --version | head -1)
build_type=$(cache_value CMAKE_BUILD_TYPE)
valgrind_version=$(valgrind --version)

# Everything the process sees has a fixed name and length, whatever the
# build's and the caller's directories, TMPDIR and environment: the
# installed qad (RUNPATH $ORIGIN/../lib), the database and the output under
# one directory of a fixed pattern, relative names, an environment of one
# variable. The dynamic linker's and qad's work with paths then costs the
# same instructions from any checkout.
work=$(mktemp -d /tmp/qad-instructions.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
"$build/writer/qadwrite" generate "$records" --seed "$seed" -o "$work/in.qad" >/dev/null

# count NAME ARGS...: runs qad under callgrind in the background, counting
# this one process only (-j 1: the same work on any number of CPUs).
count() {
  local name=$1
  shift
  (cd "$work" && env -i LC_ALL=C "$(command -v valgrind)" --tool=callgrind \
    --trace-children=no --callgrind-out-file="cg.$name" --log-file="cg.$name.log" \
    prefix/bin/qad "$@" >"out.$name" 2>"err.$name") &
}

# summary NAME: the instructions a finished run counted.
summary() { sed -n 's/^summary: //p' "$work/cg.$1"; }

pids=()
for workload in "${workloads[@]}"; do
  read -r -a words <<<"$workload"
  count "${words[@]}"
  pids+=($!)
done
for i in "${!workloads[@]}"; do
  name=${workloads[$i]%% *}
  wait "${pids[$i]}" || fail "$name: qad failed under valgrind: $(cat "$work/err.$name")"
  [ -n "$(summary "$name")" ] || fail "$name: callgrind wrote no count: $(cat "$work/cg.$name.log")"
done

# The counts, "name instructions qad-arguments" a line, for the comparison.
counts=$(for workload in "${workloads[@]}"; do
  name=${workload%% *}
  echo "$name $(summary "$name") ${workload#* }"
done)

mode=compare
[ $update = 0 ] || mode=update
COUNTS=$counts COMPILER=$compiler BUILD_TYPE=$build_type VALGRIND=$valgrind_version \
  DATABASE="qadwrite generate $records --seed $seed" TOLERANCE=$tolerance \
  /usr/bin/python3 -u "$root/bench/instructions_baseline.py" "$mode" "$baseline"
