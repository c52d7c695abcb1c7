"""Reading and converting many databases on a Dask cluster.

``read_many`` gives one Dask DataFrame over many files (one partition per
file, several for a large one); ``convert_many`` converts each file on the
workers with the ``qad`` tool and returns the manifest. Both take files,
glob patterns (``**`` recursive, case ignored unless case_sensitive=True)
and folders, which stand for the databases below them. Both run on whatever
scheduler is active: a ``distributed.Client`` connected to a cluster, a
``LocalCluster``, or Dask's own threads. The workers need the qad package
(and, for ``convert_many``, the qad tool) and must see the files at the same
paths.

From the shell::

    python3 -m qad.dask convert --scheduler tcp://HOST:8786 INPUTS... -o OUTDIR
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple, Union

import dask
import dask.dataframe as dd
import pandas as pd

from .. import _qad
from .._database import (
    MAX_RUN_BYTES,
    Columns,
    Database,
    PathLike,
    Run,
    check_values,
    checked_path,
    code_page_table,
    optional_path,
)
from .._frame import KIND_DTYPES, column_names, frame
from ._inputs import Paths, Source, Unmatched, expand_inputs, output_names

# The bytes of a file read as one partition: large enough that a partition's
# start-up costs little, small enough that a worker holds a few at once.
DEFAULT_PARTITION_BYTES = 64 << 20
# Files whose heads are read at once while the graph is planned: at most
# PLANNING_THREADS, one for each FILES_PER_PLANNING_THREAD files. A head takes
# a few hundredths of a millisecond from a local disk, less than handing it to
# a thread costs; threads pay off on shared storage, where each file waits on
# the network.
PLANNING_THREADS = 16
FILES_PER_PLANNING_THREAD = 128
# The extension of each output format, as qad batch names its outputs.
EXTENSIONS = {
    "csv": ".csv",
    "tsv": ".tsv",
    "jsonl": ".jsonl",
    "json": ".json",
    "sqlite": ".sqlite",
    "sql": ".sql",
    "markdown": ".md",
    "table": ".txt",
    "xlsx": ".xlsx",
    "html": ".html",
}
COUNTS = re.compile(r"(\d+) rows written, (\d+) records in the file")
EXIT_OK = 0
EXIT_INPUT = 2  # qad's exit code for an input it cannot read
EXIT_INCOMPLETE = 5
MANIFEST_COLUMNS = ["source", "output", "records", "rows", "status", "exit_code", "error"]
COUNT_COLUMNS = ["records", "rows"]
# What convert_many does with a pattern that matches nothing.
UNMATCHED = ("record", "raise")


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
    parts: Tuple[Optional[Run], ...]  # runs of records, or None for the whole file


@dataclass(frozen=True)
class ReadOptions:
    values: str
    encoding: str
    recover: bool
    filter: str
    like: str


def open_database(
    path: str, options: ReadOptions, run: Optional[Run] = None, run_bytes: int = 0
) -> Tuple[Database, "_qad.Reader"]:
    """The database and a reader of its records (or of a run of them)."""
    o = options
    return Database.with_reader(
        path,
        o.values,
        run,
        run_bytes,
        encoding=o.encoding,
        recover=o.recover,
        filter=o.filter or None,
        like=o.like or None,
    )


def file_bytes(path: str) -> Optional[int]:
    try:
        return os.path.getsize(path)
    except OSError:
        return None  # the reader says what is wrong with the path


def plan_file(path: str, options: ReadOptions, columns: Columns, partition_bytes: int) -> FilePlan:
    size = file_bytes(path)
    if size is not None and size <= partition_bytes and not options.recover:
        # One partition: the columns are all the plan needs, and they are read
        # from the file's head; the worker reading the file finds any damage.
        o = options
        info = _qad.head_info(os.fsencode(path), o.values, code_page_table(o.encoding), os.fsencode(o.filter))
    else:
        _, reader = open_database(path, options, run_bytes=min(partition_bytes, MAX_RUN_BYTES))
        info = reader.info()
    runs = info["runs"]
    by_name = {c["name"]: c["kind"] for c in info["columns"]}
    names = column_names(columns) if columns is not None else list(by_name)
    missing = [n for n in names if n not in by_name]
    if missing:
        raise KeyError(f"qad: {path}: no column {missing[0]!r}; the columns are {list(by_name)}")
    parts: Tuple[Optional[Run], ...] = tuple(tuple(r) for r in runs) if len(runs) > 1 else (None,)
    return FilePlan(path, tuple((n, by_name[n]) for n in names), parts)


def plan_files(
    paths: List[str], options: ReadOptions, columns: Columns, partition_bytes: int
) -> List[FilePlan]:
    def plan(path: str) -> FilePlan:
        return plan_file(path, options, columns, partition_bytes)

    threads = min(PLANNING_THREADS, len(paths) // FILES_PER_PLANNING_THREAD)
    if threads <= 1:
        return [plan(p) for p in paths]
    with ThreadPoolExecutor(threads) as pool:
        return list(pool.map(plan, paths))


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


def empty_column(kind: str, rows: int) -> Any:
    """A column of rows missing values of a kind."""
    return pd.array([None] * rows, dtype=KIND_DTYPES[kind])


def conform(df: pd.DataFrame, path: str, kinds: List[Tuple[str, str]]) -> pd.DataFrame:
    """The partition with the columns and dtypes of the Dask DataFrame's meta."""
    found = {c["name"]: c["kind"] for c in df.attrs["qad"]["columns"]}
    if list(df.columns) == [name for name, _ in kinds] and all(found[n] == k for n, k in kinds):
        return df
    out: Dict[str, Any] = {}
    for name, kind in kinds:
        if name not in df.columns:
            out[name] = empty_column(kind, len(df))
            continue
        have = found[name]
        column = df[name]
        if have == kind:
            out[name] = column.array
        elif kind == "real" and have == "integer":
            out[name] = column.astype("float64").to_numpy()
        elif kind == "text":
            out[name] = column.astype(object).where(column.notna(), None).to_numpy()
        else:
            raise ValueError(
                f"qad: {path}: column {name!r} reads as {have} where the first file's is {kind} "
                "(a value a double does not keep stays text); read with values=\"shown\" "
                "or union=True"
            )
    result = pd.DataFrame(out, columns=[n for n, _ in kinds])
    result.attrs = df.attrs
    return result


class ReadPart:
    """Reads one partition: a whole file or one run of its records."""

    def __init__(self, options: ReadOptions, kinds: List[Tuple[str, str]], source: Optional[str]) -> None:
        self.options = options
        self.kinds = kinds
        self.source = source

    def __call__(self, part: Tuple[str, Optional[Run]]) -> pd.DataFrame:
        path, run = part
        o = self.options
        db, reader = open_database(path, o, run)
        known = {c.name for c in db.columns}
        keep = [name for name, _ in self.kinds if name in known]
        arrays = reader.read_columns(2**63 - 1)
        db.check_complete(reader.shortfall)
        df = conform(frame(db, arrays, o.values, keep), path, self.kinds)
        if self.source:
            df.insert(0, self.source, pd.Series([path] * len(df), dtype=object, index=df.index))
        return df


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
    partition_bytes: int = DEFAULT_PARTITION_BYTES,
    recover: bool = False,
    filter: Optional[PathLike] = None,
    like: Optional[PathLike] = None,
    case_sensitive: bool = False,
) -> dd.DataFrame:
    """One Dask DataFrame of the records of many databases.

    ``paths_or_glob`` is a path or a list of them: files, glob patterns
    (``**`` is any depth of folders; letters match in either case unless
    ``case_sensitive=True``; only regular files match) and folders, each
    standing for every database below it (told by content, as ``qad batch``
    tells them). A pattern that matches nothing, or a folder without a
    database, raises FileNotFoundError.

    Each file is one partition, and a file of more than ``partition_bytes``
    is cut into several, each a run of its records read apart (as ``qad
    export --jobs`` reads them); a damaged file read with ``recover=True``
    is one partition, read as ``qad recover`` reads it. The columns and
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
    if partition_bytes < 1:
        raise ValueError("qad: partition_bytes must be at least 1")
    paths = read_paths(paths_or_glob, case_sensitive)
    like_path = os.path.abspath(optional_path(like)) if like else ""
    options = ReadOptions(values, encoding, recover, optional_path(filter), like_path)
    plans = plan_files(paths, options, columns, partition_bytes)
    kinds = common_kinds(plans, union)
    source_name = ("source" if source is True else source) or None
    if source_name and source_name in {name for name, _ in kinds}:
        raise ValueError(f"qad: the source column {source_name!r} is also a column of the files; pass source=NAME")
    parts = [(plan.path, run) for plan in plans for run in plan.parts]
    return dd.from_map(
        ReadPart(options, kinds, source_name),
        parts,
        meta=meta_frame(kinds, source_name),
        label="read-qad",
        enforce_metadata=False,
    )


def tool_of_this_build() -> Optional[str]:
    """The qad tool built or installed with the package, when it is there."""
    from .. import _tool

    if not _tool.TOOL:
        return None
    package = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.normpath(os.path.join(package, _tool.TOOL))
    return path if os.access(path, os.X_OK) else None


def find_tool(tool: Optional[PathLike]) -> str:
    """tool=, else $QAD_TOOL, else the tool of the package's own build, else qad on PATH."""
    found = (
        checked_path(tool) if tool else os.environ.get("QAD_TOOL") or tool_of_this_build() or shutil.which("qad")
    )
    if not found:
        raise FileNotFoundError("qad: the qad tool is not found: put it on PATH, set QAD_TOOL or pass tool=")
    return found


def manifest_row(
    source: str, output: Optional[str], counts: Tuple[Optional[int], Optional[int]], exit_code: int, error: str
) -> Dict[str, Any]:
    status = "ok" if exit_code == EXIT_OK else "incomplete" if exit_code == EXIT_INCOMPLETE else "failed"
    records, rows = counts
    return {
        "source": source,
        "output": output,
        "records": records,
        "rows": rows,
        "status": status,
        "exit_code": exit_code,
        "error": "" if status == "ok" else error,
    }


def convert_one(tool: str, source: str, output: str, arguments: List[str]) -> Dict[str, Any]:
    """Runs qad export for one file and says what came of it: the tool writes
    the output under a temporary name and renames it when it is complete."""
    os.makedirs(os.path.dirname(output), exist_ok=True)
    done = subprocess.run(
        [tool, "export", "-v", "-o", output, *arguments, "--", source],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        errors="replace",
    )
    found = COUNTS.search(done.stderr)
    counts = (int(found.group(2)), int(found.group(1))) if found else (None, None)
    error = (done.stderr.strip().splitlines() or [""])[-1]
    written = output if os.path.exists(output) else None
    return manifest_row(source, written, counts, done.returncode, error)


def unmatched_row(unmatched: Unmatched) -> Dict[str, Any]:
    return manifest_row(unmatched.given, None, (None, None), EXIT_INPUT, unmatched.error)


def manifest_frame(rows: List[Dict[str, Any]]) -> pd.DataFrame:
    """The manifest, its counts integers (missing where a file failed)."""
    manifest = pd.DataFrame(rows, columns=MANIFEST_COLUMNS)
    for name in COUNT_COLUMNS:
        manifest[name] = manifest[name].astype(pd.Int64Dtype())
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
) -> pd.DataFrame:
    """Converts each database into OUTDIR on the workers and returns the
    manifest: source, output (None when none was written), records in the
    file, rows written (both Int64, missing when the file failed), status
    ("ok", "incomplete" or "failed"), the tool's exit code and its error line.

    ``paths`` are files, glob patterns and folders, as for :func:`read_many`.
    A pattern that matches nothing, or a folder without a database, is a
    manifest row of its own (status "failed", exit code 2, the pattern as
    source) and the other files convert; ``unmatched="raise"`` raises
    FileNotFoundError instead, before any is converted.

    Each file is converted by ``qad export`` on a worker, with the output
    safety of ``qad batch``: an output is complete or absent, an input is
    never written, and damage is reported, never silent. Outputs are named as
    ``qad batch`` names them, in the inputs' shape: a file named goes to
    OUTDIR/NAME.EXT, a database below a folder, or matched by a pattern below
    the pattern's folders before its first wildcard, to the same place below
    OUTDIR, and names that would differ only in case get _2, _3, ....
    ``values`` is the tool's default for the format when None. ``tool`` is
    the qad executable (default: $QAD_TOOL, else the one built or installed
    with this package, else qad on PATH), at the same path on every worker.
    """
    if format not in EXTENSIONS:
        raise ValueError(f"qad: unknown format {format!r}: use one of {', '.join(EXTENSIONS)}")
    if values is not None:
        check_values(values)
    if unmatched not in UNMATCHED:
        raise ValueError(f'qad: unmatched must be "record" or "raise", not {unmatched!r}')
    inputs = expand_inputs(paths, case_sensitive)
    if unmatched == "raise" and inputs.unmatched:
        raise FileNotFoundError(inputs.unmatched[0].error)
    target = os.path.abspath(checked_path(outdir))
    sources = inputs.sources
    outputs = output_names(sources, target, EXTENSIONS[format])
    arguments = ["-f", format, "--encoding", encoding, "--jobs", "1"]
    if values is not None:
        arguments += ["--values", values]
    if filter:
        arguments += ["--filter", os.path.abspath(checked_path(filter))]
    executable = find_tool(tool) if sources else ""
    convert = dask.delayed(convert_one, pure=False)
    tasks = [convert(executable, s.path, o, arguments) for s, o in zip(sources, outputs)]
    converted = iter(dask.compute(*tasks))
    rows = [next(converted) if isinstance(e, Source) else unmatched_row(e) for e in inputs.entries]
    return manifest_frame(rows)


__all__ = ["convert_many", "read_many"]
