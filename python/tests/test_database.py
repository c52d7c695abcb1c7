"""qad.open, rows and read_dataframe against databases made by our writer."""

from __future__ import annotations

import datetime
import json
import os
import subprocess
import threading

import numpy as np
import pandas as pd
import pytest

import qad
import qad.dask
from conftest import QAD_TOOL, TOOL_ENV

# Settings far from the plain ones: day-month names, 12-hour clock, decimal
# comma, the currency symbol (cp437 0x9C, "£") after the amount with a space.
UNUSUAL = ["--date-style", "1", "--time-style", "1", "--decimal-style", "2",
           "--currency", os.fsdecode(b"\x9c"), "--currency-pos", "2", "--currency-space", "1", "--money-decimals", "2"]

# (schema line, stored value, shown value, plain value in rows, dtype in a frame)
VALUE_CASES = [
    ("Grouped,number,2,grouped", "1234567.891", "1,234,567,89", 1234567.89, "float64"),
    ("NoDecimals,number,0,grouped", "1234567", "1,234,567", 1234567, "Int64"),
    ("AsStored,number,asstored", "12.5", "12,5", 12.5, "float64"),
    ("Money,money,grouped", "1234.5", "1,234,50 £", 1234.5, "float64"),
    ("Date,date", "1995/03/05", "Mar 5, 1995", datetime.date(1995, 3, 5), "datetime64[ns]"),
    ("Time,time", "09:05", "9:05 am", datetime.time(9, 5), "timedelta64[ns]"),
    ("Text,text", "caf\x82", "café", "café", "object"),
    ("Code,text2", "A-7", "A-7", "A-7", "object"),
]


@pytest.fixture
def values_db(make_db):
    schema = [c[0] for c in VALUE_CASES]
    record = [c[1] for c in VALUE_CASES]
    empty = ["" for _ in VALUE_CASES]
    return make_db("values.qad", schema, [record, empty], *UNUSUAL)


def test_open_tells_version_count_settings_and_columns(make_db):
    names = ["Name", "name", "", "Name_2", "Tab\there"]
    schema = [f'"{n}",text' for n in names[:4]] + ['"Tab\there",money,right']
    for version in ("3", "4"):
        path = make_db(f"names{version}.qad", schema, [["a", "b", "c", "d", "1"]] * 3, "--version", version, *UNUSUAL)
        with qad.open(path) as db:
            assert db.version == int(version)
            assert len(db) == 3
            assert db.settings == {"date_style": 1, "time_style": 1, "decimal_style": 2, "money_decimals": 2,
                                   "currency_symbol": "£", "currency_position": 2, "currency_space": True}
            assert [c.name for c in db.columns] == ["Name", "name_2", "field_3", "Name_2_2", "Tab_here"]
            assert [c.name_as_stored for c in db.columns] == names
            assert [c.type for c in db.columns] == ["text"] * 4 + ["money"]
            assert db.columns[4].align == "right"


def test_rows_give_python_values_plain_and_texts_shown(values_db):
    with qad.open(values_db) as db:
        plain = list(db.rows())
        shown = list(db.rows(values="shown"))
    assert plain[0] == tuple(c[3] for c in VALUE_CASES)
    assert [type(v) for v in plain[0]] == [type(c[3]) for c in VALUE_CASES]
    assert shown[0] == tuple(c[2] for c in VALUE_CASES)
    # Empty numbers, money, dates and times are None; empty texts are "".
    assert plain[1] == (None,) * 6 + ("", "")
    assert shown[1] == plain[1]


def test_dataframe_columns_have_their_dtypes_and_the_rows_values(values_db):
    df = qad.read_dataframe(values_db)
    assert [str(t) for t in df.dtypes] == [c[4] for c in VALUE_CASES]
    assert df["NoDecimals"].tolist() == [1234567, pd.NA]
    assert df["Grouped"].iloc[0] == 1234567.89 and np.isnan(df["Money"].iloc[1])
    assert df["Date"].tolist()[0] == pd.Timestamp(1995, 3, 5) and pd.isna(df["Date"].iloc[1])
    assert df["Time"].iloc[0] == pd.Timedelta(hours=9, minutes=5) and pd.isna(df["Time"].iloc[1])
    assert df["Text"].tolist() == ["café", ""]
    shown = qad.read_dataframe(values_db, values="shown")
    assert all(t == object for t in shown.dtypes)
    assert shown.iloc[0].tolist() == [c[2] for c in VALUE_CASES]
    meta = df.attrs["qad"]
    assert meta["source"] == str(values_db) and meta["version"] == 4 and meta["records"] == 2
    assert meta["settings"]["decimal_style"] == 2
    assert [c["type"] for c in meta["columns"]] == ["number", "number", "number", "money", "date", "time", "text", "text2"]
    # The places each column shows, as its typed values use them: a money field's are the file's.
    head = qad._qad.head_info(os.fsencode(values_db), "plain", qad._database.code_page_table("cp437"))
    decimals = {c["name"]: c["decimals"] for c in head["columns"]}
    assert (decimals["Grouped"], decimals["NoDecimals"], decimals["Money"]) == (2, 0, 2)


def test_values_that_do_not_read_as_their_type_are_kept(make_db):
    # More digits than a double keeps: the column is text, nothing rounded.
    # An impossible date is text in rows, NaT (and counted) in a frame.
    path = make_db("odd.qad", ["Big,number,asstored", "Date,date", "N,number,asstored"],
                   [["12345678901234567.5", "1995/13/05", "1.5"], ["2", "1995/02/28", "2"]])
    rows = list(qad.open(path).rows())
    assert rows == [("12345678901234567.5", "1995-13-05", 1.5), (2, datetime.date(1995, 2, 28), 2)]
    df = qad.read_dataframe(path)
    assert df["Big"].tolist() == ["12345678901234567.5", "2"]
    assert pd.isna(df["Date"].iloc[0]) and df.attrs["qad"]["unreadable"] == {"Date": 1}
    assert df["N"].tolist() == [1.5, 2.0]


@pytest.mark.parametrize(
    "encoding, stored, text",
    [("cp437", "\x9c\x82", "£é"), ("cp850", "\x9c\xd1", "£Ð"), ("cp1252", "\x80\x81", "€\ufffd"), ("latin1", "\xe9", "é")],
)
def test_texts_are_decoded_by_the_code_page(make_db, encoding, stored, text):
    path = make_db("cp.qad", ['"N\x82me",text'], [[stored]])
    db = qad.open(path, encoding=encoding)
    assert list(db.rows()) == [(text,)]
    assert qad.read_dataframe(path, encoding=encoding)[db.columns[0].name].tolist() == [text]


def test_the_frame_is_the_same_read_on_threads_in_chunks_and_through_the_tool(generated):
    large = generated[2]
    whole = qad.read_dataframe(large, jobs=1)
    assert len(whole) == 20000
    pd.testing.assert_frame_equal(qad.read_dataframe(large, jobs=4), whole)
    chunks = list(qad.read_dataframe(large, chunksize=6000))
    assert [len(c) for c in chunks] == [6000, 6000, 6000, 2000]
    pd.testing.assert_frame_equal(pd.concat(chunks, ignore_index=True), whole)
    picked = qad.read_dataframe(large, columns=["Price", "Name"])
    assert list(picked.columns) == ["Price", "Name"]
    pd.testing.assert_frame_equal(picked, whole[["Price", "Name"]])
    # One name, as pandas takes it: the column, not its letters.
    pd.testing.assert_frame_equal(qad.read_dataframe(large, columns="Name"), whole[["Name"]])
    first = next(qad.read_dataframe(large, columns="Name", chunksize=100))
    pd.testing.assert_frame_equal(first, whole[["Name"]].head(100))
    # What qad export --values plain writes, read back, holds the same values.
    csv = subprocess.run([QAD_TOOL, "export", str(large), "--values", "plain"], check=True, env=TOOL_ENV,
                         capture_output=True).stdout.decode("utf-8")
    from io import StringIO
    back = pd.read_csv(StringIO(csv), keep_default_na=False, na_values=[""], dtype={"Name": str, "Notes": str, "Code": str})
    for name in ["Name", "Notes", "Code"]:
        assert whole[name].tolist() == back[name].fillna("").tolist()
    assert whole["Quantity"].astype("float64").equals(back["Quantity"].astype("float64"))
    assert np.allclose(whole["Price"], back["Price"], equal_nan=True)
    assert whole["Born"].equals(pd.to_datetime(back["Born"]))
    assert whole["Start"].equals(pd.to_timedelta(back["Start"].where(back["Start"].notna(), None) + ":00"))


def test_threads_read_several_files_at_once(generated):
    expected = {p: qad.read_dataframe(p, jobs=1) for p in generated}
    results = {}

    def read(path):
        results[path] = qad.read_dataframe(path, jobs=1)

    threads = [threading.Thread(target=read, args=(p,)) for p in generated]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for path, df in expected.items():
        pd.testing.assert_frame_equal(results[path], df)


def test_errors_are_exceptions_of_the_package(tmp_path, generated):
    missing = tmp_path / "missing.qad"
    with pytest.raises(FileNotFoundError) as raised:
        qad.open(missing)
    assert raised.value.filename == str(missing)
    with pytest.raises(IsADirectoryError) as raised:
        qad.open(tmp_path)
    assert raised.value.filename == str(tmp_path)
    for name, data in [("empty.qad", b""), ("noise.qad", bytes(range(256)) * 40)]:
        (tmp_path / name).write_bytes(data)
        with pytest.raises(qad.NotADatabase, match=name):
            qad.read_dataframe(tmp_path / name)
    with pytest.raises(qad.FilterError):
        qad.open(generated[0], filter=tmp_path / "empty.qad")
    with pytest.raises(ValueError, match="values"):
        list(qad.open(generated[0]).rows(values="pretty"))
    with pytest.raises(ValueError, match="encoding"):
        qad.open(generated[0], encoding="utf-16")
    with pytest.raises(KeyError, match="Nope"):
        qad.read_dataframe(generated[0], columns=["Nope"])
    assert issubclass(qad.DamagedDatabase, qad.QadError) and issubclass(qad.FilterError, qad.QadError)


def test_a_damaged_file_is_refused_or_read_as_far_as_it_goes(tmp_path, generated):
    whole = generated[0]
    cut = tmp_path / "cut.qad"
    cut.write_bytes(whole.read_bytes()[: whole.stat().st_size * 2 // 3])
    with pytest.raises(qad.DamagedDatabase) as damaged:
        qad.open(cut)
    assert "truncated" in damaged.value.finding and str(cut) in str(damaged.value)
    assert 0 < damaged.value.offset < cut.stat().st_size
    with pytest.warns(qad.DamageWarning):
        db = qad.open(cut, recover=True)
    assert db.damage[0]["offset"] == damaged.value.offset
    rows = list(db.rows())
    original = list(qad.open(whole).rows())
    # The record the cut runs through may come out damaged; those before it whole.
    assert 0 < len(rows) < len(original) and rows[:-1] == original[: len(rows) - 1]
    with pytest.warns(qad.DamageWarning):
        df = qad.read_dataframe(cut, recover=True)
    assert len(df) == len(rows)


def test_empty_and_unreadable_typed_values_are_missing_and_the_columns_stay_typed(make_db, tmp_path):
    # Values that do not read as their type, and one record's values zeroed,
    # which the filter shows empty: never "" in rows, missing in a frame.
    schema = ["N,number,0", "M,money", "D,date", "T,time", "X,text"]
    made = make_db("odd.qad", schema, [["   ", "x1", "zz", "q", " "], ["987654", "43210.5", "1995/03/05", "09:05", "b"],
                                       ["5", "1.5", "1995/03/05", "09:05", "c"]])
    data = bytearray(made.read_bytes())
    for value in (b"987654", b"43210.5", b"1995/03/05", b"09:05"):
        at = data.index(value)
        data[at : at + len(value)] = bytes(len(value))
    path = tmp_path / "zeroed.qad"
    path.write_bytes(bytes(data))
    rows = list(qad.open(path).rows())
    assert rows[0] == ("   ", "x1.00", "zz--", "q", " ")
    assert rows[1] == (None, None, "--", None, "b")
    assert rows[2] == (5, 1.5, datetime.date(1995, 3, 5), datetime.time(9, 5), "c")
    shown = list(qad.open(path).rows(values="shown"))
    assert shown[1][:2] == (None, "$") and shown[1][3] is None
    df = qad.read_dataframe(path)
    assert [str(t) for t in df.dtypes] == ["Int64", "float64", "datetime64[ns]", "timedelta64[ns]", "object"]
    assert df.iloc[:2, :4].isna().all().all() and df["N"].iloc[2] == 5 and df["M"].iloc[2] == 1.5
    assert df.attrs["qad"]["unreadable"] == {"N": 1, "M": 1, "D": 2, "T": 1}
    # A number too precise for a double still makes its column text, unrounded.
    precise = make_db("precise.qad", ["N,number,asstored"], [["12345678901234567.5"], ["abc"]])
    frame = qad.read_dataframe(precise)
    assert frame["N"].tolist() == ["12345678901234567.5", "abc"] and not frame.attrs["qad"]["unreadable"]


def test_a_path_holding_a_nul_is_refused_and_never_cut_short(generated, tmp_path):
    # The path up to the NUL is a database: cut there, it would be read.
    good = str(generated[0])
    cut = good + "\0.csv"
    calls = {
        "open": lambda: qad.open(cut),
        "Database": lambda: qad.Database(cut),
        "read_dataframe": lambda: qad.read_dataframe(cut),
        "like": lambda: qad.open(good, recover=True, like=cut),
        "filter": lambda: qad.open(good, filter=cut),
        "read_many": lambda: qad.dask.read_many([good, cut]),
        "read_many like": lambda: qad.dask.read_many(good, recover=True, like=cut),
        "convert_many": lambda: qad.dask.convert_many([cut], tmp_path / "out"),
        "convert_many outdir": lambda: qad.dask.convert_many([good], str(tmp_path / "out") + "\0x"),
        "the reader": lambda: qad._qad.Reader(cut, "plain", qad._database.code_page_table("cp437")),
        "the probe": lambda: qad._qad.looks_like_database(cut),
    }
    for name, call in calls.items():
        with pytest.raises(ValueError, match="null byte"):
            call()
        assert not (tmp_path / "out").exists(), name


def test_a_file_name_that_is_not_utf8_is_opened_and_named_as_python_names_it(generated, tmp_path):
    name = tmp_path / os.fsdecode(b"caf\xe9.qad")  # latin-1, as old archives name files
    name.write_bytes(generated[0].read_bytes())
    pd.testing.assert_frame_equal(qad.read_dataframe(name), qad.read_dataframe(generated[0]))
    # Found below a folder, and read there.
    ddf = qad.dask.read_many(tmp_path, source=True)
    assert ddf.compute(scheduler="synchronous").source.unique().tolist() == [str(name)]
    assert len(qad.open(os.fsencode(name))) == 300
    missing = tmp_path / os.fsdecode(b"gone\xff.qad")
    with pytest.raises(FileNotFoundError) as raised:
        qad.open(missing)
    assert raised.value.filename == str(missing)
    missing.write_bytes(b"not a database")
    with pytest.raises(qad.NotADatabase) as refused:
        qad.open(missing)
    assert str(refused.value).startswith(str(missing))


def feed_fifo(fifo, data: bytes) -> threading.Thread:
    """A writer of data into the FIFO, on a thread of its own, as a shell's <(...) is."""

    def write() -> None:
        with open(fifo, "wb") as out:
            out.write(data)

    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    return writer


def test_a_fifo_or_a_device_is_copied_and_read_as_qad_reads_standard_input(generated, tmp_path):
    fifo = tmp_path / "db.fifo"
    os.mkfifo(fifo)
    writer = feed_fifo(fifo, generated[0].read_bytes())
    from_fifo = qad.read_dataframe(fifo)
    writer.join()
    pd.testing.assert_frame_equal(from_fifo, qad.read_dataframe(generated[0]))
    writer = feed_fifo(fifo, generated[0].read_bytes())
    with qad.open(str(fifo)) as db:
        assert db.path == str(fifo)
        assert len(db) == 300
    writer.join()
    # A stream that never ends is given up once its first bytes cannot begin
    # a database, in the tool's words, rather than read for ever.
    with pytest.raises(qad.NotADatabase, match="^/dev/zero: not a database: its first") as refused:
        qad.open("/dev/zero")
    tool = subprocess.run([QAD_TOOL, "info", "/dev/zero"], env=TOOL_ENV, capture_output=True, text=True)
    assert str(refused.value) in tool.stderr
    with pytest.raises(qad.NotADatabase, match="empty"):
        qad.open("/dev/null")


def test_a_file_object_on_a_pipe_or_a_device_is_copied_by_the_tools_stream_copy(generated, tmp_path):
    expected = qad.read_dataframe(generated[0])
    prefix = b"read by the caller first"
    fifo = tmp_path / "db.fifo"
    os.mkfifo(fifo)
    # Unbuffered, and buffered: reading the prefix takes the database's first
    # bytes into the object's buffer, which are copied before its descriptor.
    for buffering in (0, 1 << 10):
        writer = feed_fifo(fifo, prefix + generated[0].read_bytes())
        with open(fifo, "rb", buffering=buffering) as stream:
            assert stream.read(len(prefix)) == prefix
            got = qad.read_dataframe(stream)
        writer.join()
        pd.testing.assert_frame_equal(got, expected, obj=f"buffering={buffering}")
    # A device that never ends is given up in the tool's words, not copied for ever.
    with open("/dev/zero", "rb") as zeros:
        with pytest.raises(qad.NotADatabase, match="^/dev/zero: not a database: its first"):
            qad.open(zeros)


NAMES_KIND_V3 = 2
HEADER_USED = 6  # a block header's used length, 16-bit little-endian
NAME_END = b"\x01\x00\xfa"  # the marker after a version-3 name


def bytes_read_by_this_process() -> int:
    with open("/proc/self/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])


def damaged_names_database(make_db):
    """A names block claiming more bytes than it has, its last marker damaged:
    the search for the last name runs on through the records. The path and
    the rows written."""
    rows = [[f"first {i}", "s" * (80 + i % 40), "t" * 60] for i in range(40000)]
    path = make_db("names.qad", ["First,text", "Second,text", "Third,text"], rows, "--version", "3")
    blocks = json.loads(subprocess.run([QAD_TOOL, "doctor", "--json", "--blocks", str(path)], env=TOOL_ENV,
                                       capture_output=True, check=True).stdout)[0]["blocks"]
    names = next(b for b in blocks if b["kind"] == NAMES_KIND_V3 and b["class"] >= 8)
    data = bytearray(path.read_bytes())
    start, end = names["offset"], names["offset"] + names["used"]
    data[start + HEADER_USED : start + HEADER_USED + 2] = (0x7FFF).to_bytes(2, "little")
    last = data.rindex(NAME_END, start, end)
    data[last + 2] = 0xFB
    path.write_bytes(bytes(data))
    return path, rows


def bytes_read_by(read):
    """What read() gives, and the bytes this process read meanwhile."""
    before = bytes_read_by_this_process()
    result = read()
    return result, bytes_read_by_this_process() - before


def test_runs_read_damaged_names_to_their_own_end_as_qad_export_does(make_db):
    """Read in runs, each run's names read on to the run's end, not the
    file's, as qad export -j reads them: the rows are those of one thread,
    and the bytes read grow with the file, not with the file times the runs;
    the same for Dask's partitions past opening the file, each a run read
    alone."""
    path, rows = damaged_names_database(make_db)
    one, read_by_one = bytes_read_by(lambda: qad.read_dataframe(path, jobs=1))
    assert len(one) == len(rows)
    several, read_by_several = bytes_read_by(lambda: qad.read_dataframe(path, jobs=4))
    pd.testing.assert_frame_equal(several, one)
    assert read_by_several < 2 * read_by_one, f"one thread read {read_by_one} bytes"
    size = path.stat().st_size
    ddf = qad.dask.read_many(path, partition_size=size // 8)
    assert ddf.npartitions > 1
    _, opening = bytes_read_by(lambda: qad.Database(path))
    parts = [bytes_read_by(lambda: ddf.partitions[i].compute(scheduler="synchronous")) for i in range(ddf.npartitions)]
    pd.testing.assert_frame_equal(pd.concat([frame for frame, _ in parts], ignore_index=True), one)
    past_opening = sum(read - opening for _, read in parts)
    assert past_opening < 2 * size, f"opening the file reads {opening} bytes"
