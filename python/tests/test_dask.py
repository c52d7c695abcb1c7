"""qad.dask on real clusters: a LocalCluster of worker processes, and a
scheduler and two workers started from the command line as on a network."""

from __future__ import annotations

import json
import os
import pickle
import signal
import subprocess
import sys
import time
import warnings
from pathlib import Path
from typing import Iterator, List

import dask
import pandas as pd
import pytest
from distributed import Client, LocalCluster, wait

import qad
import qad.dask
from conftest import QAD_TOOL, TOOL_ENV, generate_database, write_database
from test_recover import DAMAGES, damaged
from qad.dask.__main__ import terminal_text

# Bounds on starting and using a cluster, so a broken one fails the test
# instead of hanging it.
START_SECONDS = 60
STOP_SECONDS = 10
# Small enough that the large generated file reads in several partitions.
PARTITION_SIZE = 1 << 20


def single_process(paths: List[Path]) -> pd.DataFrame:
    frames = []
    for path in paths:
        df = qad.read_dataframe(path, jobs=1)
        df.insert(0, "source", str(path))
        frames.append(df)
    return pd.concat(frames, ignore_index=True)


def check_read_many(paths: List[Path]) -> None:
    ddf = qad.dask.read_many([str(p) for p in paths], source=True, partition_size=PARTITION_SIZE)
    assert ddf.npartitions > len(paths)
    got = ddf.compute().reset_index(drop=True)
    pd.testing.assert_frame_equal(got, single_process(paths), check_like=False)


def check_convert_many(paths: List[Path], outdir: Path) -> None:
    manifest = qad.dask.convert_many(paths + [paths[0]], outdir, format="jsonl")
    assert manifest.status.tolist() == ["ok"] * (len(paths) + 1)
    assert manifest.output.tolist()[-1] == "small_a_2.jsonl"
    for row in manifest.itertuples():
        assert row.records == row.rows_written == len(qad.open(row.source))
        lines = (outdir / row.output).read_text(encoding="utf-8").splitlines()
        assert len(lines) == row.rows_written and json.loads(lines[0])
    assert sorted(p.name for p in outdir.iterdir()) == sorted(manifest.output)


@pytest.fixture(scope="module")
def local_cluster() -> Iterator[Client]:
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
        with Client(cluster, timeout=START_SECONDS) as client:
            yield client


def forgotten_by_the_cluster(client: Client, ddf) -> None:
    """Waits until the scheduler holds nothing of ddf's partitions: a read
    computed again has the same keys, and while the cluster still holds
    them it hands back what it holds rather than read again."""
    keys = set(ddf.__dask_keys__())
    deadline = time.monotonic() + START_SECONDS
    while client.run_on_scheduler(lambda dask_scheduler: any(k in dask_scheduler.tasks for k in keys)):
        assert time.monotonic() < deadline, "the cluster still holds a read computed long ago"
        time.sleep(0.05)


def test_local_cluster_reads_and_converts_as_one_process(local_cluster, generated, tmp_path):
    check_read_many(generated)
    check_convert_many(generated, tmp_path / "out")


def test_columns_that_differ_are_refused_unless_aligned(local_cluster, tmp_path, generated):
    other = write_database(tmp_path / "other.qad", ["Name,text", "Quantity,number,2", "Extra,date"],
                           [["x", "1.5", "1999/12/31"]])
    with pytest.raises(ValueError, match="union=True"):
        qad.dask.read_many([generated[0], other])
    df = qad.dask.read_many([generated[0], other], union=True).compute().reset_index(drop=True)
    first = qad.read_dataframe(generated[0])
    assert list(df.columns) == list(first.columns) + ["Extra"]
    assert str(df["Quantity"].dtype) == "float64" and df["Quantity"].iloc[-1] == 1.5
    assert df["Extra"].isna().sum() == len(first) and df["Extra"].iloc[-1] == pd.Timestamp(1999, 12, 31)
    assert df["Notes"].iloc[-1] is None
    # One name, as read_dataframe takes it.
    names = qad.dask.read_many([generated[0], other], columns="Name").compute().reset_index(drop=True)
    pd.testing.assert_frame_equal(names, pd.concat([first[["Name"]], qad.read_dataframe(other, columns=["Name"])],
                                                   ignore_index=True))


def test_a_damaged_file_fails_its_partition_unless_recovered(local_cluster, tmp_path, generated):
    whole = generated[1]
    cut = tmp_path / "cut.qad"
    data = whole.read_bytes()
    cut.write_bytes(data[: len(data) * 2 // 3])
    # Planned from the files' heads, which are whole: the worker reading the
    # cut file finds where it ends.
    ddf = qad.dask.read_many([whole, cut])
    with pytest.raises(qad.DamagedDatabase, match="cut.qad.*truncated"):
        ddf.compute()
    with pytest.warns(qad.DamageWarning, match="cut.qad"):
        recovered = qad.dask.read_many([whole, cut], recover=True)
        expected = [qad.read_dataframe(whole), qad.read_dataframe(cut, recover=True)]
    got = recovered.compute().reset_index(drop=True)
    pd.testing.assert_frame_equal(got, pd.concat(expected, ignore_index=True))
    assert 0 < len(expected[1]) < len(expected[0])


@pytest.mark.parametrize("damage", DAMAGES)
def test_a_damaged_file_is_read_on_the_worker_by_the_plan_made_while_planning(local_cluster, tmp_path,
                                                                              generated, damage):
    like = tmp_path / "like.qad"
    like.write_bytes(generated[0].read_bytes())
    path = damaged(like, "hit.qad", DAMAGES[damage])
    said = warnings_given(lambda: qad.open(path, recover=True, like=like))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = qad.read_dataframe(path, recover=True, like=like)
        ddf = qad.dask.read_many(path, recover=True, like=like)
    # The copy the plan took the structure from is gone: a worker that
    # planned again could not.
    like.unlink()
    got = []
    assert warnings_given(lambda: got.append(ddf.compute())) == said
    pd.testing.assert_frame_equal(got[0].reset_index(drop=True), expected)
    # A file changed since is not read by a plan of what it was.
    forgotten_by_the_cluster(local_cluster, ddf)
    path.write_bytes(path.read_bytes() + bytes(1))
    with pytest.raises(qad.QadError, match="hit.qad: changed since read_many planned"):
        ddf.compute()


def replaced_by_another(path: Path) -> None:
    os.replace(generate_database(path.with_name("other.qad"), 20000, 4), path)


def rewritten_in_place_times_set_back(path: Path) -> None:
    before = path.stat()
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 0xFF
    path.write_bytes(bytes(data))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


@pytest.mark.parametrize("change", [replaced_by_another, rewritten_in_place_times_set_back])
def test_a_large_file_changed_after_planning_is_refused_not_read_by_old_runs(local_cluster, tmp_path,
                                                                             generated, change):
    large = tmp_path / "large.qad"
    large.write_bytes(generated[2].read_bytes())
    # Planning walked the file whole: its runs are read from its head and their own records.
    ddf = qad.dask.read_many(large, partition_size=PARTITION_SIZE)
    assert ddf.npartitions > 1
    pd.testing.assert_frame_equal(ddf.compute().reset_index(drop=True), qad.read_dataframe(large))
    # The code page auto chose while planning is the one the runs read in.
    auto = qad.dask.read_many(large, partition_size=PARTITION_SIZE, encoding="auto").compute()
    pd.testing.assert_frame_equal(auto.reset_index(drop=True), qad.read_dataframe(large, encoding="auto"))
    forgotten_by_the_cluster(local_cluster, ddf)
    change(large)
    with pytest.raises(qad.QadError, match=f"{large}: changed since read_many planned"):
        ddf.compute()


def test_damage_in_a_file_cut_into_runs_is_found_while_planning(local_cluster, tmp_path, generated):
    cut = tmp_path / "cut.qad"
    data = generated[2].read_bytes()
    cut.write_bytes(data[: len(data) * 2 // 3])
    with pytest.raises(qad.DamagedDatabase, match="cut.qad.*truncated"):
        qad.dask.read_many(cut, partition_size=PARTITION_SIZE)


def warnings_given(work) -> List[str]:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        work()
    return sorted(f"{w.category.__name__}: {w.message}" for w in caught)


def test_the_workers_warnings_are_given_on_the_client_once_a_file(local_cluster, tmp_path, generated):
    # Every third note at the second text type's limit, in a file read in runs and in a small one.
    rows = [["y" * 250 if i % 3 == 0 else f"note {i}", str(i)] for i in range(15000)]
    in_runs = write_database(tmp_path / "long.qad", ["Note,text2", "Count,number"], rows)
    small = write_database(tmp_path / "short.qad", ["Note,text2", "Count,number"], rows[:12])
    cut = tmp_path / "cut.qad"
    data = generated[1].read_bytes()
    cut.write_bytes(data[: len(data) * 2 // 3])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ddf = qad.dask.read_many([in_runs, small], partition_size=PARTITION_SIZE)
        # Another read: the same one has the first's keys, and would take what
        # the cluster may still hold of it rather than read.
        again = qad.dask.read_many([in_runs, small], partition_size=PARTITION_SIZE, source=True)
        recovered = qad.dask.read_many(cut, recover=True)
        planned_damage = warnings_given(lambda: qad.open(cut, recover=True))
    assert ddf.npartitions > 2
    limit = "reached the 250-byte limit of the second text type and may be cut"
    expected = [f"CutValueWarning: {in_runs}: 5000 values of 'Note' {limit}",
                f"CutValueWarning: {small}: 4 values of 'Note' {limit}"]
    assert warnings_given(ddf.compute) == expected
    assert warnings_given(lambda: wait(again.persist())) == expected
    damage = warnings_given(recovered.compute)
    assert damage == planned_damage and "cut.qad" in damage[0]


def package_topics(client: Client) -> dict:
    """The scheduler's topics of the package's events, and the clients
    subscribed to each (a client closed stays there, in this Distributed)."""
    return client.run_on_scheduler(lambda dask_scheduler: {
        topic: set(clients) for topic, clients in dask_scheduler.event_subscriber.items() if topic.startswith("qad")})


def test_identical_reads_have_the_same_keys_and_share_one_subscription(local_cluster, tmp_path, generated):
    small, large = tmp_path / "small.qad", tmp_path / "large.qad"
    small.write_bytes(generated[0].read_bytes())
    large.write_bytes(generated[2].read_bytes())

    def keys(**options) -> list:
        options.setdefault("partition_size", PARTITION_SIZE)
        return qad.dask.read_many([small, large], **options).__dask_keys__()

    first = keys()
    assert keys() == first
    others = [keys(values="shown"), keys(columns=["Name"]), keys(source=True), keys(encoding="cp850"),
              keys(partition_size=PARTITION_SIZE // 2), keys(recover=True)]
    assert all(not set(first) & set(other) for other in others)
    # A file changed since is read again, not taken from what the cluster holds.
    small.write_bytes(generated[1].read_bytes())
    assert not set(keys()) & set(first)
    # However many reads: one topic, which this client is subscribed to.
    topics = package_topics(local_cluster)
    assert list(topics) == [qad.dask.WARNINGS_TOPIC] and local_cluster.id in topics[qad.dask.WARNINGS_TOPIC]


def test_a_clients_warnings_are_given_on_it_alone(local_cluster, tmp_path):
    rows = [["y" * 250, "1"], ["short", "2"]]
    cut = write_database(tmp_path / "cut.qad", ["Note,text2", "Count,number"], rows)
    with Client(local_cluster.scheduler.address, timeout=START_SECONDS, set_as_default=False) as other:
        with other.as_current():
            theirs = qad.dask.read_many(cut)
        ours = qad.dask.read_many(cut, source=True)
        limit = f"CutValueWarning: {cut}: 1 value of 'Note' reached the 250-byte limit"
        assert [w.startswith(limit) for w in warnings_given(lambda: other.compute(theirs).result())] == [True]
        assert [w.startswith(limit) for w in warnings_given(ours.compute)] == [True]
        topics = package_topics(local_cluster)
        assert list(topics) == [qad.dask.WARNINGS_TOPIC]
        assert {local_cluster.id, other.id} <= topics[qad.dask.WARNINGS_TOPIC]


# Runs pickled tasks as a fresh worker does, and says which modules they imported.
RUN_TASKS = """
import pickle, sys
for function, *arguments in pickle.load(sys.stdin.buffer):
    function(*arguments)
print("dask.dataframe" in sys.modules)
"""


def test_a_workers_tasks_run_without_importing_dask_dataframe(generated, tmp_path):
    # A fresh worker has pandas and numpy; dask.dataframe would be a third
    # of a second more before its first task, for nothing it uses.
    ddf = qad.dask.read_many(generated, partition_size=PARTITION_SIZE)
    reads = [ddf.dask[key] for key in ddf.__dask_keys__()]
    source, output = str(generated[0]), str(tmp_path / "small_a.csv")
    options = qad.dask.ConvertOptions(("--format=csv",), "")
    tasks = pickle.dumps([*reads, (qad.dask.convert_one, source, output, "small_a.qad", options)])
    done = subprocess.run([sys.executable, "-c", RUN_TASKS], input=tasks, capture_output=True, check=True)
    assert done.stdout.decode().split() == ["False"]
    assert (tmp_path / "small_a.csv").exists()


def test_a_file_that_fails_is_in_the_manifest_and_the_others_convert(local_cluster, tmp_path, generated):
    bad = tmp_path / "bad.qad"
    bad.write_bytes(b"not a database" * 100)
    manifest = qad.dask.convert_many([generated[0], bad], tmp_path / "out", format="csv")
    assert manifest.status.tolist() == ["ok", "failed"]
    assert manifest.output.iloc[1] is None and manifest.attrs["qad"]["exit_codes"] == [0, 2]
    assert manifest.attrs["qad"]["exit_code"] == 2
    assert manifest.message.iloc[1].startswith(f"{bad}: ")
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["small_a.csv"]


# An archive as it comes: folders at several depths, names in either case,
# a database without the usual extension, a folder named like a database,
# a file that is none. (path below the archive, rows; None: not a database)
ARCHIVE = [
    ("top.qad", 3),
    ("ShopA/CUST.QAD", 4),
    ("ShopA/cust.qad", 5),
    ("ShopB/Old Files/Orders.Qad", 6),
    ("ShopB/DATA.DTF", 7),
    ("ShopB/dir.qad/inner.qad", 8),
    ("ShopB/notes.txt", None),
]
ARCHIVE_SCHEMA = ["Name,text", "Price,money"]


@pytest.fixture
def archive(tmp_path) -> Path:
    root = tmp_path / "archive"
    for relative, rows in ARCHIVE:
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if rows is None:
            path.write_text("not a database\n")
        else:
            write_database(path, ARCHIVE_SCHEMA, [[f"{relative} {i}", f"{i}.50"] for i in range(rows)])
            for made in (path.with_suffix(".schema"), path.with_suffix(".rows.csv")):
                made.unlink()
    return root


def below(root: Path, paths) -> List[str]:
    return [os.path.relpath(p, root) for p in paths]


def test_the_docs_examples_read_a_mixed_case_archive_at_every_depth(local_cluster, archive, tmp_path):
    # As docs/python.md writes them, with this archive for /archive.
    ddf = qad.dask.read_many(f"{archive}/**/*.qad", source=True)
    sums = ddf.groupby("source").Price.sum().compute()
    recursive = ["ShopA/CUST.QAD", "ShopA/cust.qad", "ShopB/Old Files/Orders.Qad", "ShopB/dir.qad/inner.qad", "top.qad"]
    assert below(archive, sums.index) == recursive
    rows = dict(ARCHIVE)
    assert sums.tolist() == [sum(i + 0.5 for i in range(rows[r])) for r in recursive]
    manifest = qad.dask.convert_many([f"{archive}/*.qad"], tmp_path / "converted", format="jsonl")
    assert below(archive, manifest.source) == ["top.qad"] and manifest.rows_written.tolist() == [3]
    # A folder alone: every database below it, told by content whatever its name.
    everything = qad.dask.read_many(archive, source=True).groupby("source").Price.count().compute()
    assert below(archive, everything.index) == sorted(r for r, n in ARCHIVE if n)
    assert everything.tolist() == [rows[r] for r in sorted(r for r, n in ARCHIVE if n)]
    # Letters in their case only, when asked.
    exact = qad.dask.read_many(f"{archive}/**/*.qad", source=True, case_sensitive=True).compute()
    assert sorted(below(archive, exact.source.unique())) == ["ShopA/cust.qad", "ShopB/dir.qad/inner.qad", "top.qad"]
    pd.testing.assert_frame_equal(exact.reset_index(drop=True), single_process(
        [archive / "ShopA/cust.qad", archive / "ShopB/dir.qad/inner.qad", archive / "top.qad"]))


def batch_manifest(outdir: Path) -> pd.DataFrame:
    counts = {name: "Int64" for name in qad.dask.COUNT_COLUMNS}
    manifest = pd.read_csv(outdir / "manifest.csv", dtype=counts, keep_default_na=False)
    manifest["output"] = manifest.output.where(manifest.output != "", None)
    return manifest


def files_below(root: Path) -> List[str]:
    return sorted(os.path.relpath(p, root) for p in root.rglob("*") if p.is_file())


# An xlsx workbook holds the time it was written: compared by its manifest.
SAME_BYTES = [name for name in qad.dask.FORMATS if name != "xlsx"]


@pytest.mark.parametrize("format", list(qad.dask.FORMATS))
def test_convert_many_writes_what_qad_batch_writes(local_cluster, archive, tmp_path, format):
    # A folder alone: every database below it, told by content, in its shape.
    manifest = qad.dask.convert_many(archive, tmp_path / "dask", format=format)
    batch = tmp_path / "batch"
    subprocess.run([QAD_TOOL, "batch", str(archive), "-o", str(batch), "-f", format], env=TOOL_ENV,
                   check=True, capture_output=True)
    pd.testing.assert_frame_equal(manifest, batch_manifest(batch))
    extension = qad.dask.FORMATS[format]["extension"]
    assert f"ShopA/cust_2{extension}" in manifest.output.tolist()  # never CUST beside cust
    assert manifest.rows_written.tolist() == [4, 5, 7, 6, 8, 3]
    assert files_below(tmp_path / "dask") == sorted(manifest.output) == [
        f for f in files_below(batch) if f != "manifest.csv"]
    if format in SAME_BYTES:
        for output in manifest.output:
            assert (tmp_path / "dask" / output).read_bytes() == (batch / output).read_bytes()


# (format, convert_many's settings, the options of qad batch they stand for)
BATCH_SETTINGS = [
    ("csv", dict(header=False, delimiter=";", null="NULL"), ["--no-header", "--delimiter", ";", "--null", "NULL"]),
    ("csv", dict(excel=True, delimiter="tab", values="plain", date_format="%d.%m.%Y", time_format="%I:%M %p"),
     ["--excel", "-d", "tab", "--values", "plain", "--date-format", "%d.%m.%Y", "--time-format", "%I:%M %p"]),
    ("tsv", dict(header=False, null="-", encoding="cp850"), ["-H", "--null=-", "--encoding", "cp850"]),
    ("sql", dict(dialect="postgres", date_format="%Y%m%d"), ["--dialect", "postgres", "--date-format", "%Y%m%d"]),
    ("jsonl", dict(values="shown"), ["--values", "shown"]),
]


@pytest.mark.parametrize("format, settings, options", BATCH_SETTINGS)
def test_convert_many_takes_the_settings_of_qad_batch(local_cluster, generated, tmp_path, format, settings, options):
    inputs = [str(p) for p in generated[:2]]
    manifest = qad.dask.convert_many(inputs, tmp_path / "dask", format=format, **settings)
    batch = tmp_path / "batch"
    subprocess.run([QAD_TOOL, "batch", *inputs, "-o", str(batch), "-f", format, *options], env=TOOL_ENV,
                   check=True, capture_output=True)
    pd.testing.assert_frame_equal(manifest, batch_manifest(batch))
    assert manifest.status.tolist() == ["ok", "ok"]
    for output in manifest.output:
        assert (tmp_path / "dask" / output).read_bytes() == (batch / output).read_bytes()


def test_the_package_and_the_tool_read_one_format_table():
    shown = subprocess.run([QAD_TOOL, "export", "--help"], env=TOOL_ENV, check=True, capture_output=True,
                           text=True).stdout
    listed = next(line for line in shown.splitlines() if "-f,--format" in line)
    assert listed.split("Output format: ")[1].split(" (default")[0].split(", ") == list(qad.dask.FORMATS)


def test_a_recursive_pattern_keeps_the_folders_below_its_fixed_part(local_cluster, archive, tmp_path):
    matched = qad.dask.convert_many(f"{archive}/Shop*/**/*.qad", tmp_path / "pattern", format="tsv")
    assert matched.output.tolist() == [
        "ShopA/CUST.tsv", "ShopA/cust_2.tsv", "ShopB/Old Files/Orders.tsv", "ShopB/dir.qad/inner.tsv"]


def test_a_damaged_file_is_said_in_the_manifest_as_batch_says_it(local_cluster, generated, tmp_path):
    cut = tmp_path / "in" / "cut.qad"
    cut.parent.mkdir()
    data = generated[0].read_bytes()
    cut.write_bytes(data[: len(data) * 2 // 3])
    manifest = qad.dask.convert_many(cut.parent, tmp_path / "dask")
    batch = tmp_path / "batch"
    done = subprocess.run([QAD_TOOL, "batch", str(cut.parent), "-o", str(batch)], env=TOOL_ENV,
                          capture_output=True)
    pd.testing.assert_frame_equal(manifest, batch_manifest(batch))
    assert manifest.status.tolist() == ["damaged"] and "damaged" in manifest.message[0]
    assert manifest.attrs["qad"]["exit_code"] == done.returncode != 0


def test_a_pattern_that_matches_nothing_is_recorded_or_raised(local_cluster, archive, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    nothing = f"{archive}/**/*.dbf"
    manifest = qad.dask.convert_many([nothing, f"{archive}/top.*", empty], tmp_path / "out")
    assert manifest.status.tolist() == ["failed", "ok", "failed"]
    assert manifest.attrs["qad"]["exit_codes"] == [2, 0, 2]
    assert manifest.source.tolist()[::2] == [nothing, str(empty)]
    assert manifest.message[0] == f"qad: no file matches {nothing!r}"
    assert manifest.message[2].startswith(f"qad: {empty}: no database below it")
    assert manifest.records.isna().tolist() == [True, False, True] and str(manifest.records.dtype) == "Int64"
    with pytest.raises(FileNotFoundError, match="no file matches"):
        qad.dask.convert_many([f"{archive}/top.*", nothing], tmp_path / "raised", unmatched="raise")
    assert not (tmp_path / "raised").exists()
    for given in (nothing, empty):
        with pytest.raises(FileNotFoundError):
            qad.dask.read_many([archive / "top.qad", given])


def stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
        try:
            process.wait(STOP_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def dask_command(*args: str) -> List[str]:
    return [sys.executable, "-m", "distributed.cli.dask_" + args[0], *args[1:]]


@pytest.fixture(scope="module")
def command_line_cluster(tmp_path_factory) -> Iterator[str]:
    """A scheduler and two workers on 127.0.0.1, as `dask scheduler` and
    `dask worker` start them; yields the scheduler's address."""
    folder = tmp_path_factory.mktemp("cluster")
    scheduler_file = folder / "scheduler.json"
    processes = []
    try:
        processes.append(subprocess.Popen(
            dask_command("scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                         "--scheduler-file", str(scheduler_file)),
            stdout=subprocess.DEVNULL, stderr=open(folder / "scheduler.log", "w")))
        deadline = time.monotonic() + START_SECONDS
        while not scheduler_file.exists():
            assert time.monotonic() < deadline and processes[0].poll() is None, "the scheduler did not start"
            time.sleep(0.1)
        for n in range(2):
            processes.append(subprocess.Popen(
                dask_command("worker", "--scheduler-file", str(scheduler_file), "--nworkers", "1",
                             "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1"),
                stdout=subprocess.DEVNULL, stderr=open(folder / f"worker{n}.log", "w")))
        address = json.loads(scheduler_file.read_text())["address"]
        with Client(address, timeout=START_SECONDS) as client:
            client.wait_for_workers(2, timeout=START_SECONDS)
        yield address
    finally:
        for process in reversed(processes):
            stop(process)


def test_command_line_cluster_reads_and_converts_as_one_process(command_line_cluster, generated, tmp_path):
    with Client(command_line_cluster, timeout=START_SECONDS) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        check_read_many(generated)
        check_convert_many(generated, tmp_path / "out")


def test_convert_from_the_shell(command_line_cluster, generated, tmp_path):
    outdir = tmp_path / "shell"

    def convert(*args: str) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, "-m", "qad.dask", "convert", *args],
                              capture_output=True, text=True, timeout=START_SECONDS)

    done = convert("--scheduler", command_line_cluster, *map(str, generated), "-o", str(outdir), "-f", "tsv")
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in outdir.iterdir()) == ["large.tsv", "small_a.tsv", "small_b.tsv"]
    assert "3 files, 3 converted cleanly" in done.stdout
    # A file that fails and a pattern that matches nothing are lines of their
    # own; the counts of the others stay integers.
    bad = tmp_path / "bad.qad"
    bad.write_bytes(b"not a database" * 100)
    nothing = str(tmp_path / "none*.qad")
    mixed = convert("--scheduler", command_line_cluster, str(generated[0]), str(bad), nothing, "-o", str(outdir))
    assert mixed.returncode == 2, mixed.stderr
    lines = mixed.stdout.splitlines()
    assert lines[0].endswith(": 300 rows written, 300 records in the file")
    assert lines[1].startswith(f"failed     {bad}: ")
    assert lines[2] == f"failed     qad: no file matches {nothing!r}"
    assert lines[3] == "convert: 3 files, 1 converted cleanly, 2 not"
    # A name that would move the cursor, forge a line or is not UTF-8 is
    # printed escaped, on its one line.
    hostile = tmp_path / os.fsdecode(b"evil\x1b[2J\nok  fake\xff.qad")
    hostile.write_bytes(generated[0].read_bytes())
    shown = convert("--scheduler", command_line_cluster, str(hostile), "-o", str(tmp_path / "hostile"))
    assert shown.returncode == 0, shown.stderr
    assert "\x1b" not in shown.stdout and len(shown.stdout.splitlines()) == 2
    assert "evil\\x1b[2J\\nok  fake\\xff.qad" in shown.stdout
    # qad batch's settings, as batch takes them, write what batch writes.
    settings = ["-H", "-d", ";", "--null", "NULL"]
    done = convert("--scheduler", command_line_cluster, str(generated[0]), "-o", str(tmp_path / "set"), *settings)
    assert done.returncode == 0, done.stderr
    subprocess.run([QAD_TOOL, "batch", str(generated[0]), "-o", str(tmp_path / "batch"), *settings], env=TOOL_ENV,
                   check=True, capture_output=True)
    assert (tmp_path / "set/small_a.csv").read_bytes() == (tmp_path / "batch/small_a.csv").read_bytes()
    # A usage error: one line, exit 1; a setting the format does not take too.
    does_nothing = ["--scheduler", command_line_cluster, str(generated[0]), "-o", str(outdir), "-f", "jsonl",
                    "--null", "NA"]
    for args in (["--scheduler", command_line_cluster, str(generated[0])], ["--bogus"], [], does_nothing):
        refused = convert(*args)
        assert refused.returncode == 1 and refused.stderr.startswith("qad: "), refused.stderr
        assert len(refused.stderr.splitlines()) == 1


@pytest.mark.parametrize(
    "relatives, outputs",
    [
        # Names that differ in case alone, also in their folders: one file on
        # a disk that ignores case.
        (["CUST.QAD", "cust.qad", "Cust.dtf"], ["CUST.csv", "cust_2.csv", "Cust_3.csv"]),
        (["A/x.qad", "a/X.qad", "a/x_2.qad"], ["A/x.csv", "a/X_2.csv", "a/x_2_2.csv"]),
        # An output would have the name of a folder made for others.
        (["x.qad", "x.csv/y.qad", "X.CSV"], ["x_2.csv", "x.csv/y.csv", "X_3.csv"]),
        # Extensions go, folders stay: the same stem in two folders is no clash.
        (["a/b.c.qad", "d/b.c.dtf", ".hidden"], ["a/b.c.csv", "d/b.c.csv", ".hidden.csv"]),
        # The manifest's name is batch's, kept free as batch keeps it.
        (["MANIFEST.qad", "manifest.csv/x.qad"], ["MANIFEST_2.csv", "manifest.csv_2/x.csv"]),
    ],
)
def test_output_names_never_differ_in_case_alone(relatives, outputs):
    sources = [(os.fsencode("/in/" + r), os.fsencode(r)) for r in relatives]
    planned = qad._qad.plan_outputs(sources, b"/out", "csv")
    assert [p["output"] for p in planned] == ["/out/" + o for o in outputs]
    assert [p["relative"] for p in planned] == outputs


@pytest.mark.parametrize(
    "text, shown",
    [
        ("plain café", "plain café"),
        ("tab\tline\nreturn\r", "tab\\tline\\nreturn\\r"),
        ("\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"),
        ("\x9b31m", "\\u009b31m"),
        (os.fsdecode(b"caf\xe9"), "caf\\xe9"),
        ("\ud800", "\\ud800"),
    ],
)
def test_names_are_printed_with_every_control_escaped(text, shown):
    assert terminal_text(text) == shown
    terminal_text(text).encode("utf-8")  # printable on any UTF-8 terminal


@pytest.mark.parametrize(
    "option, refused",
    [
        ({"format": "dbf"}, "unknown format 'dbf'; formats: csv, tsv,"),
        ({"values": "raw"}, "unknown value mode 'raw'; value modes: shown, plain"),
        ({"encoding": "cp999"}, "unknown encoding 'cp999'"),
        ({"format": "sql", "dialect": "oracle"}, "unknown dialect 'oracle'"),
        ({"format": "jsonl", "null": "NA"}, "--null does nothing for -f jsonl"),
        ({"format": "csv", "dialect": "mysql"}, "--dialect does nothing for -f csv"),
        ({"date_format": "%Y"}, "add --values plain"),
        ({"values": "plain", "time_format": "%Q"}, "unknown directive '%Q'"),
        ({"delimiter": '"'}, "wants one character other than a quote"),
    ],
)
def test_a_bad_choice_is_refused_before_anything_is_converted(generated, tmp_path, option, refused):
    with pytest.raises(ValueError, match=refused):
        qad.dask.convert_many(generated[0], tmp_path / "out", **option)
    assert not (tmp_path / "out").exists()


def test_no_qad_tool_is_needed_to_convert(monkeypatch, generated, tmp_path):
    monkeypatch.delenv("QAD_TOOL", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))  # no qad on it
    with dask.config.set(scheduler="synchronous"):
        manifest = qad.dask.convert_many(generated[0], tmp_path / "out")
        assert manifest.status.tolist() == ["ok"] and manifest.rows_written.tolist() == [300]
        with pytest.warns(DeprecationWarning, match="tool= does nothing"):
            qad.dask.convert_many(generated[0], tmp_path / "again", tool="/nowhere/qad")


def test_small_files_are_read_together_as_one_process_reads_them(local_cluster, tmp_path):
    folder = tmp_path / "small"
    folder.mkdir()
    paths = [generate_database(folder / f"s{i:02}.qad", 10 + 7 * i, i + 1) for i in range(12)]
    sizes = [p.stat().st_size for p in paths]
    expected = single_process(paths)
    # All in one partition, or as many as fit in partition_size (3 at least), in order.
    for partition_size, partitions in [(qad.dask.DEFAULT_PARTITION_SIZE, [1]), (3 * max(sizes), [2, 3, 4])]:
        ddf = qad.dask.read_many(folder, source=True, partition_size=partition_size)
        assert ddf.npartitions in partitions
        pd.testing.assert_frame_equal(ddf.compute().reset_index(drop=True), expected)
    # Dates laid out, and a file without one of the columns: each file's frame made apart.
    laid_out = qad.dask.read_many(paths, date_format="%d.%m.%Y").compute().reset_index(drop=True)
    assert laid_out.Born.tolist() == [None if pd.isna(d) else d.strftime("%d.%m.%Y") for d in expected.Born]
    other = write_database(tmp_path / "other.qad", ["Name,text", "Price,money"], [["x", "1.50"]])
    union = qad.dask.read_many(paths + [other], union=True).compute().reset_index(drop=True)
    assert union.Name.tolist() == expected.Name.tolist() + ["x"] and union.Quantity.isna().tolist()[-1]


def planned(sizes: List[int]) -> List[qad.dask.FilePlan]:
    return [qad.dask.FilePlan(f"f{i}.qad", (), (None,), (i, size, 0, 0)) for i, size in enumerate(sizes)]


@pytest.mark.parametrize("sizes, partition_size, most_files", [
    ([5_100_000] * 40, 16 << 20, 3),  # 13 groups would put 4 in one: 14 of 2 or 3
    ([19_000 + 7 * (i % 11) for i in range(10_000)], 16 << 20, 500),  # the files' cap, not the bytes
    ([1000] * 9 + [50_000] + [1000] * 9, 20_000, 19),  # a file larger than a partition is one alone
])
def test_small_files_are_grouped_within_both_bounds_in_their_order(sizes, partition_size, most_files):
    groups = qad.dask.partitions_of(planned(sizes), partition_size)
    assert [path for group in groups for path, _ in group] == [f"f{i}.qad" for i in range(len(sizes))]
    by_path = {f"f{i}.qad": size for i, size in enumerate(sizes)}
    for group in groups:
        assert len(group) <= min(most_files, qad.dask.MAX_FILES_PER_PARTITION)
        assert len(group) == 1 or sum(by_path[path] for path, _ in group) <= partition_size
    # As few groups as the bounds allow, give or take the evening out.
    assert len(groups) <= sum(sizes) // partition_size + len(sizes) // qad.dask.MAX_FILES_PER_PARTITION + 3


@pytest.mark.parametrize("slow_head", [-1.0, 3600.0])  # every head slow (threads), or none
def test_many_heads_are_planned_in_order_on_threads_or_not(monkeypatch, generated, tmp_path, slow_head):
    sources = [generated[0].read_bytes(), generated[1].read_bytes()]
    count = 3 * qad.dask.FILES_PER_PLANNING_THREAD
    paths = []
    for i in range(count):
        path = tmp_path / f"f{i:04}.qad"
        path.write_bytes(sources[i % 2])
        paths.append(str(path))
    options = qad.dask.ReadOptions("plain", "cp437", False, "", "")
    one_by_one = [qad.dask.plan_file(p, options, None, PARTITION_SIZE) for p in paths]
    monkeypatch.setattr(qad.dask, "SLOW_HEAD_SECONDS", slow_head)
    assert qad.dask.plan_files(paths, options, None, PARTITION_SIZE) == one_by_one

