#!/usr/bin/env python3
"""What keeping files safe costs, measured side by side in one run:

- an output file flushed to disk before it is renamed into place, against
  the same export sent to a file by shell redirection (no flush, no rename);
- the most output a file can give per input byte, in each format: a database
  of the widest kind whose every record block is the smallest that still
  holds its own offset table;
- recover against export on a whole file, and the scan of damaged files of
  several sizes (its time per megabyte).

run_bench.py calls these; run alone, this prints the figures for the given
database:  bench/nothing_lost.py --qad build/tool/qad DATABASE.qad
"""
import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def wall(command, stdout=subprocess.DEVNULL, ok=(0,)):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode not in ok:
        sys.exit(f"failed ({done.returncode}): {' '.join(map(str, command))}\n"
                 f"{done.stderr.decode(errors='replace')}")
    return elapsed


def durable_output(qad, database, runs):
    """qad export -o FILE (temporary file, fsync, rename, fsync of the
    directory) against qad export > FILE, alternating, each into a fresh file."""
    with tempfile.TemporaryDirectory(prefix="qad-bench-") as work:
        durable, redirected = Path(work) / "durable.csv", Path(work) / "redirected.csv"
        durable_s, redirected_s = [], []
        for _ in range(runs):
            durable.unlink(missing_ok=True)
            durable_s.append(wall([qad, "export", str(database), "-o", str(durable)]))
            redirected.unlink(missing_ok=True)
            with open(redirected, "wb") as out:
                redirected_s.append(wall([qad, "export", str(database)], stdout=out))
        same = durable.read_bytes() == redirected.read_bytes()
    d, r = statistics.median(durable_s), statistics.median(redirected_s)
    return {"database": Path(database).name, "size_bytes": Path(database).stat().st_size,
            "runs": runs, "durable_s": durable_s, "redirected_s": redirected_s,
            "durable_median_s": d, "redirected_median_s": r, "ratio": d / r, "same_bytes": same}


def recover_vs_export(qad, database, runs):
    """recover and export -j 1 of a whole file to CSV, alternating."""
    with tempfile.TemporaryDirectory(prefix="qad-bench-") as work:
        out = Path(work) / "out.csv"
        times = {"export": [], "recover": []}
        for _ in range(runs):
            for command in ("export", "recover"):
                out.unlink(missing_ok=True)
                args = [qad, command, str(database), "-o", str(out)]
                if command == "export":
                    args += ["-j", "1"]
                times[command].append(wall(args))
    e, r = statistics.median(times["export"]), statistics.median(times["recover"])
    return {"database": Path(database).name, "runs": runs, "export_s": times["export"],
            "recover_s": times["recover"], "export_median_s": e, "recover_median_s": r,
            "ratio": r / e}


def scan_linear(qad, database, sizes_mb, runs):
    """recover of files whose chain ends at the first record, so that the
    scan reads the whole rest: the first sizes_mb megabytes of database."""
    results = []
    whole = Path(database).read_bytes()
    with tempfile.TemporaryDirectory(prefix="qad-bench-") as work:
        for mb in sizes_mb:
            cut = bytearray(whole[:mb * 1000000])
            # The chain ends at once: the version block's length zeroed.
            cut[0xE00 + 4:0xE00 + 6] = b"\x00\x00"
            damaged = Path(work) / f"scan-{mb}.qad"
            damaged.write_bytes(cut)
            out = Path(work) / "out.csv"
            times = []
            for _ in range(runs):
                out.unlink(missing_ok=True)
                times.append(wall([qad, "recover", str(damaged), "-o", str(out)], ok=(0, 5)))
            median = statistics.median(times)
            results.append({"mb": mb, "runs": runs, "s": times, "median_s": median,
                            "s_per_mb": median / mb})
    return results


AMPLIFICATION_FORMATS = ["csv", "tsv", "jsonl", "json", "markdown", "table", "sql", "sqlite",
                         "xlsx"]


# A column name the filter hands over holds at most this many bytes.
COLUMN_NAME_BYTES = 39


def amplification(qad, qadwrite, fields=700, records=400):
    """Output bytes per input byte of records that are all empty fields, in
    blocks of the least size that holds their offset table, under names as
    long as a column name can be (JSON repeats them in every row)."""
    results = []
    with tempfile.TemporaryDirectory(prefix="qad-bench-") as work:
        work = Path(work)
        (work / "wide.schema").write_text("".join(
            f"{i:04d}".ljust(COLUMN_NAME_BYTES, "n") + ",text\n" for i in range(fields)))
        (work / "empty.csv").write_text(("," * (fields - 1) + "\n") * records)
        for version in (3, 4):
            db = work / f"wide{version}.qad"
            subprocess.run([qadwrite, "csv", str(work / "wide.schema"), str(work / "empty.csv"),
                            "--version", str(version), "-o", str(db)], check=True)
            size = db.stat().st_size
            for fmt in AMPLIFICATION_FORMATS:
                out = work / f"out.{fmt}"
                out.unlink(missing_ok=True)
                wall([qad, "export", str(db), "-f", fmt, "-o", str(out)])
                results.append({"version": version, "format": fmt, "input_bytes": size,
                                "output_bytes": out.stat().st_size,
                                "ratio": out.stat().st_size / size})
    return results


def markdown(results):
    lines = []
    e = results.get("durable_output")
    if e:
        lines += [
            "",
            "## An output file forced to disk before it is put in place, median wall time",
            "",
            "`qad export -o FILE` writes a temporary file, flushes it to disk, renames it and "
            "flushes the directory; the baseline sends the same export to a file by shell "
            "redirection.",
            "",
            "| database | size MB | runs | -o FILE s | > FILE s | ratio | same bytes |",
            "|---|---:|---:|---:|---:|---:|---|",
            f"| {e['database']} | {e['size_bytes'] / 1e6:,.1f} | {e['runs']} | "
            f"{e['durable_median_s']:.3f} | {e['redirected_median_s']:.3f} | "
            f"{e['ratio']:.2f} | {'yes' if e['same_bytes'] else 'NO'} |",
        ]
    rv = results.get("recover_vs_export")
    if rv:
        lines += [
            "",
            "## recover against export on a whole file, CSV, one thread, median wall time",
            "",
            "| database | runs | export -j 1 s | recover s | ratio |",
            "|---|---:|---:|---:|---:|",
            f"| {rv['database']} | {rv['runs']} | {rv['export_median_s']:.3f} | "
            f"{rv['recover_median_s']:.3f} | {rv['ratio']:.2f} |",
        ]
    scan = results.get("scan")
    if scan:
        lines += [
            "",
            "## recover of files whose chain ends at the start: the scan reads all of it",
            "",
            "| MB | runs | median s | s per MB |",
            "|---:|---:|---:|---:|",
        ]
        for e in scan:
            lines.append(f"| {e['mb']} | {e['runs']} | {e['median_s']:.3f} | "
                         f"{e['s_per_mb']:.4f} |")
    amp = results.get("amplification")
    if amp:
        lines += [
            "",
            "## Output per input byte at worst: empty records of 700 fields named with 39 "
            "bytes each, in the smallest blocks",
            "",
            "| format | version 3 | version 4 |",
            "|---|---:|---:|",
        ]
        for fmt in AMPLIFICATION_FORMATS:
            ratio = {e["version"]: e["ratio"] for e in amp if e["format"] == fmt}
            lines.append(f"| {fmt} | {ratio[3]:.2f} | {ratio[4]:.2f} |")
    return "\n".join(lines) + "\n"


def measure(qad, database, runs):
    qadwrite = str(Path(qad).parent.parent / "writer" / "qadwrite")
    return {"durable_output": durable_output(qad, database, runs),
            "recover_vs_export": recover_vs_export(qad, database, runs),
            "scan": scan_linear(qad, database, (25, 50, 100), runs),
            "amplification": amplification(qad, qadwrite)}


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--qad", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("database")
    args = p.parse_args()
    results = measure(args.qad, args.database, args.runs)
    print(json.dumps(results, indent=2))
    print(markdown(results))


if __name__ == "__main__":
    main()
