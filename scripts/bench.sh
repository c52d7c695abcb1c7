#!/usr/bin/env bash
# Measures the filter and qad side by side with their baselines and writes
# the figures to bench/results/latest.md and latest.json.
#
#   scripts/bench.sh            databases of 10 and 100 MB (a few minutes)
#   scripts/bench.sh --full     adds 1 GB databases
#
# Environment: QAD_BENCH_SIZES  sizes in MB, e.g. "10 100 1000" (overrides --full)
#              QAD_BENCH_DATA   where the generated databases go (default out/bench-data)
#              QAD_BENCH_RUNS   timed runs of each export comparison (default 5)
# Databases are generated once and kept; delete the folder to make them again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=${QAD_BENCH_DATA:-$root/out/bench-data}
sizes=${QAD_BENCH_SIZES:-"10 100"}
command="scripts/bench.sh"
if [ "${1:-}" = "--full" ]; then
  sizes=${QAD_BENCH_SIZES:-"10 100 1000"}
  command="scripts/bench.sh --full"
fi

readonly seed=1
readonly cg_seed=7            # the instruction counts of docs/performance.md were made with it
readonly mix_fields=40        # five rounds of the generator's eight kinds of column
readonly batch_databases=200
readonly batch_records=5000   # about 1.3 MB each
readonly probe_records=5000   # to learn the bytes per record of each kind of row

# -O2 (preset bench), the optimisation the figures of docs/performance.md were measured with.
# Configured every time, so that a build directory of an older layout gets
# the benchmarks too.
cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" --target qad vs_qad qadwrite qad_filter_bench qad_bench_run qad_short_rows \
  qad_python

qadwrite=$build/writer/qadwrite
short_rows=$build/bench/qad_short_rows
mkdir -p "$data/batch"

# write_mix FIELDS RECORDS OUT [SEED] / write_short RECORDS OUT [SEED]
write_mix() { "$qadwrite" generate "$2" --seed "${4:-$seed}" --fields "$1" -o "$3"; }
write_short() { "$short_rows" "$1" "${3:-$seed}" "$2"; }

# records_for MB WRITER [FIELDS]: records that make about MB megabytes.
records_for() {
  local mb=$1 writer=$2 probe
  probe=$(mktemp --suffix=.qad)
  if [ "$writer" = short ]; then write_short "$probe_records" "$probe"; else
    write_mix "$3" "$probe_records" "$probe"; fi
  local bytes
  bytes=$(stat -c %s "$probe")
  rm -f "$probe"
  echo $((mb * 1000000 * probe_records / bytes))
}

make_db() {  # make_db OUT WRITER MB [FIELDS]
  local out=$1 writer=$2 mb=$3 fields=${4:-}
  [ -f "$out" ] && return
  echo "generating $(basename "$out")"
  local records
  records=$(records_for "$mb" "$writer" "$fields")
  if [ "$writer" = short ]; then write_short "$records" "$out.part"; else
    write_mix "$fields" "$records" "$out.part"; fi
  mv "$out.part" "$out"
}

smallest=$(tr ' ' '\n' <<<"$sizes" | sort -n | head -1)
for mb in $sizes; do
  make_db "$data/short-${mb}mb.qad" short "$mb"
  make_db "$data/mix-${mb}mb.qad" mix "$mb" "$mix_fields"
done
make_db "$data/wide10-${smallest}mb.qad" mix "$smallest" 10
make_db "$data/wide300-${smallest}mb.qad" mix "$smallest" 300
# Small fixed databases for the instruction counts.
[ -f "$data/cg-short.qad" ] || write_short 50000 "$data/cg-short.qad" "$cg_seed"
[ -f "$data/cg-mix.qad" ] || write_mix "$mix_fields" 10000 "$data/cg-mix.qad" "$cg_seed"
for i in $(seq 1 "$batch_databases"); do
  db=$(printf '%s/batch/db%03d.qad' "$data" "$i")
  [ -f "$db" ] || "$qadwrite" generate "$batch_records" --seed "$i" -o "$db"
done

python3 "$root/bench/run_bench.py" --build "$build" --data "$data" --sizes "$sizes" \
  --results "$root/bench/results" --runs "${QAD_BENCH_RUNS:-5}" --command "$command"
