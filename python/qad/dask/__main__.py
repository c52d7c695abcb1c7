"""python3 -m qad.dask convert --scheduler ADDRESS INPUTS... -o OUTDIR

Converts the databases on the Dask cluster at ADDRESS, as qad batch does on
one machine, and prints the manifest. Exits 0 when every file converted
cleanly, 1 for a usage error, else with qad's exit code of the first that
did not (2 for a pattern that matches nothing).
"""

from __future__ import annotations

import argparse
import codecs
import sys
from typing import List, NoReturn, Optional

import pandas as pd

from .. import _qad
from . import FORMATS, convert_many

USAGE_ERROR = _qad.exit_codes["usage"]
# The statuses whose rows have counts to print.
READ = ("ok", "incomplete", "damaged")


class Parser(argparse.ArgumentParser):
    """Says a usage error in one line, as qad does, and exits 1 as qad does."""

    def error(self, message: str) -> NoReturn:
        self.exit(USAGE_ERROR, f"qad: {message}; see {self.prog} --help\n")


def parser() -> argparse.ArgumentParser:
    top = Parser(prog="python3 -m qad.dask", description="qad on a Dask cluster")
    commands = top.add_subparsers(dest="command", required=True)
    convert = commands.add_parser("convert", help="convert databases on the cluster's workers")
    convert.add_argument("inputs", nargs="+", metavar="INPUTS", help="database files, glob patterns or folders")
    convert.add_argument("-o", "--output-dir", required=True, metavar="OUTDIR")
    convert.add_argument("--scheduler", required=True, metavar="ADDRESS", help="the scheduler, e.g. tcp://host:8786")
    convert.add_argument("-f", "--format", default="csv", choices=list(FORMATS))
    convert.add_argument("--values", choices=["shown", "plain"])
    convert.add_argument("--encoding", default="cp437")
    # qad batch's settings of the output, checked by its own parser in convert_many.
    convert.add_argument("-H", "--no-header", dest="header", action="store_false", help="CSV/TSV: no row of names")
    convert.add_argument("-d", "--delimiter", help="CSV: the separator, one character or 'tab'")
    convert.add_argument("--null", metavar="TEXT", help="text for an empty number, money, date or time")
    convert.add_argument("--excel", action="store_true", help="CSV for spreadsheets")
    convert.add_argument("--dialect", help="-f sql: sqlite, postgres or mysql")
    convert.add_argument("--date-format", metavar="LAYOUT", help="plain values: the layout of dates")
    convert.add_argument("--time-format", metavar="LAYOUT", help="plain values: the layout of times")
    convert.add_argument("--case-sensitive", action="store_true", help="patterns match letters in their case only")
    convert.add_argument("--filter", help="the filter library on the workers")
    convert.add_argument("--tool", help=argparse.SUPPRESS)  # deprecated: nothing runs the tool
    convert.add_argument("--timeout", type=float, default=30, help="seconds to wait for the scheduler")
    return top


# The code points os.fsdecode gives the bytes that are not UTF-8.
UNDECODED = range(0xDC80, 0xDD00)


def _undecoded_bytes(error: UnicodeEncodeError):
    """The bytes os.fsdecode read as code points go back as they were (the
    tool then shows each as \\xHH); any other lone surrogate, which no
    bytes make, is named by its code point."""
    out = bytearray()
    for char in error.object[error.start : error.end]:
        code = ord(char)
        out += bytes([code - 0xDC00]) if code in UNDECODED else f"\\u{code:04x}".encode()
    return bytes(out), error.end


codecs.register_error("qad.undecoded", _undecoded_bytes)


def terminal_text(text: str) -> str:
    """A file's name or an error made safe to print, as qad prints them: no
    control character reaches the terminal (tab and line breaks as \\t, \\n,
    \\r, the other C0 controls and DEL as \\xHH, C1 controls as \\u0080 to
    \\u009f), and a byte of a name that is not UTF-8 is \\xHH."""
    return _qad.escape_controls(text.encode("utf-8", "qad.undecoded"))


def count(value: object) -> str:
    """A count of the manifest, an integer; "?" where the file was not read."""
    return "?" if pd.isna(value) else str(int(value))


def line_of(row: "pd.Series") -> str:
    if row.status not in READ or pd.isna(row.rows_written):
        return f"{row.status:<11}{row.message}"
    return (
        f"{row.status:<11}{row.source} -> {row.output}: "
        f"{count(row.rows_written)} rows written, {count(row.records)} records in the file"
    )


def main(argv: Optional[List[str]] = None) -> int:
    args = parser().parse_args(argv)
    from distributed import Client

    try:
        with Client(args.scheduler, timeout=args.timeout):
            manifest = convert_many(
                args.inputs,
                args.output_dir,
                format=args.format,
                values=args.values,
                encoding=args.encoding,
                header=args.header,
                delimiter=args.delimiter,
                null=args.null,
                excel=args.excel,
                dialect=args.dialect,
                date_format=args.date_format,
                time_format=args.time_format,
                filter=args.filter,
                case_sensitive=args.case_sensitive,
            )
    except (OSError, ValueError) as error:
        message = terminal_text(str(error))
        print(message if message.startswith("qad:") else f"qad: {message}", file=sys.stderr)
        return USAGE_ERROR
    for _, row in manifest.iterrows():
        print(terminal_text(line_of(row)))
    ok = int((manifest.status == "ok").sum())
    print(f"convert: {len(manifest)} files, {ok} converted cleanly, {len(manifest) - ok} not")
    return int(manifest.attrs["qad"]["exit_code"])


if __name__ == "__main__":
    sys.exit(main())
