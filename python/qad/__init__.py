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

from ._database import Column, Columns, Database, PathLike, check_frame_options, checked_path, open, run_bytes_for
from ._errors import DamagedDatabase, DamageWarning, FilterError, NotADatabase, QadError
from ._sqlite import sqlite_extension

__all__ = [
    "Column",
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
    path: PathLike,
    values: str = "plain",
    columns: Columns = None,
    encoding: str = "cp437",
    chunksize: Optional[int] = None,
    recover: bool = False,
    filter: Optional[PathLike] = None,
    jobs: Optional[int] = None,
    like: Optional[PathLike] = None,
) -> Union["pandas.DataFrame", Iterator["pandas.DataFrame"]]:  # noqa: F821
    """The records of a database as a pandas DataFrame.

    The columns are built in C++ straight into numpy arrays (see the package's
    docstring for their dtypes). ``columns`` keeps only the named columns (the
    DataFrame's names), in that order; a str is one name. With ``chunksize=N`` an iterator of
    DataFrames of N rows each (the last may have fewer) is returned instead,
    for files larger than memory; each chunk's number columns have the dtypes
    their own values need. Without chunksize, a file of several MB is read on
    ``jobs`` threads (default: one per CPU, at most 8), each reading a run of
    its records as ``qad export --jobs`` does; the frame is the same for any
    ``jobs`` (a file read with ``recover=True`` that is damaged is read on
    one). ``encoding``, ``recover``, ``like`` and ``filter`` are as for
    :func:`qad.open`.
    """
    check_frame_options(values, chunksize, jobs)
    path = checked_path(path)
    try:
        size = os.stat(path).st_size
    except OSError:
        size = 0  # the reader says what is wrong with the path
    db, reader = Database.with_reader(
        path,
        values,
        run_bytes=run_bytes_for(size, chunksize, jobs),
        encoding=encoding,
        recover=recover,
        filter=filter,
        like=like,
    )
    return db.frames_from(reader, values, columns, chunksize)
