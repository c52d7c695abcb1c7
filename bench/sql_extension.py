#!/usr/bin/python3
"""Speed of the SQLite extension against the table `qad export -f sqlite`
writes: count(*) and sums over a whole file, the file in the page cache,
best of several runs. Not a test (machines are shared and noisy): the
figures go to docs/performance.md and docs/sql.md as ratios.

    /usr/bin/python3 bench/sql_extension.py BUILD_DIR [--short-records N] [--mix-records N]

BUILD_DIR needs the benchmarks (-DQAD_BUILD_BENCH=ON) for the short rows'
maker. The files are the benchmark's own: short rows as scripts/bench.sh
makes them, and its mixed rows of 40 fields (82,000 records, about 100 MB).
"""

from __future__ import annotations

import argparse
import os
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import wall  # noqa: E402

RUNS = 5
SEED = 1
MIX_FIELDS = 40
SHORT_QUERY = "SELECT count(*), sum(Quantity), sum(Price) FROM {table}"
MIX_QUERY = "SELECT count(*), sum(Quantity), sum(length(Name)) FROM {table}"


def best(run: Callable[[], object]) -> Tuple[float, object]:
    return best_with_cpu(run)[0::2]


def best_with_cpu(run: Callable[[], object]) -> Tuple[float, float, object]:
    """The shortest wall time, the least CPU time of the process (its threads
    together), and the result."""
    times, cpu, result = [], [], None
    for _ in range(RUNS):
        start, start_cpu = time.perf_counter(), time.process_time()
        result = run()
        times.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return min(times), min(cpu), result


def load_average() -> str:
    return " ".join(f"{value:.1f}" for value in os.getloadavg())


def extension_connection(build: Path) -> sqlite3.Connection:
    db = sqlite3.connect(":memory:")
    db.enable_load_extension(True)
    db.load_extension(str(build / "sqlite/libqad_sqlite.so"))
    return db


def first_query(build: Path, database: Path, query: str) -> object:
    """A new connection, a new table, one query: the file probed and read."""
    db = extension_connection(build)
    db.execute(f"CREATE VIRTUAL TABLE temp.t USING qad(file='{database}')")
    return db.execute(query.format(table="t")).fetchall()


def measure(build: Path, database: Path, query: str) -> None:
    exported = database.with_suffix(".sqlite")
    export_time = min(wall([build / "tool/qad", "export", database, "-f", "sqlite", "-o", exported])
                      for _ in range(RUNS))
    native = sqlite3.connect(exported)
    native_time, expected = best(lambda: native.execute(query.format(table=database.stem)).fetchall())
    first_time, first = best(lambda: first_query(build, database, query))
    db = extension_connection(build)
    db.execute(f"CREATE VIRTUAL TABLE temp.t USING qad(file='{database}')")
    again_time, again_cpu, again = best_with_cpu(lambda: db.execute(query.format(table="t")).fetchall())
    assert first == expected and again == expected, (first, again, expected)
    then_query = export_time + native_time
    print(f"{database.name}: {database.stat().st_size / 1e6:.0f} MB, {expected[0][0]} rows; "
          f"exported table {native_time:.3f} s; extension {again_time:.3f} s "
          f"({again_time / native_time:.2f}x, CPU {again_cpu:.3f} s on its threads), first query of a new table {first_time:.3f} s "
          f"({first_time / native_time:.2f}x); export then query {then_query:.3f} s "
          f"(extension {again_time / then_query:.2f}x, first query {first_time / then_query:.2f}x of it)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--short-records", type=int, default=1_000_000)
    parser.add_argument("--mix-records", type=int, default=82_000)
    args = parser.parse_args()
    build = args.build.resolve()
    print(f"load average before: {load_average()}")
    with tempfile.TemporaryDirectory() as folder_name:
        folder = Path(folder_name)
        short = folder / "short.qad"
        subprocess.run([build / "bench/qad_short_rows", str(args.short_records), str(SEED), short], check=True)
        mix = folder / "mix.qad"
        subprocess.run([build / "writer/qadwrite", "generate", str(args.mix_records), "--seed", str(SEED),
                        "--fields", str(MIX_FIELDS), "-o", mix], check=True, stdout=subprocess.DEVNULL)
        measure(build, short, SHORT_QUERY)
        measure(build, mix, MIX_QUERY)
    print(f"load average after: {load_average()}")


if __name__ == "__main__":
    main()
