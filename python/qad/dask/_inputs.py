"""The files read_many and convert_many take: files named, glob patterns as
people write them (``**`` for any depth of folders, case ignored by
default), and folders searched for databases by content as ``qad batch``
searches them. The outputs' names are the conversion library's, as ``qad
batch`` makes them."""

from __future__ import annotations

import fnmatch
import glob
import os
import re
from dataclasses import dataclass, field
from typing import Iterator, List, Pattern, Sequence, Tuple, Union

from .. import _qad
from .._database import PathLike, checked_path

Paths = Union[PathLike, Sequence[PathLike]]

RECURSIVE = "**"


@dataclass(frozen=True)
class Source:
    """A file to read, and where below OUTDIR its output goes (before names
    are made unique): its name for a file named, its place below the folder
    or the pattern's fixed part (the folders before its first wildcard)."""

    path: str  # absolute
    relative: str


@dataclass(frozen=True)
class Unmatched:
    """A pattern that matched no file, or a folder without a database."""

    given: str
    error: str  # one line, starting "qad:"


@dataclass
class Inputs:
    """What was given, expanded, in the order given."""

    entries: List[Union[Source, Unmatched]] = field(default_factory=list)

    @property
    def sources(self) -> List[Source]:
        return [e for e in self.entries if isinstance(e, Source)]

    @property
    def unmatched(self) -> List[Unmatched]:
        return [e for e in self.entries if isinstance(e, Unmatched)]


def segment_pattern(segment: str, case_sensitive: bool) -> Pattern[str]:
    return re.compile(fnmatch.translate(segment), 0 if case_sensitive else re.IGNORECASE)


def hidden_from(segment: str, name: str) -> bool:
    """As the shell has it: a wildcard does not match a name's leading dot."""
    return name.startswith(".") and not segment.startswith(".")


def entries_of(folder: str) -> List[os.DirEntry]:
    try:
        with os.scandir(folder) as found:
            return list(found)
    except OSError:
        return []  # a folder that cannot be read holds nothing to match


def files_below(folder: str, hidden: bool) -> Iterator[str]:
    """Every regular file below folder; symbolic links to folders are not
    followed, as qad batch does not follow them."""
    for entry in entries_of(folder):
        if not hidden and entry.name.startswith("."):
            continue
        if entry.is_dir(follow_symlinks=False):
            yield from files_below(entry.path, hidden)
        elif entry.is_file():
            yield entry.path


def matches(folder: str, segments: List[str], case_sensitive: bool) -> Iterator[str]:
    """The regular files below folder that the pattern's segments match."""
    segment, rest = segments[0], segments[1:]
    if segment == RECURSIVE:
        if not rest:
            yield from files_below(folder, hidden=False)
            return
        yield from matches(folder, rest, case_sensitive)
        for entry in entries_of(folder):
            if not entry.name.startswith(".") and entry.is_dir(follow_symlinks=False):
                yield from matches(entry.path, segments, case_sensitive)
        return
    pattern = segment_pattern(segment, case_sensitive)
    for entry in entries_of(folder):
        if hidden_from(segment, entry.name) or not pattern.fullmatch(entry.name):
            continue
        if not rest:
            if entry.is_file():
                yield entry.path
        elif entry.is_dir():
            yield from matches(entry.path, rest, case_sensitive)


def fixed_part(pattern: str) -> Tuple[str, List[str]]:
    """The folders before the pattern's first wildcard, and its segments from there."""
    segments = pattern.split(os.sep)
    first = next(i for i, s in enumerate(segments) if glob.has_magic(s))
    root = os.sep.join(segments[:first])
    if not root:
        root = os.sep if pattern.startswith(os.sep) else os.curdir
    return root, [s for s in segments[first:] if s]


def expand_pattern(pattern: str, case_sensitive: bool) -> List[Source]:
    root, segments = fixed_part(pattern)
    found = sorted(set(matches(root, segments, case_sensitive)))
    return [Source(os.path.abspath(p), os.path.relpath(p, root)) for p in found]


def databases_below(folder: str) -> Tuple[List[Source], int]:
    """The databases below folder, told by their heads as qad batch tells them,
    and how many files were looked at."""
    files = sorted(files_below(folder, hidden=True))
    found = [p for p in files if _qad.looks_like_database(os.fsencode(p))]
    return [Source(os.path.abspath(p), os.path.relpath(p, folder)) for p in found], len(files)


def expand_inputs(paths: Paths, case_sensitive: bool = False) -> Inputs:
    """Each file named, each pattern's matches in sorted order, the databases
    below each folder; a pattern or folder that gives none is Unmatched."""
    items = [paths] if isinstance(paths, (str, os.PathLike)) else paths
    inputs = Inputs()
    for item in items:
        text = checked_path(item)
        if glob.has_magic(text):
            matched = expand_pattern(text, case_sensitive)
            inputs.entries.extend(matched or [Unmatched(text, f"qad: no file matches {text!r}")])
        elif os.path.isdir(text):
            found, looked_at = databases_below(text)
            missing = Unmatched(text, f"qad: {text}: no database below it ({looked_at} files looked at)")
            inputs.entries.extend(found or [missing])
        else:
            inputs.entries.append(Source(os.path.abspath(text), os.path.basename(text)))
    if not inputs.entries:
        raise ValueError("qad: no input files")
    return inputs
