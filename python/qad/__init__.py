"""Read "Q&A Database" files: rows of Python values and pandas DataFrames.

    import qad
    with qad.open("contacts.qad", encoding="cp437") as db:
        db.version, len(db), db.settings, db.columns
        for row in db.rows():                 # values="plain" by default
            ...
    df = qad.read_dataframe("contacts.qad")

In a DataFrame (values="plain"), numbers and money are Int64 columns when
the field shows no decimals and float64 ones when it does, or str columns
when a value's digits do not survive a double (nothing is rounded), NA or
NaN where a value is empty or does not read as a number; dates are
datetime64[ns] (NaT for an empty or impossible date), times timedelta64[ns]
since midnight (NaT when empty or impossible), texts str. values="shown" gives every value
as the str the file shows. Column names follow the rule of ``qad export``;
df.attrs["qad"] keeps the stored names and types, the settings and the
source. ``qad.dask`` reads and converts many files on a Dask cluster.
``qad.sqlite_extension()`` is the path of the SQLite extension that reads
the files as tables, for ``sqlite3.Connection.load_extension``.

The filter library libvs_qad.so is found as the qad tool finds it: the path
given with ``filter=``, else $QAD_FILTER, else by its SONAME on the
extension's RUNPATH (the build tree's filter, or the one installed beside the
package). See docs/python.md.
"""

from __future__ import annotations

import os
from typing import Iterator, Optional, Union

from ._database import (
    Column,
    Columns,
    Database,
    Layouts,
    PathLike,
    RowWindow,
    SkipRows,
    check_reading,
    open,
    run_bytes_for,
)
from ._errors import CutValueWarning, DamagedDatabase, DamageWarning, FilterError, NotADatabase, QadError
from ._source import OpenedSource, Source
from ._sqlite import sqlite_extension

__all__ = [
    "Column",
    "CutValueWarning",
    "DamageWarning",
    "DamagedDatabase",
    "Database",
    "FilterError",
    "NotADatabase",
    "QadError",
    "open",
    "read_dataframe",
    "sqlite_extension",
]


def read_dataframe(
    path: Source,
    values: str = "plain",
    columns: Columns = None,
    encoding: str = "cp437",
    chunksize: Optional[int] = None,
    recover: bool = False,
    filter: Optional[PathLike] = None,
    jobs: Optional[int] = None,
    like: Optional[PathLike] = None,
    nrows: Optional[int] = None,
    skiprows: SkipRows = None,
    date_format: Optional[str] = None,
    time_format: Optional[str] = None,
) -> Union["pandas.DataFrame", Iterator["pandas.DataFrame"]]:  # noqa: F821
    """The records of a database as a pandas DataFrame.

    The columns are built in C++ straight into numpy arrays (see the package's
    docstring for their dtypes). ``columns`` keeps only those named or at the
    positions given (from 0), in that order: a name is the DataFrame's, or
    the name as stored, or either ignoring ASCII case (as ``qad export
    --columns`` matches them); a str or int is one column. ``skiprows``
    passes over the first N records (an int), or the records at the
    positions listed (from 0), or those a callable of the position is true
    of; ``nrows`` keeps at most that many rows after them (``qad export
    --offset`` and ``--limit``). ``date_format`` and ``time_format`` (with
    values="plain") make dates and times str columns in a strftime layout,
    as ``qad export --date-format`` lays them out (None where empty).
    With ``chunksize=N`` an iterator of
    DataFrames of N rows each (the last may have fewer) is returned instead,
    for files larger than memory; each chunk's number columns have the dtypes
    their own values need. Without chunksize, a file of several MB is read on
    ``jobs`` threads (default: one per CPU, at most 8), each reading a run of
    its records as ``qad export --jobs`` does; the frame is the same for any
    ``jobs`` (a file read with ``recover=True`` that is damaged, or read with
    ``nrows`` or ``skiprows``, is read on one). ``path``, ``encoding``,
    ``recover``, ``like`` and ``filter`` are as for :func:`qad.open`.
    Values of the second text type that reached its 250 bytes give a
    CutValueWarning, as ``qad export`` warns of them.
    """
    window, layouts = RowWindow(nrows, skiprows), Layouts(date_format, time_format)
    check_reading(values, chunksize, jobs, window, layouts)
    source = OpenedSource.of(path)
    try:
        size = os.stat(source.path).st_size
    except OSError:
        size = 0  # the reader says what is wrong with the path
    db, reader = Database.with_reader(
        source,
        values,
        run_bytes=run_bytes_for(size, chunksize, jobs) if window.whole else 0,
        encoding=encoding,
        recover=recover,
        filter=filter,
        like=like,
    )
    return db.frames_from(reader, values, columns, chunksize, window, layouts)
