"""The exceptions and the warning of the qad package."""

from __future__ import annotations

from typing import Optional


class QadError(Exception):
    """Base class of every error qad raises about a database file."""


class NotADatabase(QadError):
    """The file is not a database the filter can read (or holds no records)."""


class DamagedDatabase(QadError):
    """The file's structure is damaged: records are missing or may be.

    ``offset`` is the file offset where the damage was found (None when the
    reader cannot tell), ``finding`` says what was found there.
    """

    def __init__(self, message: str, offset: Optional[int] = None, finding: str = "") -> None:
        super().__init__(message)
        self.offset = offset
        self.finding = finding


class FilterError(QadError):
    """The filter library is missing, or does not answer as the filter must."""


class DamageWarning(UserWarning):
    """Given instead of DamagedDatabase when a database is opened with recover=True."""


class CutValueWarning(UserWarning):
    """Values of the second text type reached the 250 bytes the filter hands
    of one, and may have been cut there, as ``qad export`` warns."""
