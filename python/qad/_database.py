"""Databases opened for reading: their columns, settings and rows."""

from __future__ import annotations

import numbers
import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from . import _qad
from ._errors import DamagedDatabase, QadError
from ._source import OpenedSource, Source, checked_path
from ._warnings import SECOND_TEXT_LIMIT, cut_values, damage, give

if TYPE_CHECKING:
    import pandas

PathLike = Union[str, "os.PathLike[str]"]
# The columns to keep: names or 0-based positions, or one of them; None for all.
Columns = Union[str, int, Sequence[Union[str, int]], None]
# Records to pass over: the first N, the positions (from 0) listed, or those
# a callable is true of.
SkipRows = Union[int, Sequence[int], Callable[[int], bool], None]
# A run of records: the file offset of its first record block, the position
# of its first record in the file and its number of records.
Run = Tuple[int, int, int]

VALUES = ("plain", "shown")
# encoding="auto": the code page chosen from the texts, as qad export --encoding auto chooses it.
AUTO = "auto"
BYTE_VALUES = 256
# Each byte its own character: the stored bytes of a text, back by encoding it.
BYTES_AS_CHARACTERS = "latin1"
SECOND_TEXT = "text2"
# Rows read at once while the interpreter's lock is released: large enough
# that taking the lock back costs nothing, small enough to stay a few MB.
ROWS_PER_BATCH = 4096
# read_dataframe without chunksize reads everything in one go.
ALL_ROWS = 2**63 - 1
# A file smaller than this is read on one thread: starting more costs more
# than it saves.
MIN_BYTES_PER_JOB = 1 << 20
# Threads reading one file by default: past this, the single thread that
# makes the Python objects is what the read waits for.
DEFAULT_JOBS = 8
# Block offsets are 32-bit: no run is longer.
MAX_RUN_BYTES = 2**32 - 1


@dataclass(frozen=True)
class Column:
    """One field of a database.

    ``name`` is the column's name in a DataFrame: the stored name made unique
    and safe by the rule of ``qad export`` (JSON keys, SQL columns).
    ``name_as_stored`` is the name as the file holds it, ``type`` the field
    type as ``qad info`` names it (text, text2, number, money, date, time),
    ``align`` left, right or center.
    """

    name: str
    name_as_stored: str
    type: str
    align: str


def optional_path(path: Optional[PathLike]) -> str:
    """A path given or not (empty), as checked_path."""
    return checked_path(path) if path else ""


def code_page_table(encoding: str) -> str:
    """The characters of the 256 byte values in a single-byte code page."""
    try:
        table = bytes(range(BYTE_VALUES)).decode(encoding, errors="replace")
    except LookupError:
        raise ValueError(
            f"qad: unknown encoding {encoding!r}: use cp437, cp850, cp1252, latin1 "
            "or another single-byte code page Python knows"
        ) from None
    if len(table) != BYTE_VALUES:
        raise ValueError(f"qad: encoding {encoding!r} is not a single-byte code page")
    return table


def check_values(values: str) -> None:
    if values not in VALUES:
        raise ValueError(f'qad: values must be "plain" or "shown", not {values!r}')


def check_frame_options(values: str, chunksize: Optional[int], jobs: Optional[int]) -> None:
    check_values(values)
    if chunksize is not None and chunksize < 1:
        raise ValueError("qad: chunksize must be at least 1")
    if jobs is not None and jobs < 1:
        raise ValueError("qad: jobs must be at least 1")


@dataclass(frozen=True)
class Layouts:
    """strftime layouts of plain dates and times; None keeps them typed."""

    date_format: Optional[str] = None
    time_format: Optional[str] = None

    def check(self, values: str) -> None:
        if (self.date_format or self.time_format) and values != "plain":
            raise ValueError('qad: date_format and time_format lay out plain values: pass values="plain"')

    def of(self, type_name: str) -> Optional[str]:
        return {"date": self.date_format, "time": self.time_format}.get(type_name)


@dataclass(frozen=True)
class RowWindow:
    """The records a frame holds, as pandas' nrows and skiprows pick them."""

    nrows: Optional[int] = None
    skiprows: SkipRows = None

    def check(self) -> None:
        if self.nrows is not None and (not is_count(self.nrows) or self.nrows < 0):
            raise ValueError(f"qad: nrows must be a count of rows (0 or more), not {self.nrows!r}")
        if is_count(self.skiprows) and self.skiprows < 0:  # type: ignore[operator]
            raise ValueError(f"qad: skiprows must be 0 or more, not {self.skiprows!r}")
        if self.skiprows is not None and not (is_count(self.skiprows) or callable(self.skiprows)):
            if not all(is_count(i) for i in self.skiprows):  # type: ignore[union-attr]
                raise ValueError("qad: skiprows must be a count, positions of records (from 0) or a callable")

    @property
    def whole(self) -> bool:
        return self.nrows is None and not self.skiprows

    @property
    def first_skipped(self) -> int:
        """Records passed over before the first one read."""
        return int(self.skiprows) if is_count(self.skiprows) else 0  # type: ignore[arg-type]

    @property
    def picks(self) -> bool:
        """Records are passed over by position or by a callable, not only at the start."""
        return self.skiprows is not None and not is_count(self.skiprows)

    @property
    def skipped(self) -> frozenset:
        if not self.picks or callable(self.skiprows):
            return frozenset()
        return frozenset(int(i) for i in self.skiprows)  # type: ignore[union-attr]

    def kept(self, first: int, rows: int) -> Any:
        """Which of rows records from first on are kept: a boolean array."""
        import numpy as np

        positions = np.arange(first, first + rows)
        if callable(self.skiprows):
            return np.fromiter((not self.skiprows(int(i)) for i in positions), bool, rows)
        return ~np.isin(positions, np.fromiter(self.skipped, np.int64))


def is_count(value: Any) -> bool:
    """An integer (numpy's too), not a bool."""
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def run_bytes_for(file_size: int, chunksize: Optional[int], jobs: Optional[int]) -> int:
    """The bytes of each run a frame of the whole file is read in, on a thread
    each (0: one run). Chunks are read in one run."""
    if chunksize is not None:
        return 0
    jobs = min(jobs or min(_qad.usable_cpus(), DEFAULT_JOBS), file_size // MIN_BYTES_PER_JOB)
    return min(-(-file_size // jobs), MAX_RUN_BYTES) if jobs > 1 else 0


def cut_phrase(cut: Tuple[int, int, int, int, int, int], names: List[str]) -> str:
    """A record cut short, by the end of the file or by damage, and its fields read
    empty, as qad says it."""
    number, offset, first, fields, by, intact_end = cut
    return _qad.cut_record_text(number, offset, first, fields, names, by, intact_end)


def recovery_warning(path: str, damage_summary: str, recovery: Dict[str, Any], cut: List[str]) -> str:
    """What was wrong with a damaged file (the sentence every front end says of
    it) and where its records came from, as qad recover says it."""
    chain, scan = recovery["from_chain"], recovery["from_scan"]
    return "; ".join(
        [
            f"{path}: {damage_summary}",
            f"recovered {chain + scan} record blocks, {chain} from the chain and {scan} found by the scan",
            f"structure from {recovery['structure_from']}",
            *cut,
        ]
    )


class Database:
    """A database file opened for reading; see :func:`qad.open`.

    Each call of :meth:`rows` or :meth:`read_dataframe` reads the file again
    from its first record, so a Database can be read several times, and
    several Databases can be read on several threads at once (the filter
    reads without holding the interpreter's lock).
    """

    # Readers probe the file's head alone (see with_reader).
    _head_only = False

    def __init__(
        self,
        path: Source,
        *,
        encoding: str = "cp437",
        recover: bool = False,
        filter: Optional[PathLike] = None,
        like: Optional[PathLike] = None,
    ) -> None:
        self._open(path, encoding, recover, filter, like, "shown", None, 0)

    @classmethod
    def with_reader(
        cls,
        path: Source,
        values: str,
        run: Optional[Run] = None,
        run_bytes: int = 0,
        run_end: int = 0,
        *,
        encoding: str = "cp437",
        recover: bool = False,
        filter: Optional[PathLike] = None,
        like: Optional[PathLike] = None,
        head_only: bool = False,
        plan: Optional["_qad.RecoveryPlan"] = None,
    ) -> Tuple["Database", "_qad.Reader"]:
        """The database and a reader of its records (see :meth:`reader`) from
        one look at the file: a reader walks the whole file as it is made, so
        the file is read once less than by opening it and then reading.
        run_end is where the run's records end (where the next run starts):
        the run reads no further, as it would not among the file's runs.
        head_only reads the file's head alone, not its whole chain: for a run
        of a file already walked whole and found sound (len() is then 0).
        plan is the recovery plan a reader of this damaged file made, with
        recover: the file is read by it, neither scanned nor planned again."""
        check_values(values)
        db = cls.__new__(cls)
        db._head_only = head_only
        reader = db._open(path, encoding, recover, filter, like, values, run, run_bytes, run_end, plan)
        return db, reader

    def _open(
        self,
        path: Source,
        encoding: str,
        recover: bool,
        filter: Optional[PathLike],
        like: Optional[PathLike],
        values: str,
        run: Optional[Run],
        run_bytes: int,
        run_end: int = 0,
        plan: Optional["_qad.RecoveryPlan"] = None,
    ) -> "_qad.Reader":
        self._closed = True  # until it is open
        self._encoding_asked = encoding
        self._encoding = BYTES_AS_CHARACTERS if encoding == AUTO else encoding
        self._code_page = code_page_table(self._encoding)
        if like and not recover:
            raise ValueError("qad: like= is the copy a damaged file is recovered by: pass recover=True too")
        self._recover = recover
        self._like = optional_path(like)
        self._filter = optional_path(filter)
        self._plan: Optional["_qad.RecoveryPlan"] = plan
        self._source = OpenedSource.of(path)
        self._path = self._source.name
        self._closed = False
        first = self.reader(values, run, run_bytes, run_end)
        # A damaged file is planned once: every later reader reads by this plan.
        self._plan = first.recovery_plan
        if encoding == AUTO:
            self._encoding = first.chosen_encoding()
            self._code_page = code_page_table(self._encoding)
            first = self.reader(values, run, run_bytes, run_end)
        info = first.info()
        self._version: int = info["version"]
        self._records: int = info["records"]
        self._file_size: int = info["file_size"]
        self._settings: Dict[str, Any] = info["settings"]
        self._columns = [
            Column(c["name"], c["name_as_stored"], c["type"], c["align"]) for c in info["columns"]
        ]
        self._damage: List[Dict[str, Any]] = info["damage"]
        self._recovery: Optional[Dict[str, Any]] = info["recovery"]
        if self._recovery:
            self._recovery["structure_from"] = self._source.named(self._recovery["structure_from"])
        stored = [c.name_as_stored for c in self._columns]
        self._cut = [cut_phrase(c, stored) for c in info["cut"]]
        if self._recovery:  # only with recover=True: the reader refuses a damaged file otherwise
            message = recovery_warning(self._path, info["damage_summary"], self._recovery, self._cut)
            give(damage(self._path, message), stacklevel=4)
        return first

    def __enter__(self) -> "Database":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __len__(self) -> int:
        """The number of records the file holds."""
        return self._records

    def __repr__(self) -> str:
        if not hasattr(self, "_records"):  # not opened
            return f"<qad.Database {self._path!r}>"
        return f"<qad.Database {self._path!r} version {self._version}, {self._records} records>"

    def close(self) -> None:
        """Ends the use of the database; reading it afterwards is an error.
        The copy of a database given as bytes or a stream is let go."""
        self._closed = True
        if hasattr(self, "_source"):
            self._source.close()

    @property
    def path(self) -> str:
        """The path given, or ``<bytes>``, or a stream's name (``<stream>`` when it has none)."""
        return self._path

    @property
    def encoding(self) -> str:
        """The code page the texts are read in: the one given, or the one auto chose."""
        return self._encoding

    @property
    def encoding_asked(self) -> str:
        """The encoding given: a code page, or "auto"."""
        return self._encoding_asked

    @property
    def version(self) -> int:
        """The layout version of the file: 3 or 4."""
        return self._version

    @property
    def settings(self) -> Dict[str, Any]:
        """The display settings stored in the file (date and time styles, decimal
        style, money decimals, currency symbol, its position and spacing)."""
        return dict(self._settings)

    @property
    def columns(self) -> List[Column]:
        return list(self._columns)

    @property
    def damage(self) -> List[Dict[str, Any]]:
        """What the layout of a file opened with recover=True shows of damage:
        each finding's kind, file offset, count and a phrase; empty for a whole file."""
        return [dict(d) for d in self._damage]

    @property
    def recovery(self) -> Optional[Dict[str, Any]]:
        """For a damaged file opened with recover=True, where its records and
        structure came from, as ``qad recover`` reports it: ``from_chain`` and
        ``from_scan`` (record blocks the block chain reaches, and those the
        scan of the rest of the file found) and ``structure_from`` (the
        file's own blocks, the copy given as ``like``, or fields made from the
        record blocks). None for a whole file."""
        return dict(self._recovery) if self._recovery else None

    def rows(
        self, values: str = "plain", nrows: Optional[int] = None, skiprows: SkipRows = None
    ) -> Iterator[Tuple[Any, ...]]:
        """Yields each record as a tuple, in file order.

        With ``values="plain"`` (the default) numbers and money come as int or
        float (as str when a double would not keep their digits), dates as
        datetime.date, times as datetime.time, texts as str, and an empty
        number, money, date or time as None, never ""; a value that
        does not read as its type stays str. With ``values="shown"`` every value is the str the file
        shows, laid out by its own display settings. ``nrows`` and
        ``skiprows`` are those of :func:`qad.read_dataframe`.

        Raises DamagedDatabase after the last row when the rows read differ
        from the records the file holds (a DamageWarning with recover=True).
        """
        check_values(values)
        window = RowWindow(nrows, skiprows)
        window.check()
        reader = self.reader(values)
        position = reader.skip(window.first_skipped) if window.first_skipped else 0
        left = ALL_ROWS if nrows is None else nrows
        second_texts = [i for i, c in enumerate(self._columns) if c.type == SECOND_TEXT]
        at_limit = [0] * len(self._columns)
        while left > 0 and not reader.done:
            rows = reader.read_rows(ROWS_PER_BATCH if window.picks else min(ROWS_PER_BATCH, left))
            if window.picks:
                kept = window.kept(position, len(rows))
                position += len(rows)
                rows = [row for row, keep in zip(rows, kept) if keep][:left]
            left -= len(rows)
            for i in second_texts:
                at_limit[i] += sum(1 for row in rows if isinstance(row[i], str) and len(row[i]) >= SECOND_TEXT_LIMIT)
            yield from rows
        self.warn_of_cut_values(dict(zip((c.name for c in self._columns), at_limit)), stacklevel=3)
        if reader.done:
            self.check_complete(reader.shortfall)

    def read_dataframe(
        self,
        values: str = "plain",
        columns: Columns = None,
        chunksize: Optional[int] = None,
        jobs: Optional[int] = None,
        nrows: Optional[int] = None,
        skiprows: SkipRows = None,
        date_format: Optional[str] = None,
        time_format: Optional[str] = None,
    ) -> Union["pandas.DataFrame", Iterator["pandas.DataFrame"]]:
        """The records as a pandas DataFrame; see :func:`qad.read_dataframe`."""
        window, layouts = RowWindow(nrows, skiprows), Layouts(date_format, time_format)
        check_reading(values, chunksize, jobs, window, layouts)
        run_bytes = run_bytes_for(self._file_size, chunksize, jobs) if window.whole else 0
        reader = self.reader(values, run_bytes=run_bytes)
        return self.frames_from(reader, values, columns, chunksize, window, layouts)

    def frames_from(
        self,
        reader: "_qad.Reader",
        values: str,
        columns: Columns,
        chunksize: Optional[int],
        window: RowWindow = RowWindow(),
        layouts: Layouts = Layouts(),
    ) -> Union["pandas.DataFrame", Iterator["pandas.DataFrame"]]:
        """The frame (or the frames of chunksize rows) of a reader of this
        database, made with the run_bytes of :func:`run_bytes_for` (0 unless
        the window is whole)."""
        from ._frame import Shaping, frame_in_runs, read_frames

        shaping = Shaping.of(self, values, columns, layouts)
        if chunksize is not None:
            return read_frames(self, reader, shaping, chunksize, window)
        runs = reader.info()["runs"]
        # A recovered file reads in one run, as qad recover reads it.
        if len(runs) > 1 and not self._recovery:
            return frame_in_runs(self, reader, runs, shaping)
        return next(read_frames(self, reader, shaping, ALL_ROWS, window))

    def reader(
        self, values: str, run: Optional[Run] = None, run_bytes: int = 0, run_end: int = 0
    ) -> "_qad.Reader":
        """A reader of the file's records (or of one run of them, ending at
        run_end when not 0) in the C++ module."""
        if getattr(self, "_closed", False):
            raise ValueError(f"qad: {self._path}: the database is closed")
        try:
            return _qad.Reader(
                os.fsencode(self._source.path),
                values,
                self._code_page,
                run,
                run_bytes,
                os.fsencode(self._filter),
                self._recover,
                os.fsencode(self._like),
                self._plan,
                run_end,
                self._head_only,
            )
        except OSError as error:
            if isinstance(error.filename, str):
                error.filename = self._source.named(error.filename)
            raise
        except QadError as error:
            error.args = (self._source.named(str(error.args[0])), *error.args[1:])
            raise

    def check_complete(self, shortfall: str) -> None:
        """Raises DamagedDatabase (warns with recover=True) when the rows read
        differ from the records of the block chain (shortfall says how)."""
        if not shortfall:
            return
        message = f"{self._path}: damaged: {shortfall}; records may be missing"
        if self._recover:
            give(damage(self._path, message), stacklevel=3)
            return
        raise DamagedDatabase(message, None, shortfall)

    def warn_of_cut_values(self, at_limit: Dict[str, int], stacklevel: int = 5) -> None:
        """A CutValueWarning for each column with values of the second text
        type that reached its limit, as qad export warns of them."""
        stored = {c.name: c.name_as_stored for c in self._columns}
        for name, count in at_limit.items():
            if count:
                give(cut_values(self._path, stored[name], count), stacklevel)


def check_reading(
    values: str, chunksize: Optional[int], jobs: Optional[int], window: RowWindow, layouts: Layouts
) -> None:
    check_frame_options(values, chunksize, jobs)
    window.check()
    layouts.check(values)


def open(
    path: Source,
    *,
    encoding: str = "cp437",
    recover: bool = False,
    filter: Optional[PathLike] = None,
    like: Optional[PathLike] = None,
) -> Database:
    """Opens a "Q&A Database" file for reading.

    ``path`` is a path (str, bytes as os.fsencode gives them, os.PathLike),
    or the database itself: its bytes (a bytes holding a NUL, which no path
    can, a bytearray or memoryview) or a binary file object, read from where
    it stands; either is copied into an anonymous file in memory, as ``qad
    export -`` copies standard input, and messages name it ``<bytes>`` or
    by the stream's name.

    ``encoding`` is the code page of the stored texts (cp437, cp850, cp1252,
    latin1, or another single-byte code page Python knows); bytes it does not
    define become U+FFFD. ``"auto"`` chooses among cp437, cp850, cp1252,
    cp852, cp1250, cp866 and cp1251 the one the field names and the texts of
    the first 2000 records read most like words in, as ``qad export
    --encoding auto`` does (Database.encoding names the choice). A damaged file (its block chain cut short, ending
    early, passing over record blocks, ...) raises DamagedDatabase with the
    offset and the finding; with ``recover=True`` it is read as ``qad
    recover`` reads it: every record block found, by the chain and by a scan
    of the rest of the file, in file order, by the file's own structure (or
    that of ``like``, a whole database of the same structure, or one made from
    the record blocks), with a DamageWarning saying how many record blocks
    came from where (Database.damage lists the findings, Database.recovery
    the counts). A whole file reads the same with or without recover.
    ``filter`` is the path of libvs_qad.so; by default it is found as qad
    finds it ($QAD_FILTER first).

    Raises FileNotFoundError and other OSErrors, NotADatabase (also when
    recover finds no record), DamagedDatabase (also when ``like`` is damaged
    itself), FilterError.
    """
    return Database(path, encoding=encoding, recover=recover, filter=filter, like=like)
