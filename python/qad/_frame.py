"""DataFrames from the column arrays the C++ module builds."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Optional, Sequence, Union

import numpy as np
import pandas as pd

if TYPE_CHECKING:
    from . import _qad
    from ._database import Columns, Database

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


def metadata(db: "Database", values: str, kinds: Dict[str, str], unreadable: Dict[str, int]) -> Dict[str, Any]:
    """What df.attrs["qad"] holds: the source and everything the columns lost."""
    return {
        "source": db.path,
        "version": db.version,
        "records": len(db),
        "values": values,
        "encoding": db.encoding,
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
        "unreadable": {name: count for name, count in unreadable.items() if count},
    }


def column_names(wanted: Union[str, Sequence[str]]) -> List[str]:
    """The columns asked for: a str is one name, as pandas takes one."""
    return [wanted] if isinstance(wanted, str) else list(wanted)


def check_columns(db: "Database", wanted: Columns) -> Optional[List[str]]:
    if wanted is None:
        return None
    names = [c.name for c in db.columns]
    asked = column_names(wanted)
    unknown = [name for name in asked if name not in names]
    if unknown:
        raise KeyError(f"qad: {db.path}: no column {unknown[0]!r}; the columns are {names}")
    return asked


def frame(db: "Database", arrays: List[Any], values: str, keep: Optional[List[str]]) -> pd.DataFrame:
    data: Dict[str, Any] = {}
    kinds: Dict[str, str] = {}
    unreadable: Dict[str, int] = {}
    for column, (kind, array, missing, bad) in zip(db.columns, arrays):
        kinds[column.name] = kind
        unreadable[column.name] = bad
        if keep is None or column.name in keep:
            data[column.name] = column_series(kind, array, missing)
    df = pd.DataFrame(data, columns=keep if keep is not None else list(data), copy=False)
    df.attrs["qad"] = metadata(db, values, kinds, unreadable)
    return df


def read_frames(
    db: "Database",
    reader: "_qad.Reader",
    values: str,
    columns: Columns,
    rows_per_frame: int,
) -> Iterator[pd.DataFrame]:
    """Frames of rows_per_frame rows until the records end (at least one frame)."""
    keep = check_columns(db, columns)
    first = True
    while first or not reader.done:
        arrays = reader.read_columns(rows_per_frame)
        if reader.done:
            db.check_complete(reader.shortfall)
        if first or len(arrays[0][1] if arrays else ()) > 0:
            yield frame(db, arrays, values, keep)
        first = False


def frame_in_runs(
    db: "Database",
    reader: "_qad.Reader",
    runs: List[Any],
    values: str,
    columns: Columns,
) -> pd.DataFrame:
    """One frame of every record, the runs read on a thread each."""
    keep = check_columns(db, columns)
    arrays, shortfall = reader.read_columns_in_runs(runs)
    db.check_complete(shortfall)
    return frame(db, arrays, values, keep)
