#!/usr/bin/env python3
"""How batch's time grows with the number of files: a directory of N hard
links to one small writer-made database, converted to CSV by
`qad batch DIR -o OUT`, for a few N up to 20 000. Planning (finding the
databases, naming the outputs, checking them against the inputs) must be
linear: the time per file stays about the same as N grows, so the ratio of
the largest N's time per file to the smallest's stays near 1 (a planning step
that compares every file with every other makes it grow with N).

Run alone:  bench/batch_planning.py --qad build/tool/qad --qadwrite build/writer/qadwrite
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile
from pathlib import Path

from timing import wall

RECORDS = 3  # a small database: the conversion itself costs little


def batch_time(qad, database, files, runs, work):
    tree = Path(work) / f"in{files}"
    tree.mkdir()
    for i in range(files):
        os.link(database, tree / f"db{i:05d}.qad")
    times = []
    for run in range(runs):
        out = Path(work) / f"out{files}_{run}"
        times.append(wall([qad, "batch", str(tree), "-o", str(out), "-f", "csv"]))
        subprocess.run(["rm", "-rf", str(out)], check=True)
    subprocess.run(["rm", "-rf", str(tree)], check=True)
    return statistics.median(times)


def measure(qad, qadwrite, sizes, runs):
    with tempfile.TemporaryDirectory(prefix="qad-bench-") as work:
        database = Path(work) / "small.qad"
        subprocess.run([qadwrite, "generate", str(RECORDS), "-o", str(database)], check=True,
                       stdout=subprocess.DEVNULL)
        rows = []
        for files in sizes:
            seconds = batch_time(qad, database, files, runs, work)
            rows.append({"files": files, "median_s": seconds, "ms_per_file": 1000 * seconds / files})
    return {"load": os.getloadavg(), "runs": runs, "sizes": rows,
            "per_file_ratio_largest_to_smallest": rows[-1]["ms_per_file"] / rows[0]["ms_per_file"]}


def markdown(results):
    lines = ["| files | batch (s) | ms per file |", "|---:|---:|---:|"]
    for row in results["sizes"]:
        lines.append(f"| {row['files']} | {row['median_s']:.2f} | {row['ms_per_file']:.3f} |")
    lines.append(f"\nTime per file, largest against smallest: "
                 f"{results['per_file_ratio_largest_to_smallest']:.2f}")
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--qad", required=True)
    p.add_argument("--qadwrite", required=True)
    p.add_argument("--sizes", default="1000,2000,4000,20000")
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    results = measure(args.qad, args.qadwrite, sizes, args.runs)
    print(json.dumps(results, indent=2))
    print(markdown(results))


if __name__ == "__main__":
    main()
