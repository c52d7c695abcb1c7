"""Fixtures: databases made by our writer, qadwrite, from a schema and CSV rows."""

from __future__ import annotations

import csv
import os
import subprocess
from pathlib import Path
from typing import Callable, List, Sequence

import pytest

QADWRITE = os.environ.get("QADWRITE", "qadwrite")
QAD_TOOL = os.environ.get("QAD_TOOL", "qad")
# In a sanitized build the interpreter runs with the sanitizer's runtime
# preloaded; our own programs carry theirs and must not get a second one.
TOOL_ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


def write_database(path: Path, schema: Sequence[str], rows: Sequence[Sequence[str]], *options: str) -> Path:
    """A database of the fields in schema ("NAME,KIND[,OPTION...]" each) and
    the rows, values as stored; options go to qadwrite as they are."""
    schema_file = path.with_suffix(".schema")
    schema_file.write_text("\n".join(schema) + "\n", encoding="latin-1")
    rows_file = path.with_suffix(".rows.csv")
    with open(rows_file, "w", newline="", encoding="latin-1") as out:
        csv.writer(out).writerows(rows)
    subprocess.run(
        [QADWRITE, "csv", str(schema_file), str(rows_file), "-o", str(path), *options],
        check=True,
        env=TOOL_ENV,
    )
    return path


def generate_database(path: Path, records: int, seed: int = 1, *options: str) -> Path:
    """A database of generated records, every field type among its columns."""
    subprocess.run(
        [QADWRITE, "generate", str(records), "--seed", str(seed), "-o", str(path), *options],
        check=True,
        env=TOOL_ENV,
    )
    return path


@pytest.fixture
def make_db(tmp_path: Path) -> Callable[..., Path]:
    def make(name: str, schema: Sequence[str], rows: Sequence[Sequence[str]], *options: str) -> Path:
        return write_database(tmp_path / name, schema, rows, *options)

    return make


@pytest.fixture(scope="session")
def generated(tmp_path_factory: pytest.TempPathFactory) -> List[Path]:
    """Three generated databases: two small, one of several MB (read in runs)."""
    folder = tmp_path_factory.mktemp("generated")
    return [
        generate_database(folder / "small_a.qad", 300, 1),
        generate_database(folder / "small_b.qad", 500, 2, "--version", "3"),
        generate_database(folder / "large.qad", 20000, 3),
    ]
