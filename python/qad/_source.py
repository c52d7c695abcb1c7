"""What a reader is given: a path, or a database's bytes or a binary file
object, which are copied into an anonymous file in memory (as the tool
copies standard input into a temporary file) and read there. A path that
names a FIFO or a device is copied too, by the tool's own code."""

from __future__ import annotations

import io
import os
import stat
from typing import Any, Optional, Union

from . import _qad

PathLike = Union[str, "os.PathLike[str]"]
# A path, the bytes of a database, or a binary file object holding one.
Source = Union[PathLike, bytes, bytearray, memoryview, io.BufferedIOBase, io.RawIOBase, Any]

# No database is longer: its block chain ends at 4 GiB.
LONGEST_DATABASE = 1 << 32
COPY_CHUNK = 1 << 20
BYTES_NAME = "<bytes>"
STREAM_NAME = "<stream>"


def checked_path(path: PathLike) -> str:
    """The path as a str (bytes decoded as os.fsdecode does), refused (as
    Python's open() refuses it) when it holds a NUL: the system would read it
    as the path up to the NUL, another file."""
    text = os.fsdecode(path)
    if "\0" in text:
        raise ValueError(f"qad: {text!r}: embedded null byte: a path cannot hold a NUL")
    return text


def is_stream(path: str) -> bool:
    """A FIFO, a device or another file that cannot seek: read as qad reads
    standard input, from a copy. A path that cannot be looked at is left to
    the reader, which says why."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


def is_data(source: Any) -> bool:
    """Bytes that hold a NUL (every database does, no path can) are a
    database's contents, as a bytearray, memoryview or file object is; other
    bytes are a path, as os.fsencode gives it."""
    if isinstance(source, bytes):
        return not source or b"\0" in source
    return isinstance(source, (bytearray, memoryview)) or hasattr(source, "read")


class OpenedSource:
    """A source ready to read: the path the reader opens, and the name
    messages give. Data given as bytes or a stream stays in memory as long
    as this object lives."""

    def __init__(self, source: Source) -> None:
        self._fd: Optional[int] = None
        path = None if is_data(source) else checked_path(source)
        if path is not None and not is_stream(path):
            self.path = self.name = path
            return
        self._fd = os.memfd_create("qad-input", os.MFD_CLOEXEC)
        try:
            if path is not None:
                self.name = path
                _qad.copy_input_stream(path, self._fd)
            elif hasattr(source, "read"):
                self.name = stream_name(source)
                copy_file_object(source, self._fd, self.name)
            else:
                self.name = BYTES_NAME
                write_all(self._fd, memoryview(source).cast("B"))
        except BaseException:
            self.close()
            raise
        self.path = f"/proc/self/fd/{self._fd}"

    @classmethod
    def of(cls, source: Any) -> "OpenedSource":
        """The source ready to read; one that is already is taken as it is."""
        return source if isinstance(source, cls) else cls(source)

    def named(self, text: str) -> str:
        """A message of the reader with the copy's path said as the name given."""
        return text.replace(self.path, self.name) if self.path != self.name else text

    def close(self) -> None:
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def __del__(self) -> None:
        self.close()


def stream_name(stream: Any) -> str:
    name = getattr(stream, "name", None)
    return name if isinstance(name, str) and name else STREAM_NAME


def write_all(fd: int, data: memoryview) -> None:
    while data:
        data = data[os.write(fd, data) :]


def descriptor_of(stream: Any) -> Optional[int]:
    """The descriptor whose bytes a file object reads: that of a file opened
    "rb" (or os.fdopen, sys.stdin.buffer), buffered or not; None for any
    other object, whose bytes may not be its fileno()'s (a GzipFile's is
    the compressed file)."""
    raw = stream.raw if isinstance(stream, (io.BufferedReader, io.BufferedRandom)) else stream
    if type(raw) is not io.FileIO or raw.closed or not raw.readable():
        return None
    return raw.fileno()


def copy_file_object(stream: Any, fd: int, name: str) -> None:
    """The file object's bytes from where it stands into fd: what its buffer
    holds, then the rest of its descriptor by the tool's stream copy, under
    its limits; an object without one by copy_stream."""
    if isinstance(stream, io.TextIOBase):
        raise TypeError(f"qad: {name}: a text stream: open the database in binary mode ('rb')")
    descriptor = descriptor_of(stream)
    if descriptor is None:
        copy_stream(stream, fd, name)
        return
    buffered = b""
    if isinstance(stream, (io.BufferedReader, io.BufferedRandom)):
        buffered = stream.read(len(stream.peek()))  # what the buffer holds, or one read of the descriptor
        write_all(fd, memoryview(buffered))
    _qad.copy_input_descriptor(descriptor, fd, name, len(buffered))


def copy_stream(stream: Any, fd: int, name: str) -> None:
    """The stream's bytes from where it stands into fd, at most one byte more
    than a database can hold."""
    copied = 0
    while copied <= LONGEST_DATABASE:
        chunk = stream.read(min(COPY_CHUNK, LONGEST_DATABASE + 1 - copied))
        if not chunk:
            return
        if isinstance(chunk, str):
            raise TypeError(f"qad: {name}: a text stream: open the database in binary mode ('rb')")
        write_all(fd, memoryview(chunk).cast("B"))
        copied += len(chunk)
    raise ValueError(
        f"qad: {name}: longer than {LONGEST_DATABASE} bytes, more than a database can hold "
        "(its chain ends at 4 GiB): give the database file itself"
    )

