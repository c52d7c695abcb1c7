#!/usr/bin/python3
"""Speed of the SQLite extension against the table `qad export -f sqlite`
writes: count(*) and sums over a whole file, the file in the page cache. The
query on the exported table and the extension's queries are run in turn, so
that a change of the machine's load falls on all of them alike, and each is
given as the median of its runs (the best beside it). Not a test (machines
are shared and noisy): the figures go to docs/performance.md and docs/sql.md
as ratios.

    /usr/bin/python3 bench/sql_extension.py BUILD_DIR [--short-records N] [--mix-records N]

BUILD_DIR needs the benchmarks (-DQAD_BUILD_BENCH=ON) for the short rows'
maker. The files are the benchmark's own: short rows as scripts/bench.sh
makes them, and its mixed rows of 40 fields (82,000 records, about 100 MB).
"""

from __future__ import annotations

import argparse
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, List

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import wall  # noqa: E402

RUNS = 9
SEED = 1
MIX_FIELDS = 40
SHORT_QUERY = "SELECT count(*), sum(Quantity), sum(Price) FROM {table}"
MIX_QUERY = "SELECT count(*), sum(Quantity), sum(length(Name)) FROM {table}"


@dataclass
class Timing:
    """The runs of one query: wall times, CPU times of the process (its
    threads together) and the result of the last."""
    walls: List[float] = field(default_factory=list)
    cpus: List[float] = field(default_factory=list)
    result: object = None

    def run(self, query: Callable[[], object]) -> None:
        start, start_cpu = time.perf_counter(), time.process_time()
        self.result = query()
        self.walls.append(time.perf_counter() - start)
        self.cpus.append(time.process_time() - start_cpu)

    @property
    def median(self) -> float:
        return statistics.median(self.walls)

    @property
    def best(self) -> float:
        return min(self.walls)

    @property
    def cpu(self) -> float:
        return statistics.median(self.cpus)


def in_turn(queries: Dict[str, Callable[[], object]]) -> Dict[str, Timing]:
    """Each query once a round, RUNS rounds."""
    timings = {name: Timing() for name in queries}
    for _ in range(RUNS):
        for name, query in queries.items():
            timings[name].run(query)
    return timings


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
    export_time = statistics.median(
        wall([build / "tool/qad", "export", database, "-f", "sqlite", "-o", exported]) for _ in range(RUNS))
    native = sqlite3.connect(exported)
    db = extension_connection(build)
    db.execute(f"CREATE VIRTUAL TABLE temp.t USING qad(file='{database}')")
    timings = in_turn({
        "native": lambda: native.execute(query.format(table=database.stem)).fetchall(),
        "again": lambda: db.execute(query.format(table="t")).fetchall(),
        "first": lambda: first_query(build, database, query),
    })
    native_time, again, first = timings["native"], timings["again"], timings["first"]
    expected = native_time.result
    assert first.result == expected and again.result == expected, (first.result, again.result, expected)
    then_query = export_time + native_time.median
    print(f"{database.name}: {database.stat().st_size / 1e6:.0f} MB, {expected[0][0]} rows; medians of {RUNS} "
          f"(best in brackets): exported table {native_time.median:.3f} s ({native_time.best:.3f}); "
          f"extension {again.median:.3f} s ({again.best:.3f}), {again.median / native_time.median:.2f}x "
          f"({again.best / native_time.best:.2f}x), CPU {again.cpu:.3f} s on its threads; "
          f"first query of a new table {first.median:.3f} s, {first.median / native_time.median:.2f}x; "
          f"export then query {then_query:.3f} s (extension {again.median / then_query:.2f}x, "
          f"first query {first.median / then_query:.2f}x of it)")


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
