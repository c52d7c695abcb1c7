"""The Python package against its baselines, for run_bench.py: qad.read_dataframe
against pandas.read_csv of what `qad export --values plain` writes, and
qad.dask.read_many on 4 worker processes against 1. Each measurement runs in
a fresh Debian interpreter (bench/python_read.py), which has pandas and Dask.
Beside compute(), the reading alone (persist(): the partitions stay on the
workers), so that what follows it, gathering every partition into the client
as one frame, is measured in seconds too.
"""
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

PYTHON = "/usr/bin/python3"
READER = Path(__file__).with_name("python_read.py")
MANY_FILES = 40
MANY_WORKERS = (1, 4)


def child(args, mode, *arguments):
    env = dict(os.environ, PYTHONPATH=str(Path(args.build) / "python"))
    done = subprocess.run([PYTHON, str(READER), mode, *map(str, arguments)], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"python_read.py {mode} failed ({done.returncode}):\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def date_columns(args, database):
    """The names, as the CSV header shows them, of the database's date fields."""
    code = ("import json, sys, qad; print(json.dumps([c.name_as_stored for c in "
            "qad.open(sys.argv[1]).columns if c.type == 'date']))")
    env = dict(os.environ, PYTHONPATH=str(Path(args.build) / "python"))
    out = subprocess.run([PYTHON, "-c", code, str(database)], env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def frame_vs_csv(args, database):
    csv = database.with_suffix(".plain.csv")
    if not csv.exists():
        subprocess.run([args.qad, "export", str(database), "--values", "plain", "-o", str(csv)],
                       check=True)
    dates = date_columns(args, database)
    frames, csvs = [], []
    for _ in range(args.runs):  # alternating, so that both see the same machine
        frames.append(child(args, "frame", database))
        csvs.append(child(args, "csv", csv, *dates))
    frame_s = statistics.median(r["seconds"] for r in frames)
    csv_s = statistics.median(r["seconds"] for r in csvs)
    peak = max(r["peak_growth_bytes"] for r in frames)
    size = frames[0]["frame_bytes"]
    return {"size_bytes": database.stat().st_size, "rows": frames[0]["rows"],
            "runs": args.runs, "frame_median_s": frame_s, "read_csv_median_s": csv_s,
            "speedup": csv_s / frame_s, "frame_bytes": size, "peak_growth_bytes": peak,
            "peak_over_frame": peak / size,
            "read_csv_peak_over_frame": max(r["peak_growth_bytes"] for r in csvs) / size,
            "frame_s": [r["seconds"] for r in frames], "read_csv_s": [r["seconds"] for r in csvs]}


def read_many(args, databases, efficiency):
    paths = [str(p) for p in databases[:MANY_FILES]]
    runs = {n: child(args, "many", n, args.runs, *paths) for n in MANY_WORKERS}
    one, four = (statistics.median(runs[n]["seconds"]) for n in MANY_WORKERS)
    read_one, read_four = (statistics.median(runs[n]["read_seconds"]) for n in MANY_WORKERS)
    workers = MANY_WORKERS[1]
    return {"files": len(paths), "rows": runs[1]["rows"],
            "total_bytes": sum(os.path.getsize(p) for p in paths),
            "one_worker_median_s": one, "four_workers_median_s": four, "speedup": one / four,
            "one_worker_read_s": read_one, "four_workers_read_s": read_four,
            "read_speedup": read_one / read_four,
            # What compute() adds to the reading at 4 workers: the gathering.
            "four_workers_gather_s": four - read_four,
            # compute()'s speed-up were the reading to scale perfectly.
            "speedup_bound": one / (read_one / workers + four - read_four),
            "machine_efficiency_4": efficiency(workers),
            "seconds": {str(n): r["seconds"] for n, r in runs.items()},
            "read_seconds": {str(n): r["read_seconds"] for n, r in runs.items()}}


def measure(args, databases, batch_databases, efficiency):
    return {"frame_vs_read_csv": {p.stem: frame_vs_csv(args, p) for p in databases},
            "read_many": read_many(args, batch_databases, efficiency)}


def markdown(results):
    lines = [
        "",
        "## Python: `qad.read_dataframe` against `pandas.read_csv`, median wall time",
        "",
        "`pandas.read_csv(parse_dates=the date columns)` of the CSV that `qad export --values "
        "plain` writes for the same rows. Peak: how far the process grew while reading, "
        "against the DataFrame's own size (`memory_usage(deep=True)`).",
        "",
        "| database | size MB | rows | read_dataframe s | read_csv s | speed-up | frame MB | "
        "peak / frame | read_csv peak / frame |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for name, e in results["frame_vs_read_csv"].items():
        lines.append(
            f"| {name} | {e['size_bytes'] / 1e6:,.1f} | {e['rows']:,} | {e['frame_median_s']:.3f} | "
            f"{e['read_csv_median_s']:.3f} | {e['speedup']:.2f}x | {e['frame_bytes'] / 1e6:,.1f} | "
            f"{e['peak_over_frame']:.2f} | {e['read_csv_peak_over_frame']:.2f} |")
    m = results["read_many"]
    lines += [
        "",
        f"## Python: `qad.dask.read_many(...).compute()` over {m['files']} databases "
        f"({m['total_bytes'] / 1e6:,.1f} MB, {m['rows']:,} rows), LocalCluster, median wall time",
        "",
        "compute(): read on the workers and gathered into the client as one frame; "
        "persist(): the reading alone, the partitions left on the workers. Gathering: what "
        "compute() adds at 4 workers. Bound: compute()'s speed-up were the reading to scale "
        "perfectly.",
        "",
        "| 1 worker s | 4 workers s | speed-up | reading 1 / 4 workers s | reading speed-up | "
        "gathering at 4 s | bound | machine at 4 |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|",
        f"| {m['one_worker_median_s']:.3f} | {m['four_workers_median_s']:.3f} | "
        f"{m['speedup']:.2f}x | {m['one_worker_read_s']:.3f} / {m['four_workers_read_s']:.3f} | "
        f"{m['read_speedup']:.2f}x | {m['four_workers_gather_s']:.3f} | {m['speedup_bound']:.2f}x | "
        f"{m['machine_efficiency_4']:.2f} |",
    ]
    return "\n".join(lines) + "\n"
