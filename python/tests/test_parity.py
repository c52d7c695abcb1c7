"""The readers against qad export on the same files: the settings the tool
has for reading (columns, offset and limit, encoding, layouts of plain
dates and times), its warnings and its errors, and databases given as bytes
or streams."""

from __future__ import annotations

import csv
import io
import os
import re
import subprocess
import sys
import warnings
from pathlib import Path
from typing import List, Tuple

import numpy as np
import pandas as pd
import pytest

import qad
import qad.dask
from conftest import QAD_TOOL, TOOL_ENV, generate_database, write_database

SCHEMA = ["Name,text", "Note,text2", "Count,number", "Born,date", "Start,time", "Price,money"]
# A second-type text at the filter's limit: the tool warns it may be cut.
AT_LIMIT = "y" * 250


def parity_rows(count: int) -> List[List[str]]:
    rows = []
    for i in range(count):
        note = AT_LIMIT if i % 7 == 3 else f"note {i}"
        rows.append([f"name {i}", note, str(i * 3), f"19{50 + i % 40}/0{1 + i % 9}/1{i % 10}",
                     f"{i % 24:02}:{i % 60:02}", f"{i}.25"])
    rows.append(["", "", "", "", "", ""])
    return rows


@pytest.fixture(scope="module")
def parity_db(tmp_path_factory) -> Path:
    return write_database(tmp_path_factory.mktemp("parity") / "parity.qad", SCHEMA, parity_rows(40))


def export(path: Path, *options: str) -> Tuple[List[List[str]], List[str]]:
    """The CSV rows (header first) qad export writes, and its warnings."""
    done = subprocess.run([QAD_TOOL, "export", str(path), *options], env=TOOL_ENV, capture_output=True)
    assert done.returncode == 0, done.stderr
    # A row of one empty value is an empty line.
    rows = [row or [""] for row in csv.reader(io.StringIO(done.stdout.decode("utf-8")))]
    return rows, done.stderr.decode("utf-8").splitlines()


def frame_rows(df: pd.DataFrame) -> List[List[str]]:
    """A frame of values="shown" (or of laid-out dates and times) as CSV rows."""
    return [list(df.columns)] + [["" if v is None else str(v) for v in row] for row in df.itertuples(index=False)]


# (read_dataframe's arguments, qad export's for the same rows)
SHOWN_CASES = [
    (dict(columns=["Price", 0, "note"]), ["--columns", "Price,1,note"]),
    (dict(columns=[4]), ["--columns", "5"]),
    (dict(columns=np.int64(4)), ["--columns", "5"]),
    (dict(skiprows=5, nrows=7), ["--offset", "5", "--limit", "7"]),
    (dict(columns=["note", 0], skiprows=5, nrows=7), ["--columns", "note,1", "--offset", "5", "--limit", "7"]),
    (dict(skiprows=38), ["--offset", "38"]),
    (dict(nrows=0), ["--limit", "0"]),
    (dict(skiprows=100), ["--offset", "100"]),
]


@pytest.mark.parametrize("ours, tools", SHOWN_CASES)
def test_shown_frames_hold_the_rows_qad_export_writes(parity_db, ours, tools):
    rows, _ = export(parity_db, "--values", "shown", *tools)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qad.CutValueWarning)
        df = qad.read_dataframe(parity_db, values="shown", **ours)
        chunks = list(qad.read_dataframe(parity_db, values="shown", chunksize=3, **ours))
    assert frame_rows(df) == rows
    assert frame_rows(pd.concat(chunks, ignore_index=True)) == rows
    if "columns" not in ours:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", qad.CutValueWarning)
            tuples = list(qad.open(parity_db).rows("shown", **ours))
        assert [["" if v is None else v for v in row] for row in tuples] == rows[1:]


def test_plain_dates_and_times_are_laid_out_as_the_tool_lays_them_out(parity_db):
    layouts = dict(date_format="%d %b %Y (%a, day %j)", time_format="%I.%M %p")
    rows, stderr = export(parity_db, "--values", "plain", "--columns", "Born,Start",
                          "--date-format", layouts["date_format"], "--time-format", layouts["time_format"])
    with warnings.catch_warnings():
        # The texts at their limit are not among the columns read: neither warns.
        warnings.simplefilter("error")
        df = qad.read_dataframe(parity_db, columns=["Born", "Start"], **layouts)
    assert frame_rows(df) == rows and not stderr
    ddf = qad.dask.read_many(parity_db, columns=["Born", "Start"], **layouts)
    pd.testing.assert_frame_equal(ddf.compute(scheduler="synchronous"), df, check_like=False)
    with pytest.raises(ValueError, match='values="plain"'):
        qad.read_dataframe(parity_db, values="shown", date_format="%d")


def test_skiprows_takes_positions_and_callables_as_pandas_does(parity_db):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qad.CutValueWarning)
        whole = qad.read_dataframe(parity_db, values="shown")
    cases = [
        (dict(skiprows=[0, 2, 3, 39]), [1] + list(range(4, 39)) + [40]),
        (dict(skiprows=[0, 2, 3], nrows=4), [1, 4, 5, 6]),
        (dict(skiprows=[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16], nrows=2), [10, 17]),
        (dict(skiprows=lambda i: i % 3 != 0, nrows=5), [0, 3, 6, 9, 12]),
        (dict(skiprows=range(1, 41)), [0]),
        (dict(skiprows=np.array([0, 1]), nrows=np.int64(2)), [2, 3]),
    ]
    for ours, kept in cases:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            df = qad.read_dataframe(parity_db, values="shown", **ours)
        pd.testing.assert_frame_equal(df, whole.iloc[kept].reset_index(drop=True))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", qad.CutValueWarning)
            rows = list(qad.open(parity_db).rows("shown", **ours))
        assert rows == list(whole.iloc[kept].itertuples(index=False, name=None))
        # Only the rows kept are warned of.
        at_limit = sum(1 for i in kept if i % 7 == 3 and i < 40)
        counts = [re.search(r": (\d+) values? of 'Note'", str(w.message)).group(1) for w in caught]
        assert counts == ([str(at_limit)] if at_limit else [])
    for bad in (dict(nrows=-1), dict(skiprows=-2), dict(skiprows=["a"]), dict(nrows=1.5)):
        with pytest.raises(ValueError, match="^qad: "):
            qad.read_dataframe(parity_db, **bad)


def test_columns_that_are_not_there_are_refused_as_the_tool_refuses_them(parity_db):
    for columns, error in [(["Nope"], KeyError), ([6], IndexError), ([-1], IndexError), (["Name", 0], ValueError)]:
        with pytest.raises(error, match="qad: "):
            qad.read_dataframe(parity_db, columns=columns)
        with pytest.raises(error, match="qad: "):
            qad.dask.read_many(parity_db, columns=columns)
    assert subprocess.run([QAD_TOOL, "export", str(parity_db), "--columns", "Nope"], env=TOOL_ENV,
                          capture_output=True).returncode == 1


def warning_texts(caught) -> List[str]:
    return [str(w.message) for w in caught]


def tool_warnings(lines: List[str]) -> List[str]:
    return [line.removeprefix("qad: warning: ") for line in lines if line.startswith("qad: warning: ")]


def test_values_at_the_second_text_limit_are_warned_of_as_the_tool_warns(parity_db, tmp_path):
    _, stderr = export(parity_db)
    expected = tool_warnings(stderr)
    assert expected == [f"{parity_db}: 6 values of 'Note' reached the 250-byte limit of the second text type and may be cut"]
    reads = {
        "frame": lambda: qad.read_dataframe(parity_db),
        "shown frame": lambda: qad.read_dataframe(parity_db, values="shown", jobs=1),
        "chunks": lambda: list(qad.read_dataframe(parity_db, chunksize=4)),
        "rows": lambda: list(qad.open(parity_db).rows()),
    }
    for name, read in reads.items():
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            read()
        assert warning_texts(caught) == expected, name
        assert all(w.category is qad.CutValueWarning for w in caught)
    assert qad.read_dataframe(parity_db).attrs["qad"]["at_text2_limit"] == {"Note": 6}
    # Only the rows read count, as the tool counts the rows it writes.
    _, stderr = export(parity_db, "--limit", "4")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        qad.read_dataframe(parity_db, nrows=4)
    assert warning_texts(caught) == tool_warnings(stderr) == [expected[0].replace("6 values", "1 value")]
    # A file large enough to be read on threads counts every run.
    large = write_database(tmp_path / "large.qad", SCHEMA, parity_rows(2000) * 4)
    _, stderr = export(large)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        qad.read_dataframe(large, jobs=4)
    assert warning_texts(caught) == tool_warnings(stderr)


def cut_at_end(data: bytes, cut: int) -> bytes:
    return data[: len(data) - cut]


def test_damage_is_said_as_the_tool_says_it(tmp_path):
    whole = generate_database(tmp_path / "whole.qad", 50, 4)
    data = whole.read_bytes()
    # The end of the file cut off: within the end mark, and into the last record.
    for cut in range(1, 200, 7):
        path = tmp_path / f"cut{cut}.qad"
        path.write_bytes(cut_at_end(data, cut))
        done = subprocess.run([QAD_TOOL, "export", str(path)], env=TOOL_ENV, capture_output=True, text=True)
        assert done.returncode == 5
        finding = re.match(rf"qad: warning: {re.escape(str(path))}: damaged: (.*?); \d+ rows written", done.stderr)
        with pytest.raises(qad.DamagedDatabase) as raised:
            qad.read_dataframe(path)
        assert str(raised.value).startswith(f"{path}: damaged: {finding.group(1).split('; record ')[0]}")
    # Every writer ends the chain with its end mark: a file without one may
    # have lost blocks after it.
    ends = [c for c in range(1, 64) if b"end mark" in subprocess.run(
        [QAD_TOOL, "export", "-"], input=cut_at_end(data, c), env=TOOL_ENV, capture_output=True).stderr]
    assert ends
    with pytest.raises(qad.DamagedDatabase, match="without its end mark"):
        qad.read_dataframe(cut_at_end(data, ends[0]))


FAILING_READS = os.environ.get("QAD_FAILING_READS")
# The child reads in its own interpreter: the failing reads must be preloaded.
READ_IN_CHILD = """
import sys, qad
try:
    qad.read_dataframe(sys.argv[1], jobs=int(sys.argv[2]))
except qad.QadError as error:
    print(type(error).__name__, error)
"""


def with_failing_reads(env, at: int, answered: int) -> dict:
    preload = " ".join(p for p in (env.get("LD_PRELOAD"), FAILING_READS) if p)
    return {**env, "LD_PRELOAD": preload, "QAD_FAIL_READS_AT": str(at),
            "QAD_FAIL_READS_ANSWERED": str(answered)}


@pytest.mark.skipif(not FAILING_READS, reason="needs the failing reads library of the tool's tests")
@pytest.mark.parametrize("answered", [0, 1], ids=["never read", "read once"])
@pytest.mark.parametrize("jobs", [1, 4])
def test_a_file_that_cannot_be_read_is_said_as_the_tool_says_it(tmp_path, jobs, answered):
    # Refused on opening, or only once the records are read (the filter takes
    # a refused read for the end of the data): never as damage, always named.
    path = generate_database(tmp_path / "unreadable.qad", 20000, 3)
    at = path.stat().st_size * 3 // 5
    said = rf"{re.escape(str(path))}: cannot read at byte \d+: Input/output error; "
    tool = subprocess.run([QAD_TOOL, "export", "-j", str(jobs), "-o", str(tmp_path / "out.csv"), str(path)],
                          env=with_failing_reads(TOOL_ENV, at, answered), capture_output=True, text=True)
    assert tool.returncode == 2
    assert re.fullmatch(rf"qad: {said}.*\n", tool.stderr), tool.stderr
    child = subprocess.run([sys.executable, "-c", READ_IN_CHILD, str(path), str(jobs)],
                           env=with_failing_reads(dict(os.environ), at, answered), capture_output=True, text=True)
    assert re.fullmatch(rf"QadError {said}.*\n", child.stdout), child.stdout + child.stderr


def test_bytes_and_streams_read_as_the_file_does(parity_db, tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qad.CutValueWarning)
        expected = qad.read_dataframe(parity_db)
        data = parity_db.read_bytes()
        with open(parity_db, "rb") as stream:
            given = {
                "bytes": data,
                "bytearray": bytearray(data),
                "memoryview": memoryview(data),
                "BytesIO": io.BytesIO(data),
                "file": stream,
                "PathLike": parity_db,
            }
            for name, source in given.items():
                got = qad.read_dataframe(source)
                pd.testing.assert_frame_equal(got, expected, check_like=False, obj=name)
        assert got.attrs["qad"]["source"] == str(parity_db)
        assert qad.read_dataframe(data).attrs["qad"]["source"] == "<bytes>"
        with open(parity_db, "rb") as stream:
            assert qad.open(stream).path == str(parity_db)
        # A database read several times reads its copy each time, until closed.
        db = qad.open(io.BytesIO(data))
        assert db.path == "<stream>" and len(list(db.rows())) == len(list(db.rows())) == 41
        db.close()
        with pytest.raises(ValueError, match="closed"):
            db.read_dataframe()
    # Errors name what was given, as the tool names standard input.
    with pytest.raises(qad.NotADatabase, match="^<bytes>: "):
        qad.open(b"\0not a database" * 50)
    with pytest.raises(qad.NotADatabase, match="^<stream>: "):
        qad.open(io.BytesIO(b""))
    with pytest.raises(TypeError, match="binary mode"):
        qad.open(io.StringIO("text"))
    # Bytes without a NUL are a path, as os.fsencode gives it.
    assert len(qad.open(bytes(parity_db))) == 41


# Texts that read as words in one code page only: Portuguese in cp850 (0xC6
# ã, a box line in cp437), Russian in cp1251 (0xF7 ч, 0xB8 ё: symbols in
# cp1252) and in cp866.
ENCODED_WORDS = {
    "cp850": ["S\xc6o Jo\xc6o", "Cart\xc6o irm\xc6os"],
    "cp1251": ["\xf7\xe0\xe9 \xe5\xf9\xb8", "\xf7\xe8\xf1\xeb\xee"],
    "cp866": ["\x8f\xe0\xa8\xa2\xa5\xe2 \xac\xa8\xe0", "\x84\xae\xac"],
    "cp437": ["plain ascii", "only"],
}


@pytest.mark.parametrize("page", ENCODED_WORDS)
def test_auto_chooses_the_code_page_the_tool_chooses(tmp_path, page):
    words = ENCODED_WORDS[page]
    # The second field's name is its first word: the frame's column, in the page chosen.
    schema = ["Name,text", f'"{words[0].split()[0]}",text2']
    path = write_database(tmp_path / f"{page}.qad", schema, [words, words[::-1]])
    done = subprocess.run([QAD_TOOL, "export", "--encoding", "auto", str(path)], env=TOOL_ENV,
                          capture_output=True, text=True)
    chosen = re.search(r"--encoding auto chose (\w+)", done.stderr).group(1)
    assert chosen == page
    df = qad.read_dataframe(path, values="shown", encoding="auto")
    assert (df.attrs["qad"]["encoding"], df.attrs["qad"]["encoding_asked"]) == (chosen, "auto")
    assert frame_rows(df) == list(csv.reader(io.StringIO(done.stdout)))
    assert qad.open(path, encoding="auto").encoding == chosen
    parts = qad.dask.read_many(path, values="shown", encoding="auto").compute(scheduler="synchronous")
    pd.testing.assert_frame_equal(parts, df)
