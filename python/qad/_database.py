"""Databases opened for reading: their columns, settings and rows."""

from __future__ import annotations

import os
import warnings
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from . import _qad
from ._errors import DamagedDatabase, DamageWarning

if TYPE_CHECKING:
    import pandas

PathLike = Union[str, "os.PathLike[str]"]
# The columns to keep: names, or one name; None for all.
Columns = Union[str, Sequence[str], None]
# A run of records: the file offset of its first record block, the position
# of its first record in the file and its number of records.
Run = Tuple[int, int, int]

VALUES = ("plain", "shown")
BYTE_VALUES = 256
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


def checked_path(path: PathLike) -> str:
    """The path as a str (bytes decoded as os.fsdecode does), refused (as
    Python's open() refuses it) when it holds a NUL: the system would read it
    as the path up to the NUL, another file."""
    text = os.fsdecode(path)
    if "\0" in text:
        raise ValueError(f"qad: {text!r}: embedded null byte: a path cannot hold a NUL")
    return text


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


def run_bytes_for(file_size: int, chunksize: Optional[int], jobs: Optional[int]) -> int:
    """The bytes of each run a frame of the whole file is read in, on a thread
    each (0: one run). Chunks are read in one run."""
    if chunksize is not None:
        return 0
    jobs = min(jobs or min(os.cpu_count() or 1, DEFAULT_JOBS), file_size // MIN_BYTES_PER_JOB)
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

    def __init__(
        self,
        path: PathLike,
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
        path: PathLike,
        values: str,
        run: Optional[Run] = None,
        run_bytes: int = 0,
        *,
        encoding: str = "cp437",
        recover: bool = False,
        filter: Optional[PathLike] = None,
        like: Optional[PathLike] = None,
    ) -> Tuple["Database", "_qad.Reader"]:
        """The database and a reader of its records (see :meth:`reader`) from
        one look at the file: a reader walks the whole file as it is made, so
        the file is read once less than by opening it and then reading."""
        check_values(values)
        db = cls.__new__(cls)
        reader = db._open(path, encoding, recover, filter, like, values, run, run_bytes)
        return db, reader

    def _open(
        self,
        path: PathLike,
        encoding: str,
        recover: bool,
        filter: Optional[PathLike],
        like: Optional[PathLike],
        values: str,
        run: Optional[Run],
        run_bytes: int,
    ) -> "_qad.Reader":
        self._path = checked_path(path)
        self._encoding = encoding
        self._code_page = code_page_table(encoding)
        if like and not recover:
            raise ValueError("qad: like= is the copy a damaged file is recovered by: pass recover=True too")
        self._recover = recover
        self._like = optional_path(like)
        self._filter = optional_path(filter)
        self._plan: Optional["_qad.RecoveryPlan"] = None
        first = self.reader(values, run, run_bytes)
        info = first.info()
        # A damaged file is planned once: every later reader reads by this plan.
        self._plan = first.recovery_plan
        self._version: int = info["version"]
        self._records: int = info["records"]
        self._file_size: int = info["file_size"]
        self._settings: Dict[str, Any] = info["settings"]
        self._columns = [
            Column(c["name"], c["name_as_stored"], c["type"], c["align"]) for c in info["columns"]
        ]
        self._damage: List[Dict[str, Any]] = info["damage"]
        self._recovery: Optional[Dict[str, Any]] = info["recovery"]
        self._closed = False
        stored = [c.name_as_stored for c in self._columns]
        self._cut = [cut_phrase(c, stored) for c in info["cut"]]
        if self._recovery:  # only with recover=True: the reader refuses a damaged file otherwise
            message = recovery_warning(self._path, info["damage_summary"], self._recovery, self._cut)
            warnings.warn(message, DamageWarning, stacklevel=4)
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
        """Ends the use of the database; reading it afterwards is an error."""
        self._closed = True

    @property
    def path(self) -> str:
        return self._path

    @property
    def encoding(self) -> str:
        return self._encoding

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

    def rows(self, values: str = "plain") -> Iterator[Tuple[Any, ...]]:
        """Yields each record as a tuple, in file order.

        With ``values="plain"`` (the default) numbers and money come as int or
        float (as str when a double would not keep their digits), dates as
        datetime.date, times as datetime.time, texts as str, and an empty
        number, money, date or time as None, never ""; a value that
        does not read as its type stays str. With ``values="shown"`` every value is the str the file
        shows, laid out by its own display settings.

        Raises DamagedDatabase after the last row when the rows read differ
        from the records the file holds (a DamageWarning with recover=True).
        """
        check_values(values)
        reader = self.reader(values)
        while not reader.done:
            yield from reader.read_rows(ROWS_PER_BATCH)
        self.check_complete(reader.shortfall)

    def read_dataframe(
        self,
        values: str = "plain",
        columns: Columns = None,
        chunksize: Optional[int] = None,
        jobs: Optional[int] = None,
    ) -> Union["pandas.DataFrame", Iterator["pandas.DataFrame"]]:
        """The records as a pandas DataFrame; see :func:`qad.read_dataframe`."""
        check_frame_options(values, chunksize, jobs)
        reader = self.reader(values, run_bytes=run_bytes_for(self._file_size, chunksize, jobs))
        return self.frames_from(reader, values, columns, chunksize)

    def frames_from(
        self,
        reader: "_qad.Reader",
        values: str,
        columns: Columns,
        chunksize: Optional[int],
    ) -> Union["pandas.DataFrame", Iterator["pandas.DataFrame"]]:
        """The frame (or the frames of chunksize rows) of a reader of this
        database, made with the run_bytes of :func:`run_bytes_for`."""
        from ._frame import frame_in_runs, read_frames

        if chunksize is not None:
            return read_frames(self, reader, values, columns, chunksize)
        runs = reader.info()["runs"]
        # A recovered file reads in one run, as qad recover reads it.
        if len(runs) > 1 and not self._recovery:
            return frame_in_runs(self, reader, runs, values, columns)
        return next(read_frames(self, reader, values, columns, ALL_ROWS))

    def reader(self, values: str, run: Optional[Run] = None, run_bytes: int = 0) -> "_qad.Reader":
        """A reader of the file's records (or of one run of them) in the C++ module."""
        if getattr(self, "_closed", False):
            raise ValueError(f"qad: {self._path}: the database is closed")
        return _qad.Reader(
            os.fsencode(self._path),
            values,
            self._code_page,
            run,
            run_bytes,
            os.fsencode(self._filter),
            self._recover,
            os.fsencode(self._like),
            self._plan,
        )

    def check_complete(self, shortfall: str) -> None:
        """Raises DamagedDatabase (warns with recover=True) when the rows read
        differ from the records of the block chain (shortfall says how)."""
        if not shortfall:
            return
        message = f"{self._path}: damaged: {shortfall}; records may be missing"
        if self._recover:
            warnings.warn(message, DamageWarning, stacklevel=3)
            return
        raise DamagedDatabase(message, None, shortfall)


def open(
    path: PathLike,
    *,
    encoding: str = "cp437",
    recover: bool = False,
    filter: Optional[PathLike] = None,
    like: Optional[PathLike] = None,
) -> Database:
    """Opens a "Q&A Database" file for reading.

    ``encoding`` is the code page of the stored texts (cp437, cp850, cp1252,
    latin1, or another single-byte code page Python knows); bytes it does not
    define become U+FFFD. A damaged file (its block chain cut short, ending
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
