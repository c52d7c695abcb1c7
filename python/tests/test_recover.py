"""recover=True reads a damaged file as qad recover does, in every reader of the package."""

from __future__ import annotations

import csv
import io
import json
import shutil
import sqlite3
import subprocess
import warnings
from pathlib import Path
from typing import Any, Callable, Dict, List, Tuple

import pandas as pd
import pytest

import qad
import qad.dask
from qad import _sqlite_path
from conftest import QAD_TOOL, TOOL_ENV, generate_database, write_database

LENGTH_AT = 4  # a block header's length: the distance to the next header
HEADER_SIZE = 11  # the payload starts here
RECORD = 1  # block kinds
DESCRIPTORS = 7
VERSION = 8

# Each test that wants the warning catches it; the rest read damaged files on purpose.
pytestmark = pytest.mark.filterwarnings("ignore::qad.DamageWarning")


def layout(path: Path) -> List[Dict[str, Any]]:
    """Every block of the file, as qad doctor lists them."""
    out = subprocess.run([QAD_TOOL, "doctor", "--json", "--blocks", str(path)], env=TOOL_ENV,
                         capture_output=True).stdout
    return json.loads(out)[0]["blocks"]


def offsets(path: Path, kind: int) -> List[int]:
    return [b["offset"] for b in layout(path) if b["kind"] == kind and b["in_chain"]]


def scribble(size: int) -> bytes:
    return bytes((i * 37) & 0xFF for i in range(size))


def damaged(path: Path, name: str, edit: Callable[[bytearray, Path], bytearray]) -> Path:
    out = path.with_name(name)
    out.write_bytes(bytes(edit(bytearray(path.read_bytes()), path)))
    return out


def chain_broken(data: bytearray, whole: Path) -> bytearray:
    """A record's length zeroed a third of the way in: the chain ends there."""
    records = offsets(whole, RECORD)
    at = records[len(records) // 3] + LENGTH_AT
    data[at : at + 2] = b"\0\0"
    return data


def bytes_overwritten(data: bytearray, whole: Path) -> bytearray:
    """Two records' worth of bytes overwritten in the middle of the file."""
    records = offsets(whole, RECORD)
    start, end = records[len(records) // 2], records[len(records) // 2 + 2]
    data[start:end] = scribble(end - start)
    return data


def tail_cut(data: bytearray, whole: Path) -> bytearray:
    """The last third of the file gone."""
    return data[: len(data) * 2 // 3]


def descriptors_overwritten(data: bytearray, whole: Path) -> bytearray:
    """The field descriptors gone: the fields are counted from the records."""
    start = offsets(whole, DESCRIPTORS)[0]
    data[start : start + 60] = scribble(60)
    return data


def record_tail_zeroed(data: bytearray, whole: Path) -> bytearray:
    """Zeros from the middle of a record on over the next one's header: the record is cut."""
    records = offsets(whole, RECORD)
    start, end = records[len(records) // 2], records[len(records) // 2 + 1]
    data[(start + end) // 2 : end + HEADER_SIZE] = bytes(end + HEADER_SIZE - (start + end) // 2)
    return data


def version_block_zeroed(data: bytearray, whole: Path) -> bytearray:
    """The first block, the version block, zeroed: the chain starts nowhere."""
    block = next(b for b in layout(whole) if b["kind"] == VERSION)
    data[block["offset"] : block["offset"] + block["length"]] = bytes(block["length"])
    return data


DAMAGES = {
    "chain broken": chain_broken,
    "version block zeroed": version_block_zeroed,
    "bytes overwritten": bytes_overwritten,
    "tail cut": tail_cut,
    "record tail zeroed": record_tail_zeroed,
    "descriptors overwritten": descriptors_overwritten,
}


def recovered_by_tool(path: Path, *options: str) -> Tuple[List[Tuple[Any, ...]], Dict[str, Any], List[List[str]]]:
    """qad recover's rows as JSON Lines (shown values), its report and its CSV (with the header)."""
    def run(*args: str) -> str:
        done = subprocess.run([QAD_TOOL, "recover", str(path), "--values", "shown", "--encoding", "cp437", *args],
                              env=TOOL_ENV, capture_output=True)
        assert done.returncode in (0, 5), done.stderr
        return done.stdout.decode("utf-8")

    report = path.with_suffix(".report.json")
    lines = run("-f", "jsonl", "--report", str(report), *options).splitlines()
    rows = [tuple(json.loads(line).values()) for line in lines]
    table = list(csv.reader(io.StringIO(run("-f", "csv", *options))))
    return rows, json.loads(report.read_text()), table


def cut_records_told_by_tool(path: Path) -> List[str]:
    """What qad recover says of each record cut short."""
    done = subprocess.run([QAD_TOOL, "recover", str(path), "-f", "csv"], env=TOOL_ENV, capture_output=True)
    lines = done.stderr.decode("utf-8").splitlines()
    prefix = f"qad: warning: {path}: "
    return [line[len(prefix):] for line in lines if line.startswith(prefix) and " is cut by " in line]


def shown_rows(path: Path, **open_options: Any) -> Tuple[List[Tuple[Any, ...]], "qad.Database"]:
    db = qad.open(path, recover=True, **open_options)
    return list(db.rows(values="shown")), db


def frame_rows(frame: pd.DataFrame) -> List[Tuple[Any, ...]]:
    return [tuple(None if pd.isna(v) else v for v in row) for row in frame.itertuples(index=False)]


@pytest.fixture(scope="module")
def whole(tmp_path_factory: pytest.TempPathFactory) -> Path:
    return generate_database(tmp_path_factory.mktemp("recover") / "whole.qad", 400, 5)


@pytest.mark.parametrize("damage", DAMAGES)
def test_recover_reads_the_rows_qad_recover_writes(whole, damage):
    path = damaged(whole, damage.replace(" ", "_") + ".qad", DAMAGES[damage])
    with pytest.raises(qad.DamagedDatabase):
        qad.open(path)
    tool_rows, report, table = recovered_by_tool(path)
    with pytest.warns(qad.DamageWarning) as warned:
        db = qad.open(path, recover=True)
    rows = list(db.rows(values="shown"))
    assert rows == tool_rows and len(rows) == report["rows_written"] == len(db)
    assert db.columns and all(rows), "a row without fields"
    assert [c.name_as_stored for c in db.columns] == table[0]
    assert [[v or "" for v in row] for row in rows] == table[1:]
    assert db.recovery == {"from_chain": report["records_from_chain"], "from_scan": report["records_from_scan"],
                           "structure_from": report["structure_from"]}
    assert db.damage == report["damage"]
    message = str(warned[-1].message)
    cut = cut_records_told_by_tool(path)
    assert bool(cut) == (damage in ("tail cut", "record tail zeroed"))
    for part in (f"{report['records_from_chain']} from the chain", f"{report['records_from_scan']} found by the scan",
                 f"structure from {report['structure_from']}", *cut):
        assert part in message
    # Frames, chunks and plain values read the same records.
    assert frame_rows(qad.read_dataframe(path, values="shown", recover=True)) == rows
    plain = qad.read_dataframe(path, recover=True)
    chunks = list(qad.read_dataframe(path, recover=True, chunksize=150))
    assert len(plain) == len(rows) and pd.concat(chunks, ignore_index=True).equals(plain)
    if damage == "chain broken":  # only a length was lost: every record comes out whole
        assert rows == list(qad.open(whole).rows(values="shown"))


@pytest.mark.parametrize("damage", DAMAGES)
def test_the_damage_is_said_in_the_sentence_qad_says(whole, damage):
    path = damaged(whole, damage.replace(" ", "_") + ".qad", DAMAGES[damage])
    with pytest.raises(qad.DamagedDatabase) as refused:
        qad.open(path)
    sentence = str(refused.value)[len(f"{path}: "):]
    assert sentence.startswith(f"damaged: {refused.value.finding}")
    # Where the filter opens the file, qad export reads on and warns with the same sentence.
    done = subprocess.run([QAD_TOOL, "export", str(path), "-f", "csv", "-o", "/dev/null"], env=TOOL_ENV,
                          capture_output=True)
    assert done.returncode == 5
    # Where it does not, qad refuses the file in the same sentence, then says what to do.
    said_by_tool = done.stderr.decode("utf-8")
    if said_by_tool.startswith("qad: warning: "):
        assert said_by_tool.startswith(f"qad: warning: {path}: {sentence}; ")
    else:
        assert said_by_tool == f"qad: {path}: {sentence}; qad doctor {path} shows how, qad recover {path} reads what remains\n"
    # The SQLite extension refuses it with the same sentence, as an SQL error.
    if _sqlite_path.EXTENSION:
        with sqlite3.connect(":memory:") as connection:
            connection.enable_load_extension(True)
            connection.load_extension(qad.sqlite_extension())
            with pytest.raises(sqlite3.Error) as refused_in_sql:
                connection.execute("SELECT count(*) FROM qad(?)", (str(path),)).fetchall()
        assert str(refused_in_sql.value).startswith(f"qad: {path}: {sentence}: ")
    # Recovered, the findings of the whole layout are said the same way: the first, and how many more.
    with pytest.warns(qad.DamageWarning) as warned:
        db = qad.open(path, recover=True)
    first, more = db.damage[0]["what"], len(db.damage) - 1
    said = f"{path}: damaged: {first}" + (f" (and {more} more)" if more else "")
    assert str(warned[-1].message).startswith(said + "; recovered ")


def test_a_whole_file_reads_the_same_with_recover(whole):
    tool_rows, report, _ = recovered_by_tool(whole)
    with warnings.catch_warnings():
        warnings.simplefilter("error", qad.DamageWarning)
        db = qad.open(whole, recover=True)
        assert list(db.rows(values="shown")) == tool_rows == list(qad.open(whole).rows(values="shown"))
    assert db.recovery is None and report["whole"]


def test_a_copy_of_the_same_structure_reads_the_records_by_its_fields(whole, tmp_path):
    path = damaged(whole, "hit.qad", descriptors_overwritten)
    tool_rows, report, _ = recovered_by_tool(path, "--like", str(whole))
    rows, db = shown_rows(path, like=whole)
    assert rows == tool_rows and db.recovery["structure_from"] == report["structure_from"]
    assert str(whole) in db.recovery["structure_from"]
    assert db.columns == qad.open(whole).columns
    # Only the descriptors were hit: every record comes out as in the whole file.
    assert rows == list(qad.open(whole).rows(values="shown"))
    alone, by_records = shown_rows(path)
    assert [c.name for c in by_records.columns][:2] == ["field_1", "field_2"] and len(alone) == len(rows)
    with pytest.raises(ValueError, match="recover=True"):
        qad.open(path, like=whole)
    with pytest.raises(FileNotFoundError):
        qad.open(path, recover=True, like=tmp_path / "missing.qad")
    with pytest.raises(qad.DamagedDatabase, match="hit.qad"):
        qad.open(path, recover=True, like=path)
    # A copy of another structure reads none of these records: refused, as qad recover refuses it.
    other = write_database(tmp_path / "other.qad", ["Name,text", "Price,money"], [["a", "1"]])
    done = subprocess.run([QAD_TOOL, "recover", str(path), "--like", str(other)], env=TOOL_ENV, capture_output=True)
    assert done.returncode == 2 and b"not the same structure" in done.stderr
    with pytest.raises(qad.NotADatabase, match="not the same structure"):
        qad.open(path, recover=True, like=other)


def test_nothing_to_recover_is_not_a_database(tmp_path):
    noise = tmp_path / "noise.bin"
    state = 7
    data = bytearray()
    for _ in range(1 << 16):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        data.append((state >> 16) & 0xFF)
    noise.write_bytes(bytes(data))
    with pytest.raises(qad.NotADatabase):
        qad.open(noise, recover=True)


def test_a_large_damaged_file_reads_in_one_run_on_any_jobs_and_in_dask(generated, tmp_path):
    path = damaged(generated[2], "large_broken.qad", chain_broken)
    shutil.copy(path, tmp_path / "copy.qad")
    tool_rows, report, _ = recovered_by_tool(path)
    assert report["records_from_scan"] > 0
    with pytest.warns(qad.DamageWarning):
        one = qad.read_dataframe(path, values="shown", recover=True, jobs=1)
    with pytest.warns(qad.DamageWarning):
        many = qad.read_dataframe(path, values="shown", recover=True, jobs=4)
    pd.testing.assert_frame_equal(many, one)
    assert frame_rows(one) == tool_rows
    frame = qad.read_dataframe(path, recover=True, jobs=1)
    # A partition a file, however small partition_size.
    both = qad.dask.read_many([path, tmp_path / "copy.qad"], recover=True, partition_size=1 << 18)
    assert both.npartitions == 2
    got = both.compute(scheduler="synchronous").reset_index(drop=True)
    pd.testing.assert_frame_equal(got, pd.concat([frame, frame], ignore_index=True))


def test_a_recovery_plan_that_is_not_whole_is_refused(generated, tmp_path):
    path = damaged(generated[0], "cut.qad", tail_cut)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        plan = qad.open(path, recover=True)._plan
    state = plan.__getstate__()
    kind = type(plan)
    for bad in (state[:-1], state + b"\0", b"", state[:20], b"x" * len(state)):
        with pytest.raises(ValueError, match="qad: .*recovery plan"):
            kind.__new__(kind).__setstate__(bad)
    again = kind.__new__(kind)
    again.__setstate__(state)
    assert again.__getstate__() == state


def test_typed_columns_stay_typed_when_a_record_lost_its_values(tmp_path):
    # Every field of one record zeroed, and the chain broken after it: the
    # recovered frame has the whole file's dtypes, the record's values missing.
    schema = ["Name,text", "Quantity,number,0", "Price,money", "Born,date", "Start,time"]
    rows = [[f"n{i}", str(100 + i), f"{i}.25", f"19{50 + i % 40}/01/02", f"{i % 24:02}:30"] for i in range(60)]
    lost = ["lost", "987654", "43210.5", "1995/03/05", "09:05"]
    whole = write_database(tmp_path / "typed.qad", schema, rows[:20] + [lost] + rows[20:])
    data = bytearray(whole.read_bytes())
    for value in lost[1:]:
        at = data.index(value.encode())
        data[at : at + len(value)] = bytes(len(value))
    zeroed = tmp_path / "zeroed.qad"
    zeroed.write_bytes(bytes(chain_broken(data, whole)))
    expected = qad.read_dataframe(whole)
    frame = qad.read_dataframe(zeroed, recover=True)
    assert frame.dtypes.tolist() == expected.dtypes.tolist() and len(frame) == len(expected)
    gone = frame[frame.Name == "lost"].iloc[0]
    assert gone.drop("Name").isna().all()
    pd.testing.assert_frame_equal(frame[frame.Name != "lost"].reset_index(drop=True),
                                  expected[expected.Name != "lost"].reset_index(drop=True))
    assert frame.attrs["qad"]["unreadable"] == {"Born": 1}  # the filter shows it as "--"
    # In rows: None, never ""; the date stays the text the filter shows.
    assert next(r for r in qad.open(zeroed, recover=True).rows() if r[0] == "lost") == ("lost", None, None, "--", None)
    # Read with a whole file on Dask: the columns agree, nothing reads as text.
    both = qad.dask.read_many([whole, zeroed], recover=True).compute(scheduler="synchronous")
    pd.testing.assert_frame_equal(both.reset_index(drop=True), pd.concat([expected, frame], ignore_index=True))


def test_a_folder_gives_the_package_the_files_qad_batch_takes(whole, tmp_path):
    # Damaged databases are taken, whether or not the filter opens them; what
    # is no database is passed over, by the one rule both follow.
    folder = tmp_path / "folder"
    folder.mkdir()
    shutil.copy(whole, folder / "whole.qad")
    for name, edit in DAMAGES.items():
        damaged(folder / "whole.qad", name.replace(" ", "_") + ".qad", edit)
    (folder / "empty.qad").write_bytes(b"")
    (folder / "notes.txt").write_bytes(scribble(4096))
    found, looked_at = qad.dask._inputs.databases_below(str(folder))
    assert looked_at == len(DAMAGES) + 3
    done = subprocess.run([QAD_TOOL, "batch", str(folder), "-o", str(tmp_path / "out")], env=TOOL_ENV,
                          capture_output=True)
    assert done.returncode == 5, done.stderr
    taken = pd.read_csv(tmp_path / "out" / "manifest.csv").source.tolist()
    assert [source.path for source in found] == taken
    assert sorted(Path(p).name for p in taken) == sorted(
        ["whole.qad", *(n.replace(" ", "_") + ".qad" for n in DAMAGES)])


def test_records_just_below_4_gib_read_as_written(tmp_path):
    # A sparse file of 4 GiB (it costs no disk): the structure, the chain
    # ended after it, and the records just before 4 GiB, found by the scan.
    rows = [[f"p{i}", str(i)] for i in range(20)]
    whole = write_database(tmp_path / "whole.qad", ["Name,text", "Age,number,0"], rows)
    data = whole.read_bytes()
    first = offsets(whole, RECORD)[0]
    sparse = tmp_path / "sparse4g.qad"
    with open(sparse, "wb") as out:
        out.write(data[:first] + bytes(8))  # a length of 0 ends the chain
        out.seek(2**32 - 64 - (len(data) - first))
        out.write(data[first:])
        out.truncate(2**32)
    expected = list(qad.open(whole).rows(values="shown"))
    rows_read, db = shown_rows(sparse)
    assert rows_read == expected
    assert db.recovery["from_scan"] == len(rows)
    tool_rows, report, _ = recovered_by_tool(sparse)
    assert tool_rows == expected and not report["whole"]
