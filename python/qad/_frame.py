"""DataFrames from the column arrays the C++ module builds."""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd

from ._database import SECOND_TEXT, SECOND_TEXT_LIMIT, is_count

if TYPE_CHECKING:
    from . import _qad
    from ._database import Columns, Database, Layouts, RowWindow

# read_frames without a limit of rows.
ALL_ROWS = 2**63 - 1

# The dtype of each kind of column the C++ module builds.
KIND_DTYPES: Dict[str, Any] = {
    "integer": pd.Int64Dtype(),
    "real": np.dtype("float64"),
    "date": np.dtype("datetime64[ns]"),
    "time": np.dtype("timedelta64[ns]"),
    "text": np.dtype("object"),
}


def column_series(kind: str, values: np.ndarray, missing: Optional[np.ndarray]) -> Any:
    if kind == "integer":
        return pd.arrays.IntegerArray(values, missing)
    return values


# Times are laid out as the time of day of this date, as strftime has them.
TIME_BASE = pd.Timestamp("1900-01-01")


def metadata(db: "Database", values: str, kinds: Dict[str, str], counts: Dict[str, Dict[str, int]]) -> Dict[str, Any]:
    """What df.attrs["qad"] holds: the source and everything the columns lost."""
    return {
        "source": db.path,
        "version": db.version,
        "records": len(db),
        "values": values,
        "encoding": db.encoding,
        "encoding_asked": db.encoding_asked,
        "settings": db.settings,
        "columns": [
            {
                "name": c.name,
                "name_as_stored": c.name_as_stored,
                "type": c.type,
                "align": c.align,
                "kind": kinds.get(c.name, ""),
            }
            for c in db.columns
        ],
        # Dates and times that do not read as one: NaT in the frame.
        "unreadable": {name: count for name, count in counts["unreadable"].items() if count},
        # Second-type texts that reached the filter's limit and may be cut.
        "at_text2_limit": {name: count for name, count in counts["at_limit"].items() if count},
    }


def asked_columns(wanted: Union[str, int, Sequence[Union[str, int]]]) -> List[Union[str, int]]:
    """The columns asked for: a str or int is one, as pandas takes one."""
    return [wanted] if isinstance(wanted, str) or is_count(wanted) else list(wanted)


def ascii_folded(text: str) -> str:
    return text.translate(ASCII_FOLDED)


ASCII_FOLDED = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def pick_columns(path: str, columns: List[Tuple[str, str]], wanted: Any) -> Optional[List[str]]:
    """The names (in a DataFrame) of the columns asked for, in their order;
    None for all. ``columns`` are each column's (name, name as stored). An
    entry is a 0-based position or a name: the DataFrame's, as stored, then
    either ignoring ASCII case, as ``qad export --columns`` matches them."""
    if wanted is None:
        return None
    names = [name for name, _ in columns]
    picked = []
    for entry in asked_columns(wanted):
        if is_count(entry):
            entry = int(entry)
            if not 0 <= entry < len(columns):
                raise IndexError(f"qad: {path}: no column at position {entry}; it has {len(columns)} (from 0)")
            picked.append(names[entry])
            continue
        found = named_column(columns, entry)
        if found is None:
            raise KeyError(f"qad: {path}: no column {entry!r}; the columns are {names}")
        picked.append(found)
    twice = sorted({name for name in picked if picked.count(name) > 1})
    if twice:
        raise ValueError(f"qad: {path}: column {twice[0]!r} is asked for twice")
    return picked


def named_column(columns: List[Tuple[str, str]], entry: Any) -> Optional[str]:
    if not isinstance(entry, str):
        return None
    rules = (
        lambda name, stored: name == entry,
        lambda name, stored: stored == entry,
        lambda name, stored: ascii_folded(entry) in (ascii_folded(name), ascii_folded(stored)),
    )
    for rule in rules:
        for name, stored in columns:
            if rule(name, stored):
                return name
    return None


@dataclass(frozen=True)
class Shaping:
    """What becomes of the columns read: those kept, and the layouts of
    plain dates and times (by column name)."""

    values: str
    keep: Optional[List[str]]
    layouts: Dict[str, Tuple[str, str]]  # name: (kind laid out, layout)

    def positions(self, db: "Database") -> Optional[List[int]]:
        """The positions of the columns to read; None for all."""
        if not self.keep:  # all, or none: then every one is read, for the count of rows
            return None
        return [i for i, c in enumerate(db.columns) if c.name in self.keep]

    @classmethod
    def of(cls, db: "Database", values: str, columns: "Columns", layouts: "Layouts") -> "Shaping":
        keep = pick_columns(db.path, [(c.name, c.name_as_stored) for c in db.columns], columns)
        laid_out = {}
        for c in db.columns:
            layout = layouts.of(c.type)
            if layout:
                laid_out[c.name] = (c.type, layout)
        return cls(values, keep, laid_out)


def laid_out(kind: str, array: Any, layout: str) -> np.ndarray:
    """Plain dates or times as str in a strftime layout; None where empty or impossible."""
    times = pd.Series(array)
    if kind == "time":
        times = TIME_BASE + times
    text = times.dt.strftime(layout)
    return text.astype(object).where(times.notna(), None).to_numpy()


def frame(db: "Database", arrays: List[Any], shaping: Shaping) -> pd.DataFrame:
    data: Dict[str, Any] = {}
    kinds: Dict[str, str] = {}
    counts: Dict[str, Dict[str, int]] = {"unreadable": {}, "at_limit": {}}
    keep = shaping.keep
    for column, read in zip(db.columns, arrays):
        if read is None:  # not asked for, and not read
            continue
        kind, array, missing, bad, at_limit = read
        counts["unreadable"][column.name] = bad
        # As the tool counts them: in the columns written.
        counts["at_limit"][column.name] = at_limit if keep is None or column.name in keep else 0
        layout = shaping.layouts.get(column.name)
        if layout and kind == layout[0]:
            array, missing, kind = laid_out(kind, array, layout[1]), None, "text"
        kinds[column.name] = kind
        if keep is None or column.name in keep:
            data[column.name] = column_series(kind, array, missing)
    df = pd.DataFrame(data, columns=keep if keep is not None else list(data), copy=False)
    df.attrs["qad"] = metadata(db, shaping.values, kinds, counts)
    return df


def picked_rows(df: pd.DataFrame, window: "RowWindow", first: int) -> pd.DataFrame:
    """The rows of a frame of records from first on that the window keeps."""
    if not window.picks or df.empty:
        return df
    kept = df[window.kept(first, len(df))].reset_index(drop=True)
    kept.attrs = df.attrs
    return kept


def count_at_limit_again(db: "Database", df: pd.DataFrame) -> None:
    """The second-type texts at their limit among the rows kept of those read."""
    at_limit = {}
    for c in db.columns:
        if c.type == SECOND_TEXT and c.name in df.columns:
            texts = df[c.name]
            at_limit[c.name] = int((texts.str.len() >= SECOND_TEXT_LIMIT).sum()) if len(texts) else 0
    df.attrs["qad"]["at_text2_limit"] = {name: count for name, count in at_limit.items() if count}


def records_to_read(window: "RowWindow", rows_per_frame: int, left: int) -> int:
    """Records to read for a frame of at most rows_per_frame rows, left of
    them still wanted: records passed over by position may be among them,
    and any may be passed over by a callable."""
    if callable(window.skiprows):
        return rows_per_frame
    return min(rows_per_frame, left + len(window.skipped))


def read_frames(
    db: "Database",
    reader: "_qad.Reader",
    shaping: Shaping,
    rows_per_frame: int,
    window: "RowWindow",
) -> Iterator[pd.DataFrame]:
    """Frames of rows_per_frame rows (fewer where skiprows passes over
    some) until the records or the rows asked for end (at least one frame)."""
    position = reader.skip(window.first_skipped) if window.first_skipped else 0
    left = ALL_ROWS if window.nrows is None else window.nrows
    at_limit: Dict[str, int] = {}
    first = True
    while first or (left > 0 and not reader.done):
        before = reader.rows_read
        arrays = reader.read_columns(records_to_read(window, rows_per_frame, left), shaping.positions(db))
        got = reader.rows_read - before
        df = picked_rows(frame(db, arrays, shaping), window, position)
        position += got
        if len(df) > left:
            df = df.iloc[:left]
        if window.picks:
            count_at_limit_again(db, df)
        left -= len(df)
        for name, count in df.attrs["qad"]["at_text2_limit"].items():
            at_limit[name] = at_limit.get(name, 0) + count
        if reader.done or left == 0:
            db.warn_of_cut_values(at_limit)
        if reader.done:
            db.check_complete(reader.shortfall)
        if first or len(df) > 0:
            yield df
        first = False
        if got == 0:
            break


def frame_in_runs(
    db: "Database",
    reader: "_qad.Reader",
    runs: List[Any],
    shaping: Shaping,
) -> pd.DataFrame:
    """One frame of every record, the runs read on a thread each."""
    arrays, shortfall = reader.read_columns_in_runs(runs, shaping.positions(db))
    df = frame(db, arrays, shaping)
    db.warn_of_cut_values(df.attrs["qad"]["at_text2_limit"])
    db.check_complete(shortfall)
    return df
