#!/usr/bin/python3
"""One measurement of the Python package, in a fresh interpreter (Debian's,
with pandas and Dask), printed as JSON; bench/python_package.py runs it.

    python_read.py frame DB                 qad.read_dataframe
    python_read.py csv CSV [DATE_COLUMN...] pandas.read_csv with parse_dates
    python_read.py many WORKERS RUNS DB...  qad.dask.read_many(...).compute()
                                            on a LocalCluster of WORKERS processes,
                                            and .persist(): the reading alone
"""
import json
import resource
import sys
import time

import pandas as pd

PAGE_BYTES = resource.getpagesize()
KIB = 1024


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_BYTES


def peak_resident_bytes():
    """The process's own peak: VmHWM starts afresh at exec, where ru_maxrss
    keeps the parent's peak from before it."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * KIB
    raise RuntimeError("no VmHWM in /proc/self/status")


def measured(read):
    """Wall time, rows, the frame's own size and how far the process grew."""
    before = resident_bytes()
    start = time.perf_counter()
    df = read()
    seconds = time.perf_counter() - start
    peak = peak_resident_bytes()
    return {"seconds": seconds, "rows": len(df),
            "frame_bytes": int(df.memory_usage(deep=True).sum()),
            "peak_growth_bytes": max(0, peak - before)}


def many(workers, runs, paths):
    """compute() (read on the workers, gathered into this process as one
    frame) and persist() (read on the workers, left there), alternating."""
    import qad
    import qad.dask
    from distributed import Client, LocalCluster, wait

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        # Every worker has imported the package and loaded the filter.
        client.run(lambda: qad.read_dataframe(paths[0], jobs=1) is None)
        times, read_times = [], []
        for _ in range(runs):
            start = time.perf_counter()
            df = qad.dask.read_many(paths).compute()
            times.append(time.perf_counter() - start)
            rows = len(df)
            del df
            start = time.perf_counter()
            held = qad.dask.read_many(paths).persist()
            wait(held)
            read_times.append(time.perf_counter() - start)
            del held
    return {"seconds": times, "read_seconds": read_times, "rows": rows}


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    # A few rows first: what pandas imports on its first use is not the frame's.
    if mode == "frame":
        import qad
        next(qad.read_dataframe(args[0], chunksize=10))
        result = measured(lambda: qad.read_dataframe(args[0]))
    elif mode == "csv":
        pd.read_csv(args[0], parse_dates=args[1:], nrows=10)
        result = measured(lambda: pd.read_csv(args[0], parse_dates=args[1:]))
    elif mode == "many":
        result = many(int(args[0]), int(args[1]), args[2:])
    else:
        sys.exit(f"unknown mode {mode}")
    print(json.dumps(result))


if __name__ == "__main__":
    main()
