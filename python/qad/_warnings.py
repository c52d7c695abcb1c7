"""The package's warnings: given where a file is read, or gathered there to
be given by another process (the client of the Dask workers that read)."""

from __future__ import annotations

import threading
import warnings
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Iterator, List, Optional, Type

from . import _errors

# What the filter hands of a value of the second text type at most: one
# stored this long may be cut.
SECOND_TEXT_LIMIT = 250

# The list the warnings of this thread go to, while it is gathering them.
_gathering = threading.local()


@dataclass(frozen=True)
class Said:
    """A warning gathered: its class's name in qad, the file's name and the
    message; for a CutValueWarning also the column (as stored) and the count,
    so that those of one file read in several runs add up."""

    category: str
    source: str
    message: str
    column: Optional[str] = None
    count: int = 0

    def give(self, stacklevel: int = 2) -> None:
        warnings.warn(self.message, category_of(self.category), stacklevel=stacklevel + 1)


def category_of(name: str) -> Type[Warning]:
    category = getattr(_errors, name)
    if not (isinstance(category, type) and issubclass(category, Warning)):
        raise ValueError(f"qad: {name!r} is none of the package's warnings")
    return category


def give(said: Said, stacklevel: int) -> None:
    """Gives the warning, or gathers it while this thread gathers them."""
    gathered = getattr(_gathering, "said", None)
    if gathered is not None:
        gathered.append(said)
    else:
        said.give(stacklevel + 1)


@contextmanager
def gathering() -> Iterator[List[Said]]:
    """The warnings of this thread's reading, gathered instead of given."""
    said: List[Said] = []
    outer = getattr(_gathering, "said", None)
    _gathering.said = said
    try:
        yield said
    finally:
        _gathering.said = outer


def cut_values(source: str, column: str, count: int) -> Said:
    """The CutValueWarning of count values of a column, as qad export says it."""
    values = "value" if count == 1 else "values"
    message = (
        f"{source}: {count} {values} of '{column}' reached the {SECOND_TEXT_LIMIT}-byte limit "
        "of the second text type and may be cut"
    )
    return Said(_errors.CutValueWarning.__name__, source, message, column, count)


def damage(source: str, message: str) -> Said:
    return Said(_errors.DamageWarning.__name__, source, message)
