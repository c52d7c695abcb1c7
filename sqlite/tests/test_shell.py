"""The extension in SQLite's own shell: loaded by its name, databases read as
tables and joined, single records read by rowid, an archive listed, and every
error one line starting "qad:"."""

from __future__ import annotations

import shutil
import subprocess
import unittest
from pathlib import Path
from typing import List, Tuple

from qad_fixtures import (CUSTOMERS, CUSTOMERS_SCHEMA, EXTENSION_STEM, ORDERS, ORDERS_SCHEMA, SHELL, SHELL_ENV,
                          Folder, cut_database, generate_database, write_database)


def run_shell(*statements: str) -> Tuple[int, List[str], List[str]]:
    """Runs the statements in one session, after loading the extension;
    the exit status, the lines written and the error lines."""
    script = f".load {EXTENSION_STEM}\n" + "\n".join(statements) + "\n"
    done = subprocess.run([SHELL, "-batch", ":memory:"], input=script, capture_output=True, text=True,
                          env=SHELL_ENV, timeout=120)
    return done.returncode, done.stdout.splitlines(), done.stderr.splitlines()


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = Folder()
        root = cls.folder.path
        cls.customers = write_database(root / "customers.qad", CUSTOMERS_SCHEMA, CUSTOMERS)
        cls.orders = write_database(root / "orders.qad", ORDERS_SCHEMA, ORDERS)
        archive = root / "archive"
        (archive / "a").mkdir(parents=True)
        (archive / "b").mkdir()
        shutil.copy(cls.customers, archive / "a" / "CUSTOMERS.DTF")
        whole = generate_database(archive / "b" / "big.qad", 400, 3)
        cls.cut = cut_database(whole, archive / "b" / "cut.qad")
        (archive / "notes.txt").write_text("not a database\n")
        cls.archive = archive

    @classmethod
    def tearDownClass(cls) -> None:
        cls.folder.remove()

    def tables(self) -> List[str]:
        return [f"CREATE VIRTUAL TABLE temp.c USING qad(file='{self.customers}');",
                f"CREATE VIRTUAL TABLE temp.o USING qad('{self.orders}');"]

    def query(self, *statements: str) -> List[str]:
        rc, out, err = run_shell(*self.tables(), *statements)
        self.assertEqual((rc, err), (0, []))
        return out

    def test_loads_by_the_library_name_and_reads_every_record(self) -> None:
        self.assertEqual(self.query(f"SELECT count(*) FROM qad('{self.customers}');"), ["4"])

    def test_columns_are_the_fields_with_the_types_of_the_sqlite_format(self) -> None:
        self.assertEqual(self.query("SELECT name, type FROM pragma_table_info('c');"),
                         ["Id|INTEGER", "Name|TEXT", "City|TEXT", "Born|TEXT", "Balance|REAL", "Call|TEXT"])
        self.assertEqual(self.query("SELECT typeof(Id), typeof(Balance), Born, Call FROM c WHERE rowid = 1;"),
                         ["integer|real|1961-04-17|09:15"])
        # Empty numbers, dates and times are NULL; an empty text is ''.
        self.assertEqual(self.query("SELECT quote(Balance), quote(Born), quote(Call) FROM c WHERE Id = 4;"),
                         ["NULL|'1970-01-30'|'17:45'"])
        self.assertEqual(self.query("SELECT quote(Born), quote(Call) FROM c WHERE Id = 3;"), ["NULL|NULL"])

    def test_a_join_of_two_databases_grouped(self) -> None:
        self.assertEqual(
            self.query("SELECT c.City, count(*), round(sum(o.Amount), 2) FROM c JOIN o ON o.Customer = c.Id "
                       "GROUP BY c.City ORDER BY c.City;"),
            ["Lund|4|153.55", "Malmö|1|7.0"])
        self.assertEqual(
            self.query(f"SELECT c.Name FROM c JOIN qad('{self.orders}') AS q ON q.record->>'Customer' = c.Id "
                       "WHERE q.record->>'Amount' > 60;"),
            ["Anna"])

    def test_where_rowid_reads_that_record_alone(self) -> None:
        cases = [("2", ["2|Bo"]), ("4", ["4|Dag"]), ("0", []), ("5", []), ("-1", []), ("'x'", []), ("1.5", [])]
        for value, expected in cases:
            with self.subTest(rowid=value):
                self.assertEqual(self.query(f"SELECT rowid, Name FROM c WHERE rowid = {value};"), expected)
        self.assertEqual(self.query(f"SELECT record->>'Name' FROM qad('{self.customers}') WHERE rowid = 3;"),
                         ["Cilla"])
        self.assertEqual(self.query("SELECT group_concat(rowid) FROM c;"), ["1,2,3,4"])

    def test_the_function_gives_each_record_as_typed_json(self) -> None:
        self.assertEqual(
            self.query(f"SELECT record FROM qad('{self.orders}') WHERE rowid = 2;"),
            ['{"Order":11,"Customer":1,"Amount":50.25,"Note":"it\'s \\"quoted\\""}'])
        self.assertEqual(
            self.query(f"SELECT typeof(record->>'Balance'), record->>'Balance' FROM qad('{self.customers}') "
                       "WHERE rowid = 3;"),
            ["real|0.0"])
        # The settings as further arguments, and as hidden columns.
        self.assertEqual(self.query(f"SELECT record->>'Balance' FROM qad('{self.customers}', 'shown') "
                                    "WHERE rowid = 1;"), ["$1234.50"])
        self.assertEqual(self.query(f"SELECT encoding, recover FROM qad WHERE file = '{self.customers}' "
                                    "AND encoding = 'cp850' LIMIT 1;"), ["cp850|0"])

    def test_the_code_page_asked_for_decodes_the_texts(self) -> None:
        path = write_database(self.folder.path / "cents.qad", ["Sign,text"], [["\x9b"]])
        cases = [("", "¢"), (", encoding='cp437'", "¢"), (", encoding='cp850'", "ø")]
        for setting, expected in cases:
            with self.subTest(setting=setting):
                rc, out, err = run_shell(f"CREATE VIRTUAL TABLE temp.s USING qad(file='{path}'{setting});",
                                         "SELECT Sign FROM s;")
                self.assertEqual((rc, out, err), (0, [expected], []))
        # The function's settings by name, in any place after the file; the
        # hidden columns give an argument as it was written, another setting as taken.
        cases = [(", 'encoding=cp850'", "ø"), (", 'shown', 'encoding = cp850'", "ø"),
                 (", 'recover=0', 'cp850'", "ø"), (", 'plain', 'cp850', 'encoding=cp437'", "¢")]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.query(f"SELECT record->>'Sign' FROM qad('{path}'{arguments});"), [expected])
        self.assertEqual(self.query(f"SELECT \"values\", encoding FROM qad('{path}', 'encoding=cp850');"),
                         ["encoding=cp850|cp850"])

    def test_qad_files_lists_the_databases_below_a_folder(self) -> None:
        out = self.query(f"SELECT path, version, fields, records, status FROM qad_files('{self.archive}') "
                         "ORDER BY path;")
        self.assertEqual(len(out), 3)
        self.assertEqual(out[0], f"{self.archive}/a/CUSTOMERS.DTF|4|6|4|whole")
        self.assertTrue(out[1].startswith(f"{self.archive}/b/big.qad|") and out[1].endswith("|400|whole"), out[1])
        self.assertTrue(out[2].startswith(f"{self.archive}/b/cut.qad|") and out[2].endswith("|damaged"), out[2])
        self.assertEqual(self.query(f"SELECT path FROM qad_files('{self.archive}') WHERE status <> 'whole';"),
                         [f"{self.cut}"])
        problem = self.query(f"SELECT problem FROM qad_files('{self.archive}') WHERE status <> 'whole';")
        self.assertIn("truncated", problem[0])

    def test_qad_rows_reads_the_files_of_one_structure_with_their_source(self) -> None:
        folder = self.folder.path / "many"
        (folder / "old").mkdir(parents=True)
        shutil.copy(self.customers, folder / "CUSTOMERS.DTF")
        write_database(folder / "old" / "customers.dtf", CUSTOMERS_SCHEMA, CUSTOMERS[:2])
        shutil.copy(self.orders, folder / "ORDERS.DTF")
        (folder / "CUSTOMERS.TXT").write_text("Id,Name\n")
        self.assertEqual(
            self.query(f"SELECT source, count(*), min(rowid), max(rowid) FROM qad_rows('{folder}', 'CUSTOMERS*.DTF') "
                       "GROUP BY source ORDER BY source;"),
            [f"{folder}/CUSTOMERS.DTF|4|1|4", f"{folder}/old/customers.dtf|2|5|6"])
        rc, out, err = run_shell(
            f"CREATE VIRTUAL TABLE temp.m USING qad_rows(dir='{folder}', pattern='cust*');",
            "SELECT name, type FROM pragma_table_info('m') WHERE name IN ('Id', 'Balance', 'source');",
            "SELECT City, count(*), sum(Balance) FROM m GROUP BY City ORDER BY City;")
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(out, ["Id|INTEGER", "Balance|REAL", "source|TEXT",
                               "Lund|3|2469.0", "Malmö|2|-179.8", "Ystad|1|"])
        rc, out, err = run_shell(f"SELECT count(*) FROM qad_rows('{folder}');")
        self.assertNotEqual(rc, 0)
        self.assertEqual(len(err), 1, err)
        self.assertIn("qad: ", err[0])
        self.assertIn("its fields are not those of", err[0])
        self.assertIn("one structure", err[0])

    def test_a_damaged_file_is_refused_unless_recovered(self) -> None:
        rc, out, err = run_shell(f"SELECT count(*) FROM qad('{self.cut}');")
        self.assertNotEqual(rc, 0)
        self.assertEqual(out, [])
        self.assertEqual(len(err), 1)
        self.assertIn(f"qad: {self.cut}: damaged: ", err[0])
        self.assertIn("truncated", err[0])
        self.assertIn("recover=1", err[0])
        rc, out, err = run_shell(f"SELECT count(*) FROM qad('{self.cut}', 'plain', 'cp437', '1');",
                                 f"CREATE VIRTUAL TABLE temp.r USING qad(file='{self.cut}', recover=1);",
                                 "SELECT count(*) FROM r;")
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(out[0], out[1])
        self.assertTrue(0 < int(out[0]) < 400, out)

    def test_each_error_is_one_line_and_the_session_goes_on(self) -> None:
        missing = self.folder.path / "missing.qad"
        notes = self.archive / "notes.txt"
        cases = [
            (f"SELECT * FROM qad('{missing}');", f"qad: {missing}: cannot open: No such file or directory"),
            (f"SELECT * FROM qad('{notes}');", f"qad: {notes}: "),
            (f"SELECT * FROM qad('{self.folder.path}');", "cannot open: is a directory"),
            ("SELECT * FROM qad;", "qad: no file given"),
            ("SELECT * FROM qad(NULL);", "qad: no file given"),
            (f"SELECT * FROM qad('{self.customers}', 'fancy');", "qad: values 'fancy' is none of"),
            (f"SELECT * FROM qad('{self.customers}', 'plain', 'utf-16');", "qad: encoding 'utf-16' is none of"),
            (f"SELECT * FROM qad('{self.customers}', 'plain', 'cp437', 'yes');", "qad: recover 'yes'"),
            (f"SELECT * FROM qad('{self.customers}', 'encoding=utf-16');", "qad: encoding 'utf-16' is none of"),
            (f"SELECT * FROM qad('{self.cut}', 'plain', 'cp437', '1', '{missing}');", f"{missing}: cannot open"),
            (f"SELECT * FROM qad('{self.customers}', 'plain', 'cp437', '0', '', 'x');", "too many arguments"),
            (f"CREATE VIRTUAL TABLE temp.x USING qad(file='{self.customers}', colour='red');",
             "qad: unknown setting 'colour': the settings are file, values, encoding, recover, like"),
            ("CREATE VIRTUAL TABLE temp.x USING qad;", "qad: no file given"),
            (f"CREATE VIRTUAL TABLE temp.x USING qad(file='{missing}');", f"qad: {missing}: cannot open"),
            ("SELECT * FROM qad_files;", "qad: no folder given"),
            ("SELECT * FROM qad_rows;", "qad: no folder given"),
            (f"SELECT * FROM qad_rows('{self.customers}');", "not a folder"),
            (f"CREATE VIRTUAL TABLE temp.x USING qad_rows(dir='{self.archive}', pattern='none*');",
             "no database matches 'none*'"),
            (f"CREATE VIRTUAL TABLE temp.x USING qad_rows(dir='{self.archive}', like='x');",
             "qad: unknown setting 'like': the settings are dir, pattern, values, encoding, recover"),
            (f"SELECT * FROM qad_files('{self.customers}');", "not a folder"),
            (f"SELECT * FROM qad_files('{missing}');", "not a folder"),
        ]
        for statement, expected in cases:
            with self.subTest(statement=statement):
                rc, out, err = run_shell(".bail off", statement, "SELECT 'still here';")
                self.assertEqual(out, ["still here"])
                self.assertEqual(len(err), 1, err)
                self.assertIn(expected, err[0])
                if "too many arguments" not in expected:
                    self.assertRegex(err[0], r"(^|: )qad: ")

    def test_a_file_changed_or_gone_between_queries_is_read_as_it_is_now(self) -> None:
        live = self.folder.path / "live.qad"
        shutil.copy(self.customers, live)
        more = write_database(self.folder.path / "more.qad", CUSTOMERS_SCHEMA, CUSTOMERS + CUSTOMERS)
        other = self.orders
        rc, out, err = run_shell(
            ".bail off",
            f"CREATE VIRTUAL TABLE temp.l USING qad(file='{live}');",
            "SELECT count(*) FROM l;",
            f".shell cp '{more}' '{live}'",
            "SELECT count(*) FROM l;",
            f".shell rm '{live}'",
            "SELECT count(*) FROM l;",
            f".shell cp '{other}' '{live}'",
            "SELECT count(*) FROM l;",
            f".shell cp '{self.customers}' '{live}'",
            "SELECT count(*), max(rowid) FROM l;")
        self.assertEqual(out, ["4", "8", "4|4"])
        self.assertEqual(len(err), 2, err)
        self.assertIn(f"qad: {live}: cannot open: No such file or directory", err[0])
        self.assertIn(f"qad: {live}: its fields are not those the table was made with", err[1])


if __name__ == "__main__":
    unittest.main()
