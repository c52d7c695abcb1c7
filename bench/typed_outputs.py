"""The data formats side by side with their baselines, on the same rows:

- `qad export -f sqlite` against `sqlite3 FILE ".mode csv" ".import rows.csv t"`
  loading a CSV of the same rows that is already there;
- `qad export -f xlsx` against python3-openpyxl writing the same rows (typed
  as qad types them) into a workbook of its write-only mode.
"""
import statistics
import subprocess
import tempfile
from pathlib import Path

from timing import wall

# The rows from a JSON Lines export, typed as qad types them in a workbook,
# then timed while openpyxl writes them.
OPENPYXL_WRITE = r"""
import datetime, json, re, sys, time
from openpyxl import Workbook
DATE = re.compile(r'^\d{4}-\d{2}-\d{2}$')
TIME = re.compile(r'^\d{2}:\d{2}(:\d{2})?$')
def typed(v):
    if isinstance(v, str):
        if DATE.match(v):
            return datetime.date.fromisoformat(v)
        if TIME.match(v):
            return datetime.time.fromisoformat(v)
    return v
keys, rows = None, []
for line in open(sys.argv[1], encoding='utf-8'):
    record = json.loads(line)
    keys = keys or list(record)
    rows.append([typed(record[k]) for k in keys])
start = time.perf_counter()
book = Workbook(write_only=True)
sheet = book.create_sheet('Records')
sheet.append(keys or [])
for row in rows:
    sheet.append(row)
book.save(sys.argv[2])
print(time.perf_counter() - start)
"""


def _fresh(*paths):
    """The paths, with whatever an earlier run left there removed."""
    for path in paths:
        path.unlink(missing_ok=True)
    return paths


def _count(sqlite3, db, table):
    out = subprocess.run([sqlite3, str(db), f'SELECT count(*) FROM "{table}"'],
                         capture_output=True, text=True, check=True).stdout
    return int(out.strip())


def sqlite_vs_import(qad, sqlite3, database, runs):
    """Median wall times; the CSV for .import is made before the timed runs."""
    with tempfile.TemporaryDirectory(dir=database.parent) as tmp:
        work = Path(tmp)
        rows_csv = work / "rows.csv"
        with open(rows_csv, "wb") as out:
            subprocess.run([qad, "export", str(database), "-f", "csv", "--values", "plain"],
                           stdout=out, check=True)
        qad_times, import_times = [], []
        for _ in range(runs):
            ours, theirs = _fresh(work / "qad.sqlite", work / "import.sqlite")
            qad_times.append(wall([qad, "export", str(database), "-f", "sqlite", "--table",
                                     "t", "-o", str(ours)]))
            import_times.append(wall([sqlite3, str(theirs), ".mode csv",
                                        f".import {rows_csv} t"]))
        rows = _count(sqlite3, ours, "t")
        same_count = rows == _count(sqlite3, theirs, "t")
    qad_median, import_median = statistics.median(qad_times), statistics.median(import_times)
    return {
        "rows": rows, "runs": runs, "same_row_count": same_count,
        "qad_s": qad_times, "import_s": import_times,
        "qad_median_s": qad_median, "import_median_s": import_median,
        "ratio": qad_median / import_median,
    }


def xlsx_vs_openpyxl(qad, database, runs):
    """Median wall time of the whole qad export against openpyxl's writing alone."""
    with tempfile.TemporaryDirectory(dir=database.parent) as tmp:
        work = Path(tmp)
        rows_jsonl = work / "rows.jsonl"
        subprocess.run([qad, "export", str(database), "-f", "jsonl", "-o", str(rows_jsonl)],
                       check=True)
        rows = sum(1 for _ in open(rows_jsonl, "rb"))
        qad_times, openpyxl_times = [], []
        for _ in range(runs):
            ours, theirs = _fresh(work / "qad.xlsx", work / "openpyxl.xlsx")
            qad_times.append(wall([qad, "export", str(database), "-f", "xlsx", "-o",
                                     str(ours)]))
            done = subprocess.run(["/usr/bin/python3", "-c", OPENPYXL_WRITE, str(rows_jsonl),
                                   str(theirs)], capture_output=True, text=True, check=True)
            openpyxl_times.append(float(done.stdout.strip()))
    qad_median, openpyxl_median = (statistics.median(qad_times),
                                   statistics.median(openpyxl_times))
    return {
        "rows": rows, "runs": runs, "qad_s": qad_times, "openpyxl_s": openpyxl_times,
        "qad_median_s": qad_median, "openpyxl_median_s": openpyxl_median,
        "speedup": openpyxl_median / qad_median,
    }


def markdown(results):
    lines = [
        "## `qad export -f sqlite` against `sqlite3 .import` of the same rows, median wall time",
        "",
        "`sqlite3 FILE \".mode csv\" \".import rows.csv t\"` loads a CSV of the same rows "
        "(qad's plain CSV, made before the timed runs) into a fresh file. Target: qad at most "
        "0.7 times the `.import` time.",
        "",
        "| database | rows | runs | qad s | .import s | qad / .import | same row count |",
        "|---|---:|---:|---:|---:|---:|---|",
    ]
    for name, e in results["sqlite_vs_import"].items():
        lines.append(f"| {name} | {e['rows']} | {e['runs']} | {e['qad_median_s']:.3f} | "
                     f"{e['import_median_s']:.3f} | {e['ratio']:.2f} | "
                     f"{'yes' if e['same_row_count'] else 'NO'} |")
    lines += [
        "",
        "## `qad export -f xlsx` against openpyxl writing the same rows, median wall time",
        "",
        "openpyxl (write-only workbook) gets the rows already in memory, typed as qad types "
        "them (numbers, dates, times); only its writing and saving is timed. qad's time is "
        "the whole export, reading the database included. Target: qad at least 10 times "
        "faster.",
        "",
        "| database | rows | runs | qad s | openpyxl s | qad speed-up |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    for name, e in results["xlsx_vs_openpyxl"].items():
        lines.append(f"| {name} | {e['rows']} | {e['runs']} | {e['qad_median_s']:.3f} | "
                     f"{e['openpyxl_median_s']:.3f} | {e['speedup']:.1f} |")
    return lines
