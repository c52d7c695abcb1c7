#!/usr/bin/env python3
"""Runs the measurements of scripts/bench.sh on databases it has generated and
writes the figures as JSON and as Markdown tables.

Every comparison is made within one run on one machine: the figures that
matter are the ratios, not the absolute times.
"""
import argparse
import csv
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import batch_planning
import nothing_lost
import python_package
import typed_outputs
from timing import wall

# Google Benchmark names: "<kind>/<source>/<database stem>".
FILTER_MEMORY = "filter/memory"
FILTER_FILE = "filter/file"
TAKE_LOOP = "take_loop/memory"
READ = "read/file"
HOST_ROWS = "host_rows/file"



def machine():
    model = "unknown"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True, cwd=Path(__file__).parent).stdout.strip()
    return {
        "nproc": os.cpu_count(),
        "cpu_model": model,
        "kernel": platform.release(),
        "load_average_at_start": [round(x, 2) for x in os.getloadavg()],
        "date": time.strftime("%Y-%m-%d %H:%M:%S %Z"),
        "commit": commit,
    }


def filter_alone(args, databases):
    """Google Benchmark over each database; medians of the repetitions."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([args.filter_bench, *map(str, databases),
                        f"--benchmark_repetitions={args.repetitions}",
                        "--benchmark_report_aggregates_only=true",
                        f"--benchmark_min_time={args.min_time}",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL)
        report = json.load(open(out.name))
    rows = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        kind, source, stem = b["run_name"].rsplit("/", 2)
        entry = rows.setdefault(stem, {})
        entry[f"{kind}/{source}"] = {
            "mb_per_s": b["bytes_per_second"] / 1e6,
            "records_per_s": b.get("records_per_second"),
            "records": b.get("records"),
        }
    for stem, entry in rows.items():
        take = entry[TAKE_LOOP]["mb_per_s"]
        entry["filter_vs_take_loop"] = entry[FILTER_MEMORY]["mb_per_s"] / take
        entry["filter_file_vs_take_loop"] = entry[FILTER_FILE]["mb_per_s"] / take
        entry["filter_vs_read"] = entry[FILTER_MEMORY]["mb_per_s"] / entry[READ]["mb_per_s"]
        entry["size_bytes"] = (Path(args.data) / f"{stem}.qad").stat().st_size
    return rows


def csv_rows(path, skip_header):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    return rows[1:] if skip_header else rows


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def export_vs_sqlite(args, database, check_rows):
    """Alternating runs of qad export -f csv, on one thread and on one per CPU,
    and sqlite3 -csv on the same rows."""
    work = Path(tempfile.mkdtemp(prefix="qad-bench-"))
    try:
        sqlite_db = work / "records.sqlite"
        subprocess.run([args.qad, "export", str(database), "-f", "sqlite", "--table", "records",
                        "-o", str(sqlite_db)], check=True)
        qad_csv, one_csv, sqlite_csv = work / "qad.csv", work / "one.csv", work / "sqlite.csv"
        qad_times, one_times, sqlite_times = [], [], []
        for _ in range(args.runs):
            # Each starts without an old output, as sqlite3 gets its file truncated before
            # its timer starts: replacing a file would add freeing the old one's blocks.
            qad_csv.unlink(missing_ok=True)
            qad_times.append(wall([args.qad, "export", str(database), "-f", "csv", "-o",
                                        str(qad_csv)]))
            one_csv.unlink(missing_ok=True)
            one_times.append(wall([args.qad, "export", str(database), "-f", "csv", "-j", "1",
                                        "-o", str(one_csv)]))
            with open(sqlite_csv, "wb") as out:
                sqlite_times.append(wall([args.sqlite3, "-csv", str(sqlite_db),
                                               "SELECT * FROM records"], stdout=out))
        records = sum(1 for _ in open(sqlite_csv, "rb"))
        same = None
        if check_rows:
            same = csv_rows(qad_csv, True) == csv_rows(sqlite_csv, False)
        qad_median, one_median = statistics.median(qad_times), statistics.median(one_times)
        sqlite_median = statistics.median(sqlite_times)
        return {
            "size_bytes": database.stat().st_size,
            "rows": records,
            "runs": args.runs,
            "jobs": os.cpu_count(),
            "qad_s": qad_times,
            "qad_one_thread_s": one_times,
            "sqlite3_s": sqlite_times,
            "qad_median_s": qad_median,
            "qad_one_thread_median_s": one_median,
            "sqlite3_median_s": sqlite_median,
            "qad_rows_per_s": records / qad_median,
            "qad_one_thread_rows_per_s": records / one_median,
            "sqlite3_rows_per_s": records / sqlite_median,
            "speedup": sqlite_median / qad_median,
            "one_thread_speedup": sqlite_median / one_median,
            "same_rows": same,
            "threads_same_bytes": same_bytes(qad_csv, one_csv),
        }
    finally:
        shutil.rmtree(work)


def peak_kib(command):
    """Peak resident size of command, through /usr/bin/time: a child started
    straight from this script would count this script's own pages, which the
    kernel carries over into the peak of a process across exec."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".txt") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, *command], check=True,
                       stdout=subprocess.DEVNULL)
        return int(out.read().split()[-1])


def peak_memory(args, databases):
    """Peak resident size of one full read, for each database, small to large."""
    results = []
    with tempfile.TemporaryDirectory(prefix="qad-bench-") as work:
        for database in databases:
            entry = {"database": database.name, "size_bytes": database.stat().st_size}
            entry["filter_kib"] = peak_kib([args.bench_run, "filter", str(database)])
            entry["host_kib"] = peak_kib([args.bench_run, "host", str(database)])
            entry["qad_export_csv_kib"] = peak_kib(
                [args.qad, "export", str(database), "-f", "csv", "-o", f"{work}/out.csv"])
            entry["qad_export_csv_one_thread_kib"] = peak_kib(
                [args.qad, "export", str(database), "-f", "csv", "-j", "1", "-o",
                 f"{work}/out.csv"])
            results.append(entry)
    return results


# A fixed piece of pure CPU work, run as separate processes: what the machine
# itself gives when that many cores are busy at once.
CPU_LOOP = [sys.executable, "-c", "sum(i * i for i in range(6_000_000))"]


def machine_efficiency(copies, runs=5):
    """Time of one CPU_LOOP against `copies` of it at once (1.0: no loss)."""
    def at_once(n):
        start = time.perf_counter()
        for p in [subprocess.Popen(CPU_LOOP) for _ in range(n)]:
            p.wait()
        return time.perf_counter() - start
    one = statistics.median(at_once(1) for _ in range(runs))
    return one / statistics.median(at_once(copies) for _ in range(runs))


def batch(args, inputs):
    """qad batch over the same databases with several job counts; medians. Next
    to each, the machine's own efficiency at that many busy cores."""
    jobs_list = sorted({1, 2, 4, 8, os.cpu_count() or 1})
    results = []
    with tempfile.TemporaryDirectory(prefix="qad-bench-") as work:
        for jobs in jobs_list:
            times = []
            for run in range(args.batch_runs):
                out = Path(work) / f"j{jobs}-{run}"
                times.append(wall([args.qad, "batch", *map(str, inputs), "-o", str(out),
                                        "-f", "csv", "--jobs", str(jobs)]))
                shutil.rmtree(out)
            results.append({"jobs": jobs, "times_s": times, "median_s": statistics.median(times),
                            "machine_efficiency": machine_efficiency(jobs)})
    one = results[0]["median_s"]
    for entry in results:
        entry["speedup"] = one / entry["median_s"]
        entry["efficiency"] = entry["speedup"] / entry["jobs"]
    return {"databases": len(inputs), "total_bytes": sum(p.stat().st_size for p in inputs),
            "runs": results}


def instructions(args, databases):
    """Instruction counts under callgrind: repeatable where times are not."""
    if not shutil.which("valgrind"):
        return None
    results = []
    with tempfile.TemporaryDirectory(prefix="qad-bench-") as work:
        for database in databases:
            commands = {
                "filter": [args.bench_run, "filter", str(database)],
                "host": [args.bench_run, "host", str(database)],
                "qad_export_csv": [args.qad, "export", str(database), "-f", "csv", "-j", "1", "-o",
                                   f"{work}/{database.stem}.csv"],
            }
            running = {}
            for name, command in commands.items():
                log = Path(work) / f"{database.stem}.{name}.log"
                running[name] = (log, subprocess.Popen(
                    ["valgrind", "--tool=callgrind", f"--callgrind-out-file={work}/cg.{name}",
                     f"--log-file={log}", *command], stdout=subprocess.DEVNULL))
            entry = {"database": database.name}
            for name, (log, process) in running.items():
                process.wait()
                collected = [l for l in log.read_text().splitlines() if "Collected" in l]
                entry[name] = int(collected[-1].split(":")[-1].strip())
            entry["records"] = int(subprocess.run([args.bench_run, "filter", str(database)],
                                                  capture_output=True, text=True,
                                                  check=True).stdout.split()[2])
            results.append(entry)
    return results


def fmt(value, digits=1):
    return f"{value:,.{digits}f}"


def markdown(results):
    m = results["machine"]
    lines = [
        "# Benchmark results",
        "",
        f"Machine: {m['nproc']} CPUs, {m['cpu_model']}, Linux {m['kernel']}; load average at "
        f"start {m['load_average_at_start']}. Commit {m['commit']}, {m['date']}.",
        f"Command: `{results['command']}`",
        "",
        "## Filter alone (idle host), MB/s and records/s, medians",
        "",
        "| database | size MB | filter (memory) | filter (file) | records/s | take loop | "
        "read(2) | filter / take loop | host rows | host records/s |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for stem, e in results["filter_alone"].items():
        lines.append(
            f"| {stem} | {fmt(e['size_bytes'] / 1e6)} | {fmt(e[FILTER_MEMORY]['mb_per_s'])} | "
            f"{fmt(e[FILTER_FILE]['mb_per_s'])} | {fmt(e[FILTER_MEMORY]['records_per_s'], 0)} | "
            f"{fmt(e[TAKE_LOOP]['mb_per_s'])} | {fmt(e[READ]['mb_per_s'], 0)} | "
            f"{e['filter_vs_take_loop']:.2f} | {fmt(e[HOST_ROWS]['mb_per_s'])} | "
            f"{fmt(e[HOST_ROWS]['records_per_s'], 0)} |")
    lines += [
        "",
        "## `qad export -f csv` against `sqlite3 -csv` on the same rows, median wall time",
        "",
        "`qad` runs with its default of one thread per CPU and with `-j 1`; `sqlite3` uses "
        "one. \"same rows\": the CSV rows of `qad` equal those of `sqlite3` (checked at the "
        "smallest size); \"same bytes\": both `qad` runs wrote identical files.",
        "",
        "| database | size MB | rows | runs | qad s | qad -j 1 s | sqlite3 s | qad rows/s | "
        "sqlite3 rows/s | qad speed-up | qad -j 1 speed-up | same rows | same bytes |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|",
    ]
    for name, e in results["export_vs_sqlite"].items():
        same = "-" if e["same_rows"] is None else ("yes" if e["same_rows"] else "NO")
        lines.append(
            f"| {name} | {fmt(e['size_bytes'] / 1e6)} | {e['rows']:,} | {e['runs']} | "
            f"{e['qad_median_s']:.3f} | {e['qad_one_thread_median_s']:.3f} | "
            f"{e['sqlite3_median_s']:.3f} | "
            f"{fmt(e['qad_rows_per_s'], 0)} | {fmt(e['sqlite3_rows_per_s'], 0)} | "
            f"{e['speedup']:.2f}x | {e['one_thread_speedup']:.2f}x | {same} | "
            f"{'yes' if e['threads_same_bytes'] else 'NO'} |")
    lines += [
        "",
        "## Peak resident size, KiB",
        "",
        "| database | size MB | filter, idle host | host rows | qad export -f csv | "
        "qad export -f csv -j 1 |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    for e in results["peak_memory"]:
        lines.append(f"| {e['database']} | {fmt(e['size_bytes'] / 1e6)} | {e['filter_kib']:,} | "
                     f"{e['host_kib']:,} | {e['qad_export_csv_kib']:,} | "
                     f"{e['qad_export_csv_one_thread_kib']:,} |")
    b = results["batch"]
    lines += [
        "",
        f"## `qad batch -f csv` over {b['databases']} databases "
        f"({fmt(b['total_bytes'] / 1e6)} MB), median wall time",
        "",
        "\"machine\": one process of pure CPU work against that many copies of it at once, "
        "measured in the same run: the efficiency the machine itself gives at that many busy "
        "cores.",
        "",
        "| jobs | s | speed-up | speed-up / jobs | machine |",
        "|---:|---:|---:|---:|---:|",
    ]
    for e in b["runs"]:
        lines.append(f"| {e['jobs']} | {e['median_s']:.3f} | {e['speedup']:.2f} | "
                     f"{e['efficiency']:.2f} | {e['machine_efficiency']:.2f} |")
    if results.get("instructions"):
        lines += [
            "",
            "## Instructions per record (callgrind, whole process)",
            "",
            "| database | records | filter, idle host | host rows | qad export -f csv -j 1 |",
            "|---|---:|---:|---:|---:|",
        ]
        for e in results["instructions"]:
            r = e["records"]
            lines.append(f"| {e['database']} | {r:,} | {e['filter'] / r:,.0f} | "
                         f"{e['host'] / r:,.0f} | {e['qad_export_csv'] / r:,.0f} |")
    text = "\n".join(lines) + "\n"
    if results.get("sqlite_vs_import"):
        text += "\n".join(typed_outputs.markdown(results)) + "\n"
    if results.get("nothing_lost"):
        text += nothing_lost.markdown(results["nothing_lost"])
    if results.get("batch_planning"):
        text += "\n### batch over many small files\n\n" + batch_planning.markdown(
            results["batch_planning"]) + "\n"
    if results.get("python"):
        text += python_package.markdown(results["python"])
    return text


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--data", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--sizes", required=True, help="sizes in MB, blank-separated")
    p.add_argument("--results", required=True)
    p.add_argument("--command", default="scripts/bench.sh")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--batch-runs", type=int, default=3)
    p.add_argument("--repetitions", type=int, default=3)
    p.add_argument("--min-time", default="0.3")
    args = p.parse_args()
    build, data = Path(args.build), Path(args.data)
    args.qad = str(build / "tool/qad")
    args.filter_bench = str(build / "bench/qad_filter_bench")
    args.bench_run = str(build / "bench/qad_bench_run")
    args.sqlite3 = shutil.which("sqlite3") or sys.exit("sqlite3 is missing")

    sizes = [int(s) for s in args.sizes.split()]
    smallest, largest = min(sizes), max(sizes)
    # Google Benchmark loads each database into memory: the widths at the
    # smallest size, both kinds of row at every size but the full one.
    in_memory = sizes if largest < 1000 else [s for s in sizes if s < 1000] or [smallest]
    alone = [data / f"{kind}-{s}mb.qad" for s in in_memory for kind in ("short", "mix")]
    alone += [data / f"wide{f}-{smallest}mb.qad" for f in (10, 300)]

    results = {"machine": machine(), "command": args.command, "sizes_mb": sizes}
    print("filter alone ...", flush=True)
    results["filter_alone"] = filter_alone(args, alone)
    print("export against sqlite3 ...", flush=True)
    results["export_vs_sqlite"] = {
        f"{kind}-{s}mb": export_vs_sqlite(args, data / f"{kind}-{s}mb.qad", s == smallest)
        for s in sizes for kind in ("short", "mix")}
    print("sqlite against .import, xlsx against openpyxl ...", flush=True)
    results["sqlite_vs_import"] = {
        f"{kind}-{s}mb": typed_outputs.sqlite_vs_import(args.qad, args.sqlite3,
                                                        data / f"{kind}-{s}mb.qad", args.runs)
        for s in sizes if s <= 100 for kind in ("short", "mix")}
    results["xlsx_vs_openpyxl"] = {
        f"{kind}-{smallest}mb": typed_outputs.xlsx_vs_openpyxl(
            args.qad, data / f"{kind}-{smallest}mb.qad", min(args.runs, 3))
        for kind in ("short", "mix")}
    print("what keeping files safe costs ...", flush=True)
    safe_size = 100 if 100 in sizes else largest
    results["nothing_lost"] = nothing_lost.measure(args.qad, data / f"mix-{safe_size}mb.qad",
                                                   args.runs)
    print("peak memory ...", flush=True)
    results["peak_memory"] = peak_memory(args, [data / f"short-{s}mb.qad" for s in sizes] +
                                         [data / f"mix-{s}mb.qad" for s in sizes])
    print("batch ...", flush=True)
    results["batch"] = batch(args, sorted((data / "batch").glob("*.qad")))
    print("batch planning ...", flush=True)
    results["batch_planning"] = batch_planning.measure(
        args.qad, str(build / "writer/qadwrite"), [1000, 20000], min(args.runs, 3))
    print("python package ...", flush=True)
    results["python"] = python_package.measure(
        args, [data / f"{kind}-{s}mb.qad" for s in sizes if s <= 100 for kind in ("short", "mix")],
        sorted((data / "batch").glob("*.qad")), machine_efficiency)
    print("instructions ...", flush=True)
    results["instructions"] = instructions(args, [data / "cg-short.qad", data / "cg-mix.qad"])

    out = Path(args.results)
    out.mkdir(parents=True, exist_ok=True)
    (out / "latest.json").write_text(json.dumps(results, indent=2) + "\n")
    (out / "latest.md").write_text(markdown(results))
    print(markdown(results))


if __name__ == "__main__":
    main()
