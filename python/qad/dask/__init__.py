"""Reading and converting many databases on a Dask cluster.

``read_many`` gives one Dask DataFrame over many files (small files
grouped into partitions of about ``partition_size`` bytes, a large file cut
into several); ``convert_many`` converts each file on the
workers, in-process as ``qad batch`` converts it, and returns the manifest. Both take files,
glob patterns (``**`` recursive, case ignored unless case_sensitive=True)
and folders, which stand for the databases below them. Both run on whatever
scheduler is active: a ``distributed.Client`` connected to a cluster, a
``LocalCluster``, or Dask's own threads. The workers need the qad package
(not the qad tool) and must see the files at the same paths.

From the shell::

    python3 -m qad.dask convert --scheduler tcp://HOST:8786 INPUTS... -o OUTDIR
"""

from __future__ import annotations

import os
import threading
import time
import weakref
import warnings
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple, Union

import dask
import dask.dataframe as dd
import pandas as pd
from dask.base import tokenize

from .. import _qad
from .._database import (
    AUTO,
    BYTES_AS_CHARACTERS,
    MAX_RUN_BYTES,
    Columns,
    Database,
    Layouts,
    PathLike,
    check_values,
    checked_path,
    code_page_table,
    optional_path,
)
from .._frame import KIND_DTYPES, pick_columns
from .._tasks import (
    WARNINGS_TOPIC,
    ConvertOptions,
    Listener,
    Part,
    Piece,
    ReadOptions,
    Recovered,
    ReadPart,
    Stamp,
    Walked,
    convert_one,
    is_run,
    open_database,
    stamp_of,
)
from .._warnings import Said, cut_values
from ._inputs import Paths, Unmatched, expand_inputs

# The bytes of files read as one partition: large enough that a partition's
# start-up costs little (a few ms against a tenth of a second of reading),
# small enough that an archive of a few hundred MB is many partitions, which
# the scheduler hands to the workers as they finish, so that one worker
# slowed by the machine does not hold the others up.
DEFAULT_PARTITION_SIZE = 16 << 20
# Small files read together in one partition at most: each costs its opening
# whatever its size, and an archive of small files still spreads over the
# workers.
MAX_FILES_PER_PARTITION = 500
# Files whose heads are read at once while the graph is planned: at most
# PLANNING_THREADS, one for each FILES_PER_PLANNING_THREAD files, and only
# once the first SAMPLED_HEADS, read on the calling thread, took more than
# SLOW_HEAD_SECONDS each. A head takes a few hundredths of a millisecond from
# a local disk, less than handing it to a thread costs (16 threads took 2.5 s
# for 10 000 heads that one thread reads in 0.5 s, each thread waiting for
# the interpreter's lock after its short read); threads pay off on shared
# storage, where each file waits on the network.
PLANNING_THREADS = 16
FILES_PER_PLANNING_THREAD = 128
SAMPLED_HEADS = 64
SLOW_HEAD_SECONDS = 0.0005
# The formats convert_many writes: every format of the tool, from its format table.
FORMATS = {row["name"]: row for row in _qad.formats()}
# The clients subscribed to the workers' warnings (WARNINGS_TOPIC) in this
# process, by id, each while it lives.
LISTENING: Dict[str, Any] = {}
LISTENING_LOCK = threading.Lock()
# qad batch's manifest.csv, in its order.
MANIFEST_COLUMNS = ["source", "output", "version", "fields", "records", "rows_written", "status", "message"]
COUNT_COLUMNS = ["version", "fields", "records", "rows_written"]
# What convert_many does with a pattern that matches nothing.
UNMATCHED = ("record", "raise")
# convert_many's keywords and the options of qad batch they are given as.
BATCH_OPTIONS = {
    "format": "--format",
    "values": "--values",
    "encoding": "--encoding",
    "header": "--no-header",
    "delimiter": "--delimiter",
    "null": "--null",
    "excel": "--excel",
    "dialect": "--dialect",
    "date_format": "--date-format",
    "time_format": "--time-format",
}


def read_paths(paths_or_glob: Paths, case_sensitive: bool) -> List[str]:
    """The files read_many reads; a pattern or folder that gives none is an error."""
    inputs = expand_inputs(paths_or_glob, case_sensitive)
    if inputs.unmatched:
        raise FileNotFoundError(inputs.unmatched[0].error)
    return [source.path for source in inputs.sources]


@dataclass(frozen=True)
class FilePlan:
    path: str
    kinds: Tuple[Tuple[str, str], ...]  # (column name, kind) of each column read
    parts: Tuple[Part, ...]  # runs of records, the file's recovery, or None for the whole file
    stamp: Optional[Stamp]  # the file as planned; None when it cannot be looked at

    @property
    def size(self) -> int:
        return self.stamp[1] if self.stamp else 0


def planned_stamp(path: str) -> Optional[Stamp]:
    try:
        return stamp_of(path)
    except OSError:
        return None  # the reader says what is wrong with the path


def plan_file(path: str, options: ReadOptions, columns: Columns, partition_size: int) -> FilePlan:
    stamp = planned_stamp(path)
    walked: Optional[Walked] = None
    plan = None  # of a damaged file, read with recover=True
    if stamp is not None and stamp[1] <= partition_size and not options.recover:
        # One partition: the columns are all the plan needs, and they are read
        # from the file's head; the worker reading the file finds any damage.
        info = head_info(path, options, BYTES_AS_CHARACTERS if options.encoding == AUTO else options.encoding)
        if options.encoding == AUTO and not all(c["name_as_stored"].isascii() for c in info["columns"]):
            # The names are the frame's columns: in the page the worker will choose.
            chosen = Database(path, encoding=AUTO, filter=options.filter or None).encoding
            info = head_info(path, options, chosen)
    else:
        stamp = stamp_of(path)  # again before the walk, so that a change during it shows
        db, reader = open_database(path, options, run_bytes=min(partition_size, MAX_RUN_BYTES))
        info = reader.info()
        walked = Walked(stamp, db.encoding)
        plan = db._plan
    runs = info["runs"]
    by_name = {c["name"]: kind_read(c, options.layouts) for c in info["columns"]}
    picked = pick_columns(path, [(c["name"], c["name_as_stored"]) for c in info["columns"]], columns)
    names = picked if picked is not None else list(by_name)
    parts: Tuple[Part, ...] = (None,)
    if plan is not None and walked is not None:
        # Read whole in a partition of its own, by the plan made here.
        parts = (Recovered(plan, walked),)
    elif len(runs) > 1:
        ends = [r[0] for r in runs[1:]] + [0]
        parts = tuple((tuple(r), end, walked) for r, end in zip(runs, ends))
    return FilePlan(path, tuple((n, by_name[n]) for n in names), parts, stamp)


def head_info(path: str, options: ReadOptions, encoding: str) -> Dict[str, Any]:
    """The file's columns and settings, from its head alone (a partition of
    its own: the worker reading the file finds any damage)."""
    page = code_page_table(encoding)
    return _qad.head_info(os.fsencode(path), options.values, page, os.fsencode(options.filter))


def kind_read(column: Dict[str, Any], layouts: Layouts) -> str:
    """A column's kind in the frame: text where its dates or times are laid out."""
    kind = column["kind"]
    return "text" if layouts.of(column["type"]) and kind == column["type"] else kind


def partitions_of(plans: List[FilePlan], partition_size: int) -> List[List[Piece]]:
    """The pieces each partition reads, in order: each run of a large file
    alone, and the small files between them in as few partitions as hold
    them within partition_size bytes and MAX_FILES_PER_PARTITION files,
    evened out, so that no partition is left with the few files over."""
    partitions: List[List[Piece]] = []
    small: List[FilePlan] = []
    for plan in plans:
        if plan.parts == (None,):
            small.append(plan)
            continue
        partitions.extend(even_groups(small, partition_size))
        small = []
        partitions.extend([(plan.path, run)] for run in plan.parts)
    partitions.extend(even_groups(small, partition_size))
    return partitions


def even_groups(plans: List[FilePlan], partition_size: int) -> List[List[Piece]]:
    """Consecutive files cut into groups of about the same bytes, in as few
    groups as keep each within partition_size bytes (a file larger alone)
    and MAX_FILES_PER_PARTITION files: the fewest the bounds allow may cut
    files of one size unevenly (40 alike in 13 groups make one of 4), and
    the largest group is what the last worker waits on."""
    if not plans:
        return []
    total = sum(plan.size for plan in plans)
    count = max(-(-total // partition_size), -(-len(plans) // MAX_FILES_PER_PARTITION))
    while True:  # at len(plans) groups, a file each, the bounds hold
        groups = groups_of(plans, count)
        if count >= len(plans) or all(within_bounds(group, partition_size) for group in groups):
            return [[(plan.path, None) for plan in group] for group in groups]
        count += 1


def groups_of(plans: List[FilePlan], count: int) -> List[List[FilePlan]]:
    """Consecutive files in count groups of about total / count bytes each."""
    share = sum(plan.size for plan in plans) / count
    groups: List[List[FilePlan]] = [[]]
    done = 0
    for plan in plans:
        # A file starts the next group once the groups so far hold their shares.
        if groups[-1] and len(groups) < count and done + plan.size / 2 > share * len(groups):
            groups.append([])
        groups[-1].append(plan)
        done += plan.size
    return groups


def within_bounds(group: List[FilePlan], partition_size: int) -> bool:
    files_fit = len(group) <= MAX_FILES_PER_PARTITION
    return files_fit and (len(group) == 1 or sum(plan.size for plan in group) <= partition_size)


def plan_files(
    paths: List[str], options: ReadOptions, columns: Columns, partition_size: int
) -> List[FilePlan]:
    def plan(path: str) -> FilePlan:
        return plan_file(path, options, columns, partition_size)

    threads = min(PLANNING_THREADS, len(paths) // FILES_PER_PLANNING_THREAD)
    if threads <= 1:
        return [plan(p) for p in paths]
    start = time.perf_counter()
    sampled = [plan(p) for p in paths[:SAMPLED_HEADS]]
    if time.perf_counter() - start <= SLOW_HEAD_SECONDS * len(sampled):
        return sampled + [plan(p) for p in paths[SAMPLED_HEADS:]]
    with ThreadPoolExecutor(threads) as pool:
        return sampled + list(pool.map(plan, paths[SAMPLED_HEADS:]))


def union_kind(kinds: List[str]) -> str:
    """The kind a column found with these kinds in several files takes."""
    found = set(kinds)
    if len(found) == 1:
        return kinds[0]
    if found <= {"integer", "real"}:
        return "real"
    return "text"


def common_kinds(plans: List[FilePlan], union: bool) -> List[Tuple[str, str]]:
    first = plans[0]
    if not union:
        for plan in plans[1:]:
            if plan.kinds != first.kinds:
                raise ValueError(
                    f"qad: {plan.path}: its columns {describe(plan.kinds)} differ from those of "
                    f"{first.path} {describe(first.kinds)}; pass union=True to align them"
                )
        return list(first.kinds)
    order: Dict[str, List[str]] = {}
    for plan in plans:
        for name, kind in plan.kinds:
            order.setdefault(name, []).append(kind)
    return [(name, union_kind(kinds)) for name, kinds in order.items()]


def describe(kinds: Tuple[Tuple[str, str], ...]) -> str:
    return "(" + ", ".join(f"{name}: {kind}" for name, kind in kinds) + ")"


def current_client() -> Any:
    """The distributed client that computes by default, or None."""
    try:
        from distributed import default_client
    except ImportError:
        return None
    try:
        return default_client()
    except ValueError:
        return None


class ClientWarnings:
    """Gives on one client the warnings that the partitions of its reads
    gathered on the workers, with the file named, once a file: each as it
    arrives, and the cut values of a file read in several runs once all of
    its runs are read, added up. Events of other clients are theirs."""

    def __init__(self, client: str) -> None:
        self.client = client
        self.lock = threading.Lock()
        self.left: Dict[Tuple[str, str], int] = {}  # runs still to report, by read and file
        self.cut: Dict[Tuple[str, str], Dict[str, int]] = {}

    def __call__(self, event: Tuple[float, Dict[str, Any]]) -> None:
        _, message = event
        if message["client"] != self.client:
            return
        run_of = message["run_of"]
        with self.lock:
            done = self.added(message) if run_of is not None else {}
        for fields in message["said"]:
            said = Said(*fields)
            if run_of is None or said.column is None:
                said.give()
        for column, count in done.items():
            cut_values(run_of, column, count).give()

    def added(self, message: Dict[str, Any]) -> Dict[str, int]:
        """Adds up a run's cut values; once the file's runs are all read, its
        totals by column (and it is forgotten, for the next compute)."""
        file = (message["read"], message["run_of"])
        by_column = self.cut.setdefault(file, {})
        for fields in message["said"]:
            said = Said(*fields)
            if said.column is not None:
                by_column[said.column] = by_column.get(said.column, 0) + said.count
        self.left[file] = self.left.get(file, message["runs"]) - 1
        if self.left[file]:
            return {}
        del self.left[file]
        return self.cut.pop(file)


def runs_of_files(partitions: List[List[Piece]]) -> Dict[str, int]:
    """The partitions each file read in runs is read in."""
    return dict(Counter(path for pieces in partitions for path, part in pieces if is_run(part)))


def meta_frame(kinds: List[Tuple[str, str]], source: Optional[str]) -> pd.DataFrame:
    data: Dict[str, Any] = {}
    if source:
        data[source] = pd.Series([], dtype=object)
    for name, kind in kinds:
        data[name] = pd.Series([], dtype=KIND_DTYPES[kind])
    return pd.DataFrame(data)


def read_many(
    paths_or_glob: Paths,
    values: str = "plain",
    columns: Columns = None,
    encoding: str = "cp437",
    source: Union[bool, str] = False,
    union: bool = False,
    partition_size: int = DEFAULT_PARTITION_SIZE,
    recover: bool = False,
    filter: Optional[PathLike] = None,
    like: Optional[PathLike] = None,
    case_sensitive: bool = False,
    date_format: Optional[str] = None,
    time_format: Optional[str] = None,
) -> dd.DataFrame:
    """One Dask DataFrame of the records of many databases.

    ``paths_or_glob`` is a path or a list of them: files, glob patterns
    (``**`` is any depth of folders; letters match in either case unless
    ``case_sensitive=True``; only regular files match) and folders, each
    standing for every database below it (told by content, as ``qad batch``
    tells them). A pattern that matches nothing, or a folder without a
    database, raises FileNotFoundError.

    Files smaller than ``partition_size`` bytes (16 MB) are read together,
    in their order, in as few partitions as hold them in about
    ``partition_size`` bytes and 500 files each, evened out, and a file of more
    is cut into several partitions, each a run of its records read apart (as
    ``qad export --jobs`` reads them); a damaged file read with
    ``recover=True`` is read whole in a partition of its own, as ``qad
    recover`` reads it, by the plan made here (the worker does not plan it
    again). The columns and
    dtypes are those :func:`qad.read_dataframe` gives for the first file; a
    file whose columns (names or kinds) differ raises ValueError, unless
    ``union=True``, which aligns them: every column of any file, missing ones
    null, a column that is integer in one file and real in another real,
    other mixtures text.
    ``source=True`` adds a first column ``source`` holding each row's file
    (or give the column's name). The other options are those of
    :func:`qad.read_dataframe`; files (and ``like``) are opened on the
    workers by the same absolute paths. Planning reads the head of each file
    (its columns), not its records, so a damaged file raises DamagedDatabase
    when its partition is read.
    """
    check_values(values)
    layouts = Layouts(date_format, time_format)
    layouts.check(values)
    if partition_size < 1:
        raise ValueError("qad: partition_size must be at least 1")
    if encoding != AUTO:
        code_page_table(encoding)  # an unknown one is refused here, not on every worker
    paths = read_paths(paths_or_glob, case_sensitive)
    like_path = os.path.abspath(optional_path(like)) if like else ""
    options = ReadOptions(values, encoding, recover, optional_path(filter), like_path, layouts)
    plans = plan_files(paths, options, columns, partition_size)
    kinds = common_kinds(plans, union)
    source_name = ("source" if source is True else source) or None
    if source_name and source_name in {name for name, _ in kinds}:
        raise ValueError(f"qad: the source column {source_name!r} is also a column of the files; pass source=NAME")
    partitions = partitions_of(plans, partition_size)
    client = warnings_to_client()
    # The keys are the read's token: identical reads of unchanged files have
    # the same keys, as Dask's own readers do, and share what the cluster
    # holds of them; a file changed since is another read.
    token = tokenize(options, kinds, source_name, partitions, [plan.stamp for plan in plans], client)
    runs = runs_of_files(partitions)
    read = ReadPart(options, kinds, source_name, Listener(client, token) if client else None, runs)
    return dd.from_map(
        read, partitions, meta=meta_frame(kinds, source_name), label="read-qad", token=token, enforce_metadata=False
    )


def warnings_to_client() -> Optional[str]:
    """The id of the current distributed client, subscribed once to the
    partitions' warnings, which it gives; None without one."""
    client = current_client()
    if client is None:
        return None
    with LISTENING_LOCK:
        if client.id not in LISTENING:
            client.subscribe_topic(WARNINGS_TOPIC, ClientWarnings(client.id))
            LISTENING[client.id] = weakref.finalize(client, LISTENING.pop, client.id, None)
    return client.id


def batch_arguments(settings: Dict[str, Any]) -> Tuple[str, ...]:
    """convert_many's settings as the options of qad batch, which the tool's
    own parser reads on the client and on each worker: the keywords left at
    their defaults are left out, as options not given."""
    arguments = []
    for keyword, option in BATCH_OPTIONS.items():
        value = settings[keyword]
        if keyword == "header":
            value = not value  # given as --no-header
        if value is None or value is False:
            continue
        # A value that begins with "-" stays a value after "=".
        arguments.append(option if value is True else f"{option}={value}")
    return tuple(arguments)


def manifest_frame(rows: List[Dict[str, Any]]) -> pd.DataFrame:
    """The manifest with qad batch's columns, its counts integers (missing
    where a file was not read); attrs["qad"]["exit_code"] is the exit code
    qad batch would give: the first file's, in order, that did not convert
    cleanly, 0 when all did."""
    codes = [row.pop("exit_code") for row in rows]
    manifest = pd.DataFrame(rows, columns=MANIFEST_COLUMNS)
    for name in COUNT_COLUMNS:
        manifest[name] = manifest[name].astype(pd.Int64Dtype())
    ok = _qad.exit_codes["ok"]
    manifest.attrs["qad"] = {"exit_code": next((c for c in codes if c != ok), ok), "exit_codes": codes}
    return manifest


def convert_many(
    paths: Paths,
    outdir: PathLike,
    format: str = "csv",
    values: Optional[str] = None,
    encoding: str = "cp437",
    filter: Optional[PathLike] = None,
    tool: Optional[PathLike] = None,
    case_sensitive: bool = False,
    unmatched: str = "record",
    dialect: Optional[str] = None,
    header: bool = True,
    delimiter: Optional[str] = None,
    null: Optional[str] = None,
    excel: bool = False,
    date_format: Optional[str] = None,
    time_format: Optional[str] = None,
) -> pd.DataFrame:
    """Converts each database into OUTDIR on the workers, as ``qad batch``
    converts them, and returns the manifest as a DataFrame with the columns
    of batch's manifest.csv: source, output (below OUTDIR; None when nothing
    was written), version, fields, records, rows_written (Int64, missing
    where the file was not read), status ("ok", "incomplete", "damaged" or
    "failed") and message (the counts and code page, the damage, or why it
    failed).

    ``paths`` are files, glob patterns and folders, as for :func:`read_many`.
    A pattern that matches nothing, or a folder without a database, is a
    manifest row of its own (status "failed", the pattern as source) and the
    other files convert; ``unmatched="raise"`` raises FileNotFoundError
    instead, before any is converted. A file that fails is its row too.

    Each file is converted in the worker's process by the conversion library
    qad itself is built on, with batch's output safety: an output is complete
    or absent, an input is never written, and damage is reported, never
    silent. Outputs are named as batch names them, in the inputs' shape, and
    names that would differ only in case get _2, _3, .... ``format`` is any
    the tool writes (:data:`FORMATS`); ``values`` is the format's default
    when None. The other settings are those of ``qad batch``, checked by its
    own parser (a ValueError in its words for one it refuses, also one that
    does nothing for the format): ``header=False`` (--no-header),
    ``delimiter`` (one character or "tab"), ``null`` (the text of an empty
    number, money, date or time), ``excel``, ``dialect`` (format="sql"),
    ``date_format`` and ``time_format`` (with plain values). ``tool`` is
    deprecated and does nothing: no qad tool is run.
    """
    if tool is not None:
        warnings.warn(
            "qad: convert_many's tool= does nothing: files are converted in-process", DeprecationWarning, stacklevel=2
        )
    arguments = batch_arguments(dict(format=format, values=values, encoding=encoding, header=header,
                                     delimiter=delimiter, null=null, excel=excel, dialect=dialect,
                                     date_format=date_format, time_format=time_format))
    _qad.check_convert_options(list(arguments))
    if unmatched not in UNMATCHED:
        raise ValueError(f'qad: unmatched must be "record" or "raise", not {unmatched!r}')
    inputs = expand_inputs(paths, case_sensitive)
    if unmatched == "raise" and inputs.unmatched:
        raise FileNotFoundError(inputs.unmatched[0].error)
    target = os.path.abspath(checked_path(outdir))
    filter_path = os.path.abspath(checked_path(filter)) if filter else ""
    options = ConvertOptions(arguments, filter_path)
    sources = [(os.fsencode(s.path), os.fsencode(s.relative)) for s in inputs.sources]
    planned = _qad.plan_outputs(sources, os.fsencode(target), format)
    convert = dask.delayed(convert_one, pure=False)
    tasks = [convert(p["source"], p["output"], p["relative"], options) for p in planned if p["failed"] is None]
    converted = iter(dask.compute(*tasks))
    plans = iter(planned)
    rows = []
    for entry in inputs.entries:
        if isinstance(entry, Unmatched):
            rows.append(_qad.unmatched_row(os.fsencode(entry.given), os.fsencode(entry.error)))
            continue
        plan = next(plans)
        rows.append(plan["failed"] or next(converted))
    return manifest_frame(rows)


__all__ = ["convert_many", "read_many"]
