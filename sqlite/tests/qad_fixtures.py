"""Databases made by our writer, qadwrite, for the tests of the SQLite extension."""

from __future__ import annotations

import csv
import os
import shutil
import subprocess
import tempfile
from pathlib import Path
from typing import Sequence

EXTENSION = os.environ["QAD_SQLITE_EXTENSION"]
QADWRITE = os.environ["QADWRITE"]
QAD = os.environ["QAD_BINARY"]
SHELL = os.environ.get("SQLITE3_SHELL") or "sqlite3"
# The extension's path as `.load` takes it: without ".so", SQLite adds it and
# derives the entry point from the name.
EXTENSION_STEM = EXTENSION[: -len(".so")] if EXTENSION.endswith(".so") else EXTENSION
# In a sanitized build the interpreter runs with the sanitizer's runtime
# preloaded; our own programs carry theirs and must not get a second one.
TOOL_ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
# The shell is not instrumented: a sanitized extension needs the runtime preloaded.
SHELL_ENV = dict(TOOL_ENV)
if os.environ.get("QAD_SANITIZER_RUNTIME"):
    SHELL_ENV["LD_PRELOAD"] = os.environ["QAD_SANITIZER_RUNTIME"]

# Values as stored, in code page 437 (0x94 is ö).
CUSTOMERS_SCHEMA = ["Id,number,0", "Name,text", "City,text", "Born,date", "Balance,money", "Call,time"]
CUSTOMERS = [
    ["1", "Anna", "Lund", "1961-04-17", "1234.50", "9:15"],
    ["2", "Bo", "Malm\x94", "1958-11-02", "-89.90", "14:30"],
    ["3", "Cilla", "Lund", "", "0", ""],
    ["4", "Dag", "Ystad", "1970-01-30", "", "17:45"],
]
ORDERS_SCHEMA = ["Order,number,0", "Customer,number,0", "Amount,money", "Note,text"]
ORDERS = [
    ["10", "1", "100.00", "first"],
    ["11", "1", "50.25", "it's \"quoted\""],
    ["12", "2", "7.00", ""],
    ["13", "3", "1.10", "line\nbreak"],
    ["14", "3", "2.20", ""],
]


def write_database(path: Path, schema: Sequence[str], rows: Sequence[Sequence[str]], *options: str) -> Path:
    """A database of the fields in schema and the rows, values as stored
    (each character one byte, its code point)."""
    schema_file = path.with_suffix(".schema")
    schema_file.write_text("\n".join(schema) + "\n", encoding="latin-1")
    rows_file = path.with_suffix(".rows.csv")
    with open(rows_file, "w", newline="", encoding="latin-1") as out:
        csv.writer(out).writerows(rows)
    subprocess.run([QADWRITE, "csv", str(schema_file), str(rows_file), "-o", str(path), *options],
                   check=True, env=TOOL_ENV)
    schema_file.unlink()
    rows_file.unlink()
    return path


def generate_database(path: Path, records: int, seed: int, *options: str) -> Path:
    """Generated records, every field type among the columns."""
    subprocess.run([QADWRITE, "generate", str(records), "--seed", str(seed), "-o", str(path), *options],
                   check=True, env=TOOL_ENV)
    return path


def cut_database(whole: Path, cut: Path) -> Path:
    """The first two thirds of a database: truncated, its last records lost."""
    data = whole.read_bytes()
    cut.write_bytes(data[: len(data) * 2 // 3])
    return cut


def export_sqlite(database: Path, out: Path, *options: str) -> Path:
    subprocess.run([QAD, "export", str(database), "-f", "sqlite", "-o", str(out), *options],
                   check=True, env=TOOL_ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out


class Folder:
    """A temporary folder, removed when the tests are done."""

    def __init__(self) -> None:
        self.path = Path(tempfile.mkdtemp(prefix="qad-sqlite-"))

    def remove(self) -> None:
        shutil.rmtree(self.path, ignore_errors=True)
