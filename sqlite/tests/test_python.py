"""The extension through Python's sqlite3 module: every table it gives holds,
column for column and value for value (type included), what
`qad export -f sqlite` writes of the same file with the same settings."""

from __future__ import annotations

import json
import os
import random
import sqlite3
import unittest
from pathlib import Path
from typing import Any, List, Sequence, Tuple

from qad_fixtures import (CUSTOMERS, CUSTOMERS_SCHEMA, EXTENSION, ORDERS, ORDERS_SCHEMA, Folder, export_sqlite,
                          generate_database, write_database)


def typed(rows: Sequence[Sequence[Any]]) -> List[Tuple[Tuple[str, Any], ...]]:
    """Rows with each value's type beside it: 1 and 1.0 are not the same cell."""
    return [tuple((type(value).__name__, value) for value in row) for row in rows]


class PythonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = Folder()
        root = cls.folder.path
        cls.files = {
            "customers": write_database(root / "customers.qad", CUSTOMERS_SCHEMA, CUSTOMERS),
            "orders": write_database(root / "orders.qad", ORDERS_SCHEMA, ORDERS),
            "generated": generate_database(root / "generated.qad", 300, 1),
            "generated_v3": generate_database(root / "generated_v3.qad", 200, 2, "--version", "3"),
            # About 1.5 MB: read in runs, on several threads, handed over in file order.
            "in_runs": generate_database(root / "in_runs.qad", 7000, 4),
            # More columns than SQLite's mask of the columns a query reads has bits.
            "wide": generate_database(root / "wide.qad", 50, 5, "--fields", "70"),
            "precise": write_database(root / "precise.qad", ["Exact,number,2", "Plain,number,0"],
                                      [["12345678901234567.25", "7"], ["1.5", "0012"], ["", "-3"]]),
        }
        cls.db = sqlite3.connect(":memory:")
        cls.db.enable_load_extension(True)
        cls.db.load_extension(EXTENSION)
        cls.db.enable_load_extension(False)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.db.close()
        cls.folder.remove()

    def exported(self, name: str, options: Sequence[str], text: type = str) -> Tuple[List[Tuple[str, str]], list]:
        out = export_sqlite(self.files[name], self.folder.path / f"{name}{len(options)}.sqlite", *options)
        with sqlite3.connect(out) as copy:
            columns = [(row[1], row[2]) for row in copy.execute(f'PRAGMA table_info("{name}")')]
            copy.text_factory = text
            rows = copy.execute(f'SELECT * FROM "{name}" ORDER BY rowid').fetchall()
        return columns, rows

    def test_the_tables_hold_what_the_sqlite_format_writes(self) -> None:
        cases = [
            ("customers", "", []),
            ("orders", "", []),
            ("generated", "", []),
            ("generated_v3", "", []),
            ("in_runs", "", []),
            ("generated", ", values='shown'", ["--values", "shown"]),
            ("customers", ", encoding='cp850'", ["--encoding", "cp850"]),
            ("customers", ", encoding='raw'", ["--encoding", "raw"]),
        ]
        for name, settings, options in cases:
            with self.subTest(file=name, settings=settings):
                text = bytes if "raw" in settings else str
                columns, rows = self.exported(name, options, text)
                self.db.execute("DROP TABLE IF EXISTS temp.t")
                self.db.execute(f"CREATE VIRTUAL TABLE temp.t USING qad(file='{self.files[name]}'{settings})")
                ours = [(row[1], row[2]) for row in self.db.execute("PRAGMA table_info(t)")]
                self.assertEqual(ours, columns)
                self.db.text_factory = text
                got = self.db.execute("SELECT * FROM t ORDER BY rowid").fetchall()
                self.db.text_factory = str
                self.assertEqual(typed(got), typed(rows))

    def test_a_number_a_real_would_round_stays_text_as_exported(self) -> None:
        _, rows = self.exported("precise", [])
        self.db.execute("DROP TABLE IF EXISTS temp.p")
        self.db.execute(f"CREATE VIRTUAL TABLE temp.p USING qad(file='{self.files['precise']}')")
        got = self.db.execute("SELECT * FROM p ORDER BY rowid").fetchall()
        self.assertEqual(typed(got), typed(rows))
        self.assertEqual(got[0][0], "12345678901234567.25")

    def test_the_function_gives_the_same_values_as_json(self) -> None:
        for name in ["customers", "generated", "precise", "in_runs"]:
            with self.subTest(file=name):
                columns, rows = self.exported(name, [])
                records = self.db.execute("SELECT record FROM qad(?) ORDER BY rowid", (str(self.files[name]),))
                got = [tuple(json.loads(record).values()) for (record,) in records]
                self.assertEqual(typed(got), typed(rows))
                self.assertEqual(list(json.loads(self.db.execute(
                    "SELECT record FROM qad(?) WHERE rowid = 1", (str(self.files[name]),)).fetchone()[0])),
                    [column for column, _ in columns])

    def test_a_file_read_in_runs_is_read_whole_and_in_order_whatever_is_asked(self) -> None:
        path = str(self.files["in_runs"])
        self.db.execute("DROP TABLE IF EXISTS temp.r")
        self.db.execute(f"CREATE VIRTUAL TABLE temp.r USING qad(file='{path}')")
        self.assertEqual(self.db.execute("SELECT count(*), min(rowid), max(rowid) FROM r").fetchone(),
                         (7000, 1, 7000))
        rowids = [rowid for (rowid,) in self.db.execute("SELECT rowid FROM r")]
        self.assertEqual(rowids, list(range(1, 7001)))
        # A query that stops early, and one record by its number, among the runs.
        first = self.db.execute("SELECT rowid, * FROM r LIMIT 3").fetchall()
        self.assertEqual([row[0] for row in first], [1, 2, 3])
        whole = self.db.execute("SELECT rowid, * FROM r").fetchall()
        for number in [1, 2500, 7000]:
            self.assertEqual(self.db.execute("SELECT rowid, * FROM r WHERE rowid = ?", (number,)).fetchall(),
                             [whole[number - 1]])

    def test_hostile_files_give_rows_or_one_line_errors(self) -> None:
        """The fuzzers' seeds, and a database cut short and with bytes changed
        at random (seeded) places: each is read or refused in one line starting
        "qad:", with and without recovery, and qad_files lists the folder."""
        hostile = self.folder.path / "hostile"
        hostile.mkdir()
        corpus = Path(os.environ["QAD_DOCUMENT_CORPUS"])
        for seed in sorted(corpus.iterdir()):
            (hostile / seed.name).write_bytes(seed.read_bytes())
        whole = self.files["generated"].read_bytes()
        shuffle = random.Random(24)
        for n in range(12):
            changed = bytearray(whole[: shuffle.randrange(1, len(whole))] if n % 3 == 0 else whole)
            for _ in range(1 + n):
                changed[shuffle.randrange(len(changed))] = shuffle.randrange(256)
            (hostile / f"changed_{n}.qad").write_bytes(bytes(changed))
        for path in sorted(hostile.iterdir()):
            for recover in ["0", "1"]:
                with self.subTest(file=path.name, recover=recover):
                    try:
                        self.db.execute("SELECT count(*), sum(length(record)) FROM qad(?, 'plain', 'auto', ?)",
                                        (str(path), recover)).fetchall()
                    except sqlite3.OperationalError as error:
                        self.assertRegex(str(error), r"^qad: [^\n]*$")
        listed = self.db.execute("SELECT path, status FROM qad_files(?)", (str(hostile),)).fetchall()
        self.assertTrue(all(status in ("whole", "damaged") for _, status in listed), listed)

    def test_a_column_read_alone_is_the_column_of_the_whole_row(self) -> None:
        self.db.execute("DROP TABLE IF EXISTS temp.w")
        self.db.execute(f"CREATE VIRTUAL TABLE temp.w USING qad(file='{self.files['wide']}')")
        names = [row[1] for row in self.db.execute("PRAGMA table_info(w)")]
        self.assertEqual(len(names), 70)
        whole = self.db.execute("SELECT * FROM w ORDER BY rowid").fetchall()
        for position in [0, 5, 62, 63, 64, 69]:
            with self.subTest(column=names[position]):
                alone = self.db.execute(f'SELECT "{names[position]}" FROM w ORDER BY rowid').fetchall()
                self.assertEqual(typed(alone), typed([(row[position],) for row in whole]))
        # A column read only by the WHERE clause is read all the same.
        wanted = whole[3][64]
        self.assertEqual(
            [rowid for (rowid,) in self.db.execute(f'SELECT rowid FROM w WHERE "{names[64]}" IS ?', (wanted,))],
            [number for number, row in enumerate(whole, 1) if row[64] == wanted])

    def test_some_columns_hold_the_exported_columns(self) -> None:
        """A query of a few columns reads only those from the file: each
        still holds what the export holds, on one thread and read in runs."""
        for name in ["generated", "in_runs", "wide"]:
            columns, rows = self.exported(name, [])
            names = [column for column, _ in columns]
            self.db.execute("DROP TABLE IF EXISTS temp.s")
            self.db.execute(f"CREATE VIRTUAL TABLE temp.s USING qad(file='{self.files[name]}')")
            for chosen in [[0], [1, len(names) - 1], list(range(2, len(names), 3))]:
                with self.subTest(file=name, columns=chosen):
                    listed = ", ".join(f'"{names[position]}"' for position in chosen)
                    got = self.db.execute(f"SELECT {listed} FROM s ORDER BY rowid").fetchall()
                    self.assertEqual(typed(got), typed([tuple(row[p] for p in chosen) for row in rows]))

    def test_a_file_kept_open_is_read_again_once_it_changes(self) -> None:
        """A table keeps its file probed between queries: a rewrite of the
        same size, in place or by rename, must still be seen."""
        root = self.folder.path
        live = write_database(root / "kept.qad", CUSTOMERS_SCHEMA, CUSTOMERS)
        renamed = [row[:1] + ["Bu" if row[1] == "Bo" else row[1]] + row[2:] for row in CUSTOMERS]
        in_place = [row[:1] + ["Dig" if row[1] == "Dag" else row[1]] + row[2:] for row in renamed]
        self.db.execute("DROP TABLE IF EXISTS temp.kept")
        self.db.execute(f"CREATE VIRTUAL TABLE temp.kept USING qad(file='{live}')")
        names = lambda: [name for (name,) in self.db.execute("SELECT Name FROM kept ORDER BY rowid")]
        self.assertEqual(names(), ["Anna", "Bo", "Cilla", "Dag"])
        # Two cursors over the table at once, each reading the file whole.
        self.assertEqual(self.db.execute("SELECT count(*) FROM kept a JOIN kept b ON a.Id = b.Id").fetchone(),
                         (len(CUSTOMERS),))

        # A new file renamed over it, with the old one's times: another inode.
        before = os.stat(live)
        fresh = write_database(root / "fresh.qad", CUSTOMERS_SCHEMA, renamed)
        self.assertEqual(os.stat(fresh).st_size, before.st_size)
        os.utime(fresh, ns=(before.st_atime_ns, before.st_mtime_ns))
        os.replace(fresh, live)
        self.assertEqual(names(), ["Anna", "Bu", "Cilla", "Dag"])

        # The same inode written again: its time of change moves.
        source = write_database(root / "source.qad", CUSTOMERS_SCHEMA, in_place)
        before = os.stat(live)
        with open(live, "r+b") as out:
            out.write(source.read_bytes())
        os.utime(live, ns=(before.st_atime_ns, before.st_mtime_ns + 1_000_000_000))
        self.assertEqual(os.stat(live).st_ino, before.st_ino)
        self.assertEqual(names(), ["Anna", "Bu", "Cilla", "Dig"])

    def test_an_error_is_an_operational_error_of_one_line(self) -> None:
        with self.assertRaisesRegex(sqlite3.OperationalError, r"^qad: .*missing\.qad: cannot open"):
            self.db.execute("SELECT * FROM qad(?)", (str(self.folder.path / "missing.qad"),)).fetchall()
        self.assertEqual(self.db.execute("SELECT count(*) FROM qad(?)", (str(self.files["orders"]),)).fetchone(),
                         (len(ORDERS),))


if __name__ == "__main__":
    unittest.main()
