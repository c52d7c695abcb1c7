#!/usr/bin/python3
"""What qad.dask does on a cluster, 4 worker processes against 1, on a
LocalCluster and on a cluster started from the command line (``dask
scheduler`` and ``dask worker`` processes), runs alternating between the two
sizes, medians; and what grouping small files into partitions saves, and
qad.read_dataframe against pandas.read_csv of the same rows.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_cluster.py \\
        --build build --data /tmp/qad-cluster-bench [--runs 5] [--json results.json]

Workloads, each over the same 40 generated databases:
- persist: read_many(...).persist(), the reading on the workers, the
  partitions left there (planned before the clock starts);
- groupby: read_many(number, money and date columns).groupby(year).sum()
  .compute(), computed on the workers, little gathered;
- convert: convert_many(..., format="csv"), whatever convert_many's engine is;
- runs: planning and reading (persist) one database of 200 000 records
  (51 MB) cut into runs of 4 MB, a partition each.
The machine's load average is printed with the figures: other work on it
takes cores from the 4 workers. ``--only breakdown`` says where the time of
the first three goes on a LocalCluster, from Dask's task stream (see
task_times), as JSON.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from contextlib import ExitStack, contextmanager
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Tuple

import dask.dataframe as dd
from distributed import Client, LocalCluster, get_task_stream, wait

import qad
import qad.dask
from qad.dask import ReadOptions, ReadPart, common_kinds, meta_frame, partitions_of, plan_files

FILES = 40
RECORDS_PER_FILE = 20000
SMALL_FILES = 10000
SMALL_RECORDS = (10, 100)  # fewest and most records of a small file
LARGE_RECORDS = 200000  # the file read_dataframe and read_csv read, and the runs workload
# The runs workload's partitions: the large file in about 13 runs.
RUN_PARTITION_SIZE = 4 << 20
WORKER_COUNTS = (1, 4)
SUMMED = ["Quantity", "Price", "Ratio"]
START_SECONDS = 60
STOP_SECONDS = 10
READER = Path(__file__).with_name("python_read.py")


def generate(qadwrite: str, path: Path, records: int, seed: int) -> Path:
    if not path.exists():
        subprocess.run([qadwrite, "generate", str(records), "--seed", str(seed), "-o", str(path)], check=True)
    return path


def archives(qadwrite: str, data: Path) -> Dict[str, List[str]]:
    (data / "files").mkdir(parents=True, exist_ok=True)
    (data / "small").mkdir(parents=True, exist_ok=True)
    files = [generate(qadwrite, data / "files" / f"db{i:02}.qad", RECORDS_PER_FILE, i + 1) for i in range(FILES)]
    low, high = SMALL_RECORDS
    small = [generate(qadwrite, data / "small" / f"s{i:05}.qad", low + i * 7919 % (high - low + 1), i + 1)
             for i in range(SMALL_FILES)]
    large = generate(qadwrite, data / "large.qad", LARGE_RECORDS, 99)
    return {"files": [str(p) for p in files], "small": [str(p) for p in small], "large": [str(large)]}


@contextmanager
def local_cluster(workers: int) -> Iterator[Client]:
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
        with Client(cluster, timeout=START_SECONDS) as client:
            yield client


def stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
        try:
            process.wait(STOP_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@contextmanager
def command_line_cluster(workers: int) -> Iterator[Client]:
    """`dask scheduler` and `dask worker --nworkers N` on 127.0.0.1."""
    folder = Path(tempfile.mkdtemp(prefix="qad-dask-"))
    scheduler_file = folder / "scheduler.json"
    processes = []
    try:
        processes.append(subprocess.Popen(
            ["dask", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--scheduler-file", str(scheduler_file)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + START_SECONDS
        while not scheduler_file.exists():
            if time.monotonic() > deadline or processes[0].poll() is not None:
                sys.exit("the scheduler did not start")
            time.sleep(0.1)
        processes.append(subprocess.Popen(
            ["dask", "worker", "--scheduler-file", str(scheduler_file), "--nworkers", str(workers),
             "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with Client(scheduler_file=str(scheduler_file), timeout=START_SECONDS) as client:
            client.wait_for_workers(workers, timeout=START_SECONDS)
            yield client
    finally:
        for process in reversed(processes):
            stop(process)
        shutil.rmtree(folder, ignore_errors=True)


def timed(work: Callable[[], object]) -> float:
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def persisted(paths: List[str]) -> Callable[[], object]:
    ddf = qad.dask.read_many(paths)

    def work() -> None:
        held = ddf.persist()
        wait(held)
        del held

    return work


def grouped(paths: List[str]) -> Callable[[], object]:
    ddf = qad.dask.read_many(paths, columns=["Born", *SUMMED])
    return lambda: ddf.groupby(ddf.Born.dt.year)[SUMMED].sum().compute()


def converted(paths: List[str], outdir: Path) -> Callable[[], object]:
    # The last run's outputs go before the clock starts: removing 200 MB of
    # files is the client's serial work, but not convert_many's.
    shutil.rmtree(outdir, ignore_errors=True)

    def work() -> None:
        manifest = qad.dask.convert_many(paths, outdir, format="csv")
        if (manifest.status != "ok").any():
            sys.exit(f"convert_many failed:\n{manifest[manifest.status != 'ok']}")

    return work


def planned_and_persisted(path: str) -> Callable[[], object]:
    def work() -> None:
        held = qad.dask.read_many(path, partition_size=RUN_PARTITION_SIZE).persist()
        wait(held)
        del held

    return work


WORKLOADS = ("persist", "groupby", "convert", "runs")


def cluster_runs(make_cluster, paths: List[str], large: str, runs: int,
                 scratch: Path) -> Dict[str, Dict[int, List[float]]]:
    """Seconds of each workload on each size of cluster, the sizes alternating."""
    seconds: Dict[str, Dict[int, List[float]]] = {w: {n: [] for n in WORKER_COUNTS} for w in WORKLOADS}
    with ExitStack() as stack:
        clients = {n: stack.enter_context(make_cluster(n)) for n in WORKER_COUNTS}
        for client in clients.values():  # every worker has imported the package and loaded the filter
            client.run(lambda: qad.read_dataframe(paths[0], jobs=1) is None)
        for run in range(runs + 1):  # the first run warms the file cache and is not counted
            for n, client in clients.items():
                with client.as_current():
                    works = {"persist": persisted(paths), "groupby": grouped(paths),
                             "convert": converted(paths, scratch / f"out{n}"),
                             "runs": planned_and_persisted(large)}
                    for name, work in works.items():
                        took = timed(work)
                        if run:
                            seconds[name][n].append(took)
    return seconds


def task_times(client: Client, work: Callable[[], object]) -> Dict[str, float]:
    """Where the wall time of a workload goes, by Dask's task stream: the
    tasks' own compute time summed, the client's part before the first task
    starts and after the last ends, the scheduler's gaps between the tasks
    of a worker, the workers left idle by the last task (summed over the
    workers: the tail), and what the tasks spent moving data between workers."""
    with get_task_stream(client) as stream:
        start = time.time()
        work()
        end = time.time()
    computed: Dict[str, List[Tuple[float, float]]] = {}
    moved = 0.0
    for task in stream.data:
        for span in task["startstops"]:
            if span["action"] == "compute":
                computed.setdefault(task["worker"], []).append((span["start"], span["stop"]))
            elif span["action"] == "transfer":
                moved += span["stop"] - span["start"]
    spans = sorted(s for by_worker in computed.values() for s in by_worker)
    last = max(stop for _, stop in spans)
    gaps = sum(b[0] - a[1] for by_worker in computed.values() for a, b in zip(sorted(by_worker), sorted(by_worker)[1:]))
    return {"wall": end - start, "tasks": len(spans), "computing": sum(b - a for a, b in spans),
            "before_first": spans[0][0] - start, "after_last": end - last, "gaps": gaps,
            "tail": sum(last - max(stop for _, stop in by_worker) for by_worker in computed.values()),
            "transfer": moved}


def breakdown_runs(paths: List[str], runs: int, scratch: Path) -> Dict[str, Dict[str, Dict[str, List[float]]]]:
    """task_times of the three workloads of 40 files on LocalClusters of 1 and 4 workers."""
    out: Dict[str, Dict[str, Dict[str, List[float]]]] = {}
    with ExitStack() as stack:
        clients = {n: stack.enter_context(local_cluster(n)) for n in WORKER_COUNTS}
        for run in range(runs + 1):
            for n, client in clients.items():
                with client.as_current():
                    works = {"persist": persisted(paths), "groupby": grouped(paths),
                             "convert": converted(paths, scratch / f"out{n}")}
                    for name, work in works.items():
                        measured = task_times(client, work)
                        if run:
                            by_part = out.setdefault(name, {}).setdefault(str(n), {})
                            for part, value in measured.items():
                                by_part.setdefault(part, []).append(value)
    return out


def small_file_runs(paths: List[str], runs: int) -> Dict[str, Dict[str, List[float]]]:
    """Planning and reading 10 000 small files on 4 workers: a partition a
    file (as read_many made them before) against files grouped to
    partition_size."""
    options = ReadOptions("plain", "cp437", False, "", "")
    size = qad.dask.DEFAULT_PARTITION_SIZE

    def plan(grouped_files: bool):
        plans = plan_files(paths, options, None, size)
        kinds = common_kinds(plans, False)
        parts = partitions_of(plans, size) if grouped_files else [[(p.path, None)] for p in plans]
        return dd.from_map(ReadPart(options, kinds, None), parts, meta=meta_frame(kinds, None),
                           label="read-qad", enforce_metadata=False)

    out = {way: {"plan": [], "read": [], "partitions": []} for way in ("per_file", "grouped")}
    with local_cluster(WORKER_COUNTS[-1]) as client:
        client.run(lambda: qad.read_dataframe(paths[0], jobs=1) is None)
        for run in range(runs + 1):
            for way in out:
                start = time.perf_counter()
                ddf = plan(way == "grouped")
                planned = time.perf_counter() - start
                start = time.perf_counter()
                wait(ddf.persist())
                read = time.perf_counter() - start
                if run:
                    out[way]["plan"].append(planned)
                    out[way]["read"].append(read)
                    out[way]["partitions"].append(ddf.npartitions)
                del ddf
    return out


def frame_vs_csv(build: Path, qad_tool: str, database: str, runs: int) -> Dict[str, List[float]]:
    csv = Path(database).with_suffix(".plain.csv")
    if not csv.exists():
        subprocess.run([qad_tool, "export", database, "--values", "plain", "-o", str(csv)], check=True)
    env = dict(os.environ, PYTHONPATH=str(build / "python"))

    def child(mode: str, *arguments: str) -> float:
        done = subprocess.run([sys.executable, str(READER), mode, *arguments], env=env, check=True,
                              capture_output=True, text=True)
        return json.loads(done.stdout.strip().splitlines()[-1])["seconds"]

    dates = [c.name_as_stored for c in qad.open(database).columns if c.type == "date"]
    times: Dict[str, List[float]] = {"read_dataframe": [], "read_csv": []}
    for _ in range(runs):
        times["read_dataframe"].append(child("frame", database))
        times["read_csv"].append(child("csv", str(csv), *dates))
    return times


# A loop of pure Python, a second or so of one core: what 4 of them at once
# take against one says how many cores the machine gives 4 workers now.
SPIN = "sum(i * i for i in range(12_000_000))"


def machine_speedup(runs: int) -> Dict[str, List[float]]:
    """Seconds of 1 and of 4 spinning processes at once, alternating."""
    def spin(copies: int) -> float:
        start = time.perf_counter()
        spinning = [subprocess.Popen([sys.executable, "-c", SPIN]) for _ in range(copies)]
        for process in spinning:
            process.wait()
        return time.perf_counter() - start

    seconds: Dict[str, List[float]] = {"1": [], "4": []}
    for _ in range(runs):
        for copies in WORKER_COUNTS:
            seconds[str(copies)].append(spin(copies))
    return seconds


def median(values: List[float]) -> float:
    return statistics.median(values)


def markdown(results: Dict) -> str:
    spun = results["machine"]
    machine = WORKER_COUNTS[-1] * median(spun["1"]) / median(spun["4"])
    load = " / ".join(", ".join(f"{x:.1f}" for x in results[k]) for k in ("load_before", "load_after"))
    lines = [f"Load average before / after: {load} ({os.cpu_count()} cores); {results['runs']} runs each, "
             f"medians. The machine gave 4 spinning processes {machine:.2f}x one.", ""]
    for kind in ("LocalCluster", "command line"):
        seconds = results["clusters"][kind]
        lines += [f"{kind}: {FILES} databases of {RECORDS_PER_FILE} records "
                  f"({results['archive_bytes'] / 1e6:.0f} MB)", "",
                  "| workload | 1 worker s | 4 workers s | speed-up |", "|---|---:|---:|---:|"]
        for name in WORKLOADS:
            one, four = median(seconds[name]["1"]), median(seconds[name]["4"])
            lines.append(f"| {name} | {one:.3f} | {four:.3f} | {one / four:.2f}x |")
        lines.append("")
    small = results["small_files"]
    lines += [f"{SMALL_FILES} files of {SMALL_RECORDS[0]}-{SMALL_RECORDS[1]} records, LocalCluster of 4", "",
              "| partitions | count | planning s | reading s |", "|---|---:|---:|---:|"]
    for way, m in small.items():
        lines.append(f"| {way} | {m['partitions'][0]} | {median(m['plan']):.3f} | {median(m['read']):.3f} |")
    frames = results["frame_vs_csv"]
    ours, theirs = median(frames["read_dataframe"]), median(frames["read_csv"])
    lines += ["", f"read_dataframe {ours:.3f} s, pandas.read_csv {theirs:.3f} s: {theirs / ours:.2f}x"]
    return "\n".join(lines)


def as_json_keys(seconds: Dict[str, Dict[int, List[float]]]) -> Dict[str, Dict[str, List[float]]]:
    return {name: {str(n): s for n, s in by_n.items()} for name, by_n in seconds.items()}


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, type=Path)
    p.add_argument("--data", required=True, type=Path)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--json", type=Path)
    p.add_argument("--only", choices=["clusters", "small", "frame", "breakdown"], action="append")
    args = p.parse_args()
    inputs = archives(str(args.build / "writer" / "qadwrite"), args.data)
    only = set(args.only or ["clusters", "small", "frame"])
    results: Dict = {"runs": args.runs, "load_before": os.getloadavg(),
                     "archive_bytes": sum(os.path.getsize(p) for p in inputs["files"])}
    scratch = Path(tempfile.mkdtemp(prefix="qad-convert-"))
    try:
        results["machine"] = machine_speedup(args.runs)
        if "clusters" in only:
            results["clusters"] = {
                kind: as_json_keys(cluster_runs(make, inputs["files"], inputs["large"][0], args.runs, scratch))
                for kind, make in (("LocalCluster", local_cluster), ("command line", command_line_cluster))}
        if "breakdown" in only:
            results["breakdown"] = breakdown_runs(inputs["files"], args.runs, scratch)
        if "small" in only:
            results["small_files"] = small_file_runs(inputs["small"], args.runs)
        if "frame" in only:
            results["frame_vs_csv"] = frame_vs_csv(args.build, str(args.build / "tool" / "qad"),
                                                   inputs["large"][0], args.runs)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    results["machine_after"] = machine_speedup(args.runs)
    results["load_after"] = os.getloadavg()
    if args.json:
        args.json.write_text(json.dumps(results, indent=1))
    if only == {"clusters", "small", "frame"}:
        print(markdown(results))
    else:
        print(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
