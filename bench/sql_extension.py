"""Speed of the SQLite extension against the table `qad export -f sqlite`
writes: count(*) and sums over a whole file, the file in the page cache, best
of several runs. Not a test (machines are shared and noisy): the figures go
to docs/sql.md as ratios.

    /usr/bin/python3 sqlite/bench_sql.py BUILD_DIR [RECORDS]
"""

from __future__ import annotations

import random
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, Tuple

RUNS = 5


def best(run: Callable[[], object]) -> Tuple[float, object]:
    times, result = [], None
    for _ in range(RUNS):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return min(times), result


def short_rows(build: Path, folder: Path, records: int) -> Path:
    """Seven short columns a row: name, count, amount, date, time, decimal, code."""
    schema = folder / "short.schema"
    schema.write_text("Name,text\nQuantity,number,0\nPrice,money\nBorn,date\nStart,time\n"
                      "Ratio,number,2\nCode,text2\n")
    rows = folder / "short.csv"
    pick = random.Random(1)
    with open(rows, "w") as out:
        for i in range(records):
            out.write(f"n{i},{pick.randrange(1000)},{pick.randrange(999)}.{pick.randrange(100):02d},"
                      f"19{pick.randrange(100):02d}-{pick.randrange(1, 13):02d}-{pick.randrange(1, 29):02d},"
                      f"{pick.randrange(24)}:{pick.randrange(60):02d},{pick.randrange(10)}.{pick.randrange(100):02d},"
                      f"C{pick.randrange(99)}\n")
    out_file = folder / "short.qad"
    subprocess.run([build / "writer/qadwrite", "csv", schema, rows, "-o", out_file], check=True)
    return out_file


def mixed(build: Path, folder: Path, records: int) -> Path:
    out_file = folder / "mixed.qad"
    subprocess.run([build / "writer/qadwrite", "generate", str(records), "--seed", "7", "-o", out_file],
                   check=True)
    return out_file


def measure(build: Path, database: Path, query: str) -> None:
    exported = database.with_suffix(".sqlite")
    export_time, _ = best(lambda: subprocess.run(
        [build / "tool/qad", "export", database, "-f", "sqlite", "-o", exported], check=True,
        stderr=subprocess.DEVNULL))
    native = sqlite3.connect(exported)
    native_time, expected = best(lambda: native.execute(query.format(table=database.stem)).fetchall())
    db = sqlite3.connect(":memory:")
    db.enable_load_extension(True)
    db.load_extension(str(build / "sqlite/libqad_sqlite.so"))
    db.execute(f"CREATE VIRTUAL TABLE temp.t USING qad(file='{database}')")
    ours_time, got = best(lambda: db.execute(query.format(table="t")).fetchall())
    assert got == expected, (got, expected)
    print(f"{database.name}: {database.stat().st_size / 1e6:.0f} MB; query on the exported table "
          f"{native_time:.3f} s, on the extension's {ours_time:.3f} s "
          f"({ours_time / native_time:.1f}x); export then query {export_time + native_time:.3f} s "
          f"({ours_time / (export_time + native_time):.2f}x of it)")


def main() -> None:
    build = Path(sys.argv[1]).resolve()
    records = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    with tempfile.TemporaryDirectory() as folder_name:
        folder = Path(folder_name)
        measure(build, short_rows(build, folder, records),
                "SELECT count(*), sum(Quantity), sum(Price) FROM {table}")
        measure(build, mixed(build, folder, records // 5),
                "SELECT count(*), sum(length(Name)) FROM {table}")


if __name__ == "__main__":
    main()
