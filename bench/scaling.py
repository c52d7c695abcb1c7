#!/usr/bin/python3
"""How qad export scales with threads, and what writing the output costs.

On two databases of a million rows (the generator's mixed rows and seven
short columns), for each format asked for: `-j 1, 2, 4, 8, 15` to /dev/null
(CSV and JSON Lines; SQLite and XLSX are written to a file), `-j 15` into a
file by shell redirection and by `-o FILE`, and `cat` of the same output into
a file. For CSV also `sqlite3 -csv` of the same rows (from qad's SQLite
export) and, with --duckdb, DuckDB's `COPY ... TO` CSV of the same rows
loaded from qad's CSV (the `@duckdb/node-api` npm package, installed into a
scratch folder). Every run of a round before the next round, medians over
the rounds; the load average before and after each database. For each
format also its one-thread part at `-j 8` and `-j 15`, from `--stats`: how
long the writer's thread was busy with the rows (SQLite's inserts, the
workbook's numbering and handing on to its compressor, the text formats'
writes), how long it waited for them, and the rows' threads' time.

    bench/scaling.py --qad build/tool/qad --qadwrite build/writer/qadwrite \
        --short-rows build/bench/qad_short_rows [--runs 5] [--duckdb]
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from timing import wall

RECORDS = 1_000_000
SEED = 7
JOBS = [1, 2, 4, 8, 15]
MOST_JOBS = 15
STREAM_FORMATS = ("csv", "jsonl")
DUCKDB_PACKAGE = "@duckdb/node-api"
STATS_JOBS = (8, MOST_JOBS)
STATS_WRITER = re.compile(r"^writer: waited ([0-9.]+) ms .* wrote (?:on the threads that formatted them )?for ([0-9.]+) ms", re.M)
STATS_RUNS = re.compile(r"^runs: \d+ on (\d+) threads, .* ([0-9.]+) ms in all", re.M)

DUCKDB_COPY = r"""
const { DuckDBInstance } = require('@duckdb/node-api');
const [csv, out, runs] = process.argv.slice(2);
(async () => {
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  await con.run(`CREATE TABLE rows AS SELECT * FROM read_csv('${csv}', header = true)`);
  const times = [];
  for (let i = 0; i < Number(runs); ++i) {
    const start = process.hrtime.bigint();
    await con.run(`COPY rows TO '${out}' (FORMAT csv, HEADER true)`);
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  console.log(JSON.stringify(times));
})();
"""


def load_average():
    return Path("/proc/loadavg").read_text().split()[:3]


def make_databases(args, data):
    made = {"mix": data / "mix-1m.qad", "short": data / "short-1m.qad"}
    if not made["mix"].exists():
        subprocess.run([args.qadwrite, "generate", str(RECORDS), "--seed", str(SEED), "-o",
                        str(made["mix"])], check=True, stdout=subprocess.DEVNULL)
    if not made["short"].exists():
        subprocess.run([args.short_rows, str(RECORDS), str(SEED), str(made["short"])], check=True,
                       stdout=subprocess.DEVNULL)
    return made


def timed_into(command, path):
    """A run whose standard output goes into a fresh file, as `> path` does."""
    Path(path).unlink(missing_ok=True)
    with open(path, "wb") as out:
        return wall(command, stdout=out)


def timed_fresh(command, path):
    Path(path).unlink(missing_ok=True)
    return wall(command)


def runs_of(args, database, fmt, work):
    """The commands of one format, each a name and a function that times one run."""
    export = [args.qad, "export", str(database), "-f", fmt]
    out = work / f"out.{fmt}"
    runs = {}
    if fmt in STREAM_FORMATS:
        for jobs in JOBS:
            runs[f"-j {jobs} -o /dev/null"] = (
                lambda jobs=jobs: wall(export + ["-j", str(jobs), "-o", "/dev/null"]))
        runs[f"-j {MOST_JOBS} > file"] = lambda: timed_into(export + ["-j", str(MOST_JOBS)], out)
        reference = work / f"reference.{fmt}"
        subprocess.run(export + ["-j", "1", "-o", str(reference)], check=True)
        runs["cat > file"] = lambda: timed_into(["cat", str(reference)], work / f"cat.{fmt}")
    else:
        for jobs in JOBS:
            runs[f"-j {jobs} -o FILE"] = (
                lambda jobs=jobs: timed_fresh(export + ["-j", str(jobs), "-o", str(out)], out))
    if f"-j {MOST_JOBS} -o FILE" not in runs:
        runs[f"-j {MOST_JOBS} -o FILE"] = lambda: timed_fresh(
            export + ["-j", str(MOST_JOBS), "-o", str(out)], out)
    if fmt == "csv":
        sqlite_db = work / "rows.sqlite"
        subprocess.run([args.qad, "export", str(database), "-f", "sqlite", "--table", "records",
                        "-o", str(sqlite_db)], check=True)
        runs["sqlite3 -csv > file"] = lambda: timed_into(
            [args.sqlite3, "-csv", str(sqlite_db), "SELECT * FROM records"], work / "sqlite.csv")
    return runs


def writer_stats(args, database, fmt, jobs, work):
    """The writer's busy and waiting time and the rows' threads' (ms), from --stats."""
    out = "/dev/null" if fmt in STREAM_FORMATS else str(work / f"stats.{fmt}")
    done = subprocess.run([args.qad, "export", str(database), "-f", fmt, "-j", str(jobs), "-o",
                           out, "--stats"], capture_output=True, text=True, check=True)
    writer = STATS_WRITER.search(done.stderr)
    runs = STATS_RUNS.search(done.stderr)
    if not writer or not runs:
        sys.exit(f"no writer's or runs' times in --stats of -f {fmt}:\n{done.stderr}")
    return {"waited": float(writer[1]), "busy": float(writer[2]), "threads": int(runs[1]),
            "rows": float(runs[2])}


def median_stats(rounds):
    return {key: statistics.median(r[key] for r in rounds) for key in rounds[0]}


def duckdb_copy(args, csv, work):
    """Seconds of each COPY of the rows loaded from csv, in one process."""
    script = Path(args.duckdb_dir) / "copy.js"
    script.write_text(DUCKDB_COPY)
    done = subprocess.run(["node", str(script), str(csv), str(work / "duckdb.csv"),
                           str(args.runs)], capture_output=True, text=True,
                          cwd=args.duckdb_dir)
    if done.returncode != 0:
        sys.exit(f"duckdb failed: {done.stderr}")
    return json.loads(done.stdout)


def install_duckdb(folder):
    folder.mkdir(parents=True, exist_ok=True)
    if not (folder / "node_modules" / DUCKDB_PACKAGE).exists():
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", str(folder),
                        DUCKDB_PACKAGE], check=True, stdout=subprocess.DEVNULL)


def measure(args, database, fmt):
    work = Path(tempfile.mkdtemp(prefix="qad-scaling-", dir=args.scratch))
    try:
        runs = runs_of(args, database, fmt, work)
        times = {name: [] for name in runs}
        stats = {jobs: [] for jobs in STATS_JOBS}
        load_before = load_average()
        for _ in range(args.runs):
            for name, run in runs.items():
                times[name].append(run())
            for jobs in STATS_JOBS:
                stats[jobs].append(writer_stats(args, database, fmt, jobs, work))
        result = {"load_before": load_before, "load_after": load_average(),
                  "times": times, "medians": {n: statistics.median(t) for n, t in times.items()},
                  "writer": {jobs: median_stats(r) for jobs, r in stats.items()}}
        if fmt == "csv" and args.duckdb:
            copies = duckdb_copy(args, work / "reference.csv", work)
            result["times"]["duckdb COPY"] = copies
            result["medians"]["duckdb COPY"] = statistics.median(copies)
        return result
    finally:
        shutil.rmtree(work)


def ratio(medians, a, b):
    return medians[a] / medians[b] if a in medians and b in medians else None


def print_table(name, fmt, result):
    m = result["medians"]
    print(f"\n{name} -f {fmt}: load {' '.join(result['load_before'])} -> "
          f"{' '.join(result['load_after'])}")
    for run, seconds in m.items():
        print(f"  {run:24} {seconds:.3f} s")
    j = MOST_JOBS
    base = f"-j 1 -o /dev/null" if fmt in STREAM_FORMATS else "-j 1 -o FILE"
    top = f"-j {j} -o /dev/null" if fmt in STREAM_FORMATS else f"-j {j} -o FILE"
    print(f"  -j {j} / -j 1 speed-up: {m[base] / m[top]:.2f}x")
    if fmt in STREAM_FORMATS:
        larger = max(m[top], m["cat > file"])
        print(f"  > file / larger of (/dev/null, cat): {m[f'-j {j} > file'] / larger:.2f}")
        print(f"  -o FILE / > file: {ratio(m, f'-j {j} -o FILE', f'-j {j} > file'):.2f}")
    eight = f"-j 8 -o /dev/null" if fmt in STREAM_FORMATS else "-j 8 -o FILE"
    print(f"  -j {j} / -j 8 time: {m[top] / m[eight]:.2f}")
    for jobs, w in result["writer"].items():
        print(f"  -j {jobs} writer busy {w['busy']:.0f} ms, waited {w['waited']:.0f} ms; "
              f"rows on {w['threads']} threads, {w['rows']:.0f} ms of their time")
    if "sqlite3 -csv > file" in m:
        print(f"  sqlite3 / qad -j {j} > file: "
              f"{m['sqlite3 -csv > file'] / m[f'-j {j} > file']:.2f}x")
    if "duckdb COPY" in m:
        print(f"  duckdb COPY / qad -j {j} > file: "
              f"{m['duckdb COPY'] / m[f'-j {j} > file']:.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qad", required=True)
    parser.add_argument("--qadwrite", required=True)
    parser.add_argument("--short-rows", required=True)
    parser.add_argument("--data", default="out/bench-data")
    parser.add_argument("--scratch", default=None, help="where outputs are written")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--formats", default="csv,jsonl,sqlite,xlsx")
    parser.add_argument("--databases", default="mix,short")
    parser.add_argument("--duckdb", action="store_true")
    parser.add_argument("--duckdb-dir", default="/tmp/qad-bench-duckdb")
    parser.add_argument("--json", help="write every time here")
    args = parser.parse_args()
    args.sqlite3 = shutil.which("sqlite3") or sys.exit("sqlite3 is missing")
    data = Path(args.data)
    data.mkdir(parents=True, exist_ok=True)
    if args.duckdb:
        install_duckdb(Path(args.duckdb_dir))
    databases = make_databases(args, data)
    results = {}
    for name in args.databases.split(","):
        for fmt in args.formats.split(","):
            result = measure(args, databases[name], fmt)
            results[f"{name} {fmt}"] = result
            print_table(name, fmt, result)
    if args.json:
        Path(args.json).write_text(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
