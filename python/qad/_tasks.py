"""What the tasks of qad.dask do on the workers: read a partition, convert
a file. Apart from qad.dask, which imports dask.dataframe to build the
graphs: a worker runs these with the qad package alone (and the pandas and
numpy a worker has already), so that its first task does not wait for an
import it does not use."""

from __future__ import annotations

import os
from dataclasses import astuple, dataclass
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy as np
import pandas as pd

from . import _qad
from ._database import Database, Layouts, Run
from ._errors import QadError
from ._frame import ALL_ROWS, KIND_DTYPES, Shaping, column_series, frame, metadata
from ._warnings import Said, gathering

# The scheduler's events by which the partitions of read_many, on the
# workers, hand their warnings to the client that made it. One topic for
# every read and client, each event naming the client and the read, so that a
# client holds one subscription however many reads it makes, and the
# scheduler one log of them, not one for each read.
WARNINGS_TOPIC = "qad-warnings"


# A file as it is on disk: inode, size, and the times of its last change of
# contents and of any change (which no one can set back), in nanoseconds.
Stamp = Tuple[int, int, int, int]


def stamp_of(path: str) -> Stamp:
    st = os.stat(path)
    return (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


@dataclass(frozen=True)
class Walked:
    """What planning found walking a file whole, a large one to cut it into
    runs (its chain sound, no damage found) or a damaged one to plan its
    recovery, for the partitions that read it without walking it again: the
    file as it was, and the code page its texts read in."""

    stamp: Stamp
    encoding: str

    def check_unchanged(self, path: str) -> None:
        """Raises QadError when the file is no longer the one walked: its
        runs, or its recovery, were planned by blocks that may have moved."""
        if stamp_of(path) != self.stamp:
            raise QadError(
                f"{path}: changed since read_many planned its reading (its size or times differ), "
                "so its records may not be where they were planned: call read_many again"
            )


# A run of records, where they end (where the next run starts, 0 for the
# last run: the end of the file; a run read alone reads no further, as it
# would not among the file's runs), and the file as planning walked it.
BoundedRun = Tuple[Run, int, Walked]


@dataclass(frozen=True)
class Recovered:
    """What planning found in a damaged file read with recover=True: its
    recovery plan (the record blocks found, the structure they are read by),
    which the worker reads it by rather than scan and plan it again, and the
    file as planned."""

    plan: Any  # a _qad.RecoveryPlan, which pickles
    walked: Walked


# A piece of a partition: a file, and a run of its records, its recovery,
# or None for all of a whole file.
Part = Union[None, BoundedRun, Recovered]
Piece = Tuple[str, Part]


def is_run(part: Part) -> bool:
    return isinstance(part, tuple)


def planned_file(part: Part) -> Optional[Walked]:
    """The file as planning found it, for a part planned by reading it whole."""
    if isinstance(part, Recovered):
        return part.walked
    return part[2] if part is not None else None


@dataclass(frozen=True)
class ReadOptions:
    values: str
    encoding: str
    recover: bool
    filter: str
    like: str
    layouts: Layouts = Layouts()


def open_database(
    path: str, options: ReadOptions, part: Part = None, run_bytes: int = 0
) -> Tuple[Database, "_qad.Reader"]:
    """The database and a reader of its records, of a run of them, or of
    those its recovery plan found: a run is read from the file's head and
    its own records, the chain having been walked when it was planned."""
    o = options
    run, run_end, encoding = None, 0, o.encoding
    if is_run(part):
        run, run_end, walked = part
        encoding = walked.encoding
    elif isinstance(part, Recovered):
        encoding = part.walked.encoding
    return Database.with_reader(
        path,
        o.values,
        run,
        run_bytes,
        run_end,
        encoding=encoding,
        recover=o.recover,
        filter=o.filter or None,
        like=o.like or None,
        head_only=is_run(part),
        plan=part.plan if isinstance(part, Recovered) else None,
    )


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


def current_worker() -> Any:
    """The Dask worker this task runs on, or None (Dask's threads, no cluster)."""
    try:
        from distributed import get_worker
    except ImportError:
        return None
    try:
        return get_worker()
    except ValueError:
        return None


@dataclass(frozen=True)
class Listener:
    """Where a partition's warnings go: the distributed client that made the
    read (by its id), and the read (by its token), so that the cut values of
    a file read in several runs add up within one read."""

    client: str
    read: str


class ReadPart:
    """Reads one partition: whole files, or one run of a file's records.
    With a listener, its warnings go to that client by the scheduler's
    events when it is read on a worker."""

    def __init__(
        self,
        options: ReadOptions,
        kinds: List[Tuple[str, str]],
        source: Optional[str],
        listener: Optional[Listener] = None,
        runs: Optional[Dict[str, int]] = None,
    ) -> None:
        self.options = options
        self.kinds = kinds
        self.source = source
        self.listener = listener
        self.runs = runs or {}  # the partitions of each file read in runs

    def __call__(self, pieces: List[Piece]) -> pd.DataFrame:
        with gathering() as said:
            df = self.read_pieces(pieces)
        self.hand_over(pieces, said)
        return df

    def hand_over(self, pieces: List[Piece], said: List[Said]) -> None:
        """The warnings to the client; given here when this is the client
        (or nobody listens). A run reports even without one, so that the
        client knows when the file's runs are all read."""
        worker = current_worker() if self.listener else None
        if worker is None or self.listener is None:
            for each in said:
                each.give()
            return
        path, part = pieces[0]
        run_of = path if is_run(part) else None
        if said or run_of:
            message = {"client": self.listener.client, "read": self.listener.read, "run_of": run_of,
                       "runs": self.runs.get(path, 0), "said": [astuple(each) for each in said]}
            worker.log_event(WARNINGS_TOPIC, message)

    def read_pieces(self, pieces: List[Piece]) -> pd.DataFrame:
        if len(pieces) == 1:
            return self.read(*pieces[0])
        read = [self.read_arrays(path, part) for path, part in pieces]
        if self.options.layouts == Layouts() and all(self.fits(db, arrays) for _, db, arrays in read):
            return self.joined(read)
        frames = [self.conformed(path, db, arrays) for path, db, arrays in read]
        df = pd.concat(frames, ignore_index=True, copy=False)
        df.attrs = frames[0].attrs
        return df

    def read_arrays(self, path: str, part: Part) -> Tuple[str, Database, List[Any]]:
        """The column arrays of a file (or a run of it), its damage and cut values said."""
        walked = planned_file(part)
        if walked is not None:
            walked.check_unchanged(path)
        db, reader = open_database(path, self.options, part)
        wanted = {name for name, _ in self.kinds}
        read = [i for i, c in enumerate(db.columns) if c.name in wanted]
        arrays = reader.read_columns(ALL_ROWS, read or None)
        if walked is not None:
            walked.check_unchanged(path)  # it may have changed as it was read
        db.warn_of_cut_values({c.name: a[4] for c, a in zip(db.columns, arrays) if c.name in wanted})
        db.check_complete(reader.shortfall)
        return path, db, arrays

    def fits(self, db: Database, arrays: List[Any]) -> bool:
        """Each column is there with the kind of the meta: the arrays join as they are."""
        found = {c.name: a[0] for c, a in zip(db.columns, arrays) if a is not None}
        return all(found.get(name) == kind for name, kind in self.kinds)

    def joined(self, read: List[Tuple[str, Database, List[Any]]]) -> pd.DataFrame:
        """One frame of the arrays of many small files, joined column by
        column: one DataFrame made, not one a file."""
        by_file = [{c.name: a for c, a in zip(db.columns, arrays) if a is not None} for _, db, arrays in read]
        data: Dict[str, Any] = {}
        if self.source:
            rows = [len(next(iter(columns.values()))[1]) if columns else 0 for columns in by_file]
            data[self.source] = np.repeat(np.array([path for path, _, _ in read], dtype=object), rows)
        for name, kind in self.kinds:
            values = np.concatenate([columns[name][1] for columns in by_file])
            missing = np.concatenate([columns[name][2] for columns in by_file]) if kind == "integer" else None
            data[name] = column_series(kind, values, missing)
        df = pd.DataFrame(data, copy=False)
        _, db, arrays = read[0]
        kinds = {c.name: a[0] for c, a in zip(db.columns, arrays) if a is not None}
        counts = {"unreadable": {c.name: a[3] for c, a in zip(db.columns, arrays) if a is not None}, "at_limit": {}}
        df.attrs["qad"] = metadata(db, self.options.values, kinds, counts)
        return df

    def conformed(self, path: str, db: Database, arrays: List[Any]) -> pd.DataFrame:
        o = self.options
        known = {c.name for c in db.columns}
        keep = [name for name, _ in self.kinds if name in known]
        df = conform(frame(db, arrays, Shaping.of(db, o.values, keep, o.layouts)), path, self.kinds)
        if self.source:
            df.insert(0, self.source, pd.Series([path] * len(df), dtype=object, index=df.index))
        return df

    def read(self, path: str, part: Part) -> pd.DataFrame:
        return self.conformed(*self.read_arrays(path, part))


@dataclass(frozen=True)
class ConvertOptions:
    arguments: Tuple[str, ...]  # qad batch's options, as its command line gives them
    filter: str


def convert_one(source: str, output: str, relative: str, options: ConvertOptions) -> Dict[str, Any]:
    """Converts one file on a worker, in-process through the conversion
    library, and gives its manifest row with the exit code qad gives it."""
    return _qad.convert_file(
        os.fsencode(source), os.fsencode(output), os.fsencode(relative), list(options.arguments),
        os.fsencode(options.filter),
    )

