"""qad.sqlite_extension(): the SQLite extension of the same build, loaded
through Python's sqlite3 module, reads a database as a table."""

from __future__ import annotations

import sqlite3
import pytest

import qad
from qad import _sqlite_path

ROWS = [["1", "Anna", "12.50"], ["2", "Bo", ""], ["3", "Cilla", "-3.25"]]


@pytest.fixture
def connection():
    if not _sqlite_path.EXTENSION:
        pytest.skip("built without the SQLite extension")
    db = sqlite3.connect(":memory:")
    db.enable_load_extension(True)
    db.load_extension(qad.sqlite_extension())
    db.enable_load_extension(False)
    yield db
    db.close()


def test_the_extension_found_loads_and_reads_a_database(connection, make_db) -> None:
    path = make_db("people.qad", ["Id,number,0", "Name,text", "Balance,money"], ROWS)
    connection.execute(f"CREATE VIRTUAL TABLE temp.people USING qad(file='{path}')")
    assert connection.execute("SELECT Id, Name, Balance FROM people ORDER BY rowid").fetchall() == [
        (1, "Anna", 12.5),
        (2, "Bo", None),
        (3, "Cilla", -3.25),
    ]
    assert connection.execute("SELECT count(*) FROM qad(?)", (str(path),)).fetchone() == (len(ROWS),)


@pytest.mark.parametrize(
    "where, message",
    [("", "built without its SQLite extension"), ("../nowhere/libqad_sqlite.so", "is not installed")],
)
def test_an_extension_not_there_is_named(monkeypatch, where: str, message: str) -> None:
    monkeypatch.setattr(_sqlite_path, "EXTENSION", where)
    with pytest.raises(FileNotFoundError, match=message):
        qad.sqlite_extension()

