"""Where the SQLite extension that shows databases as tables is."""

from __future__ import annotations

import os

from . import _sqlite_path


def sqlite_extension() -> str:
    """The path of libqad_sqlite.so, the SQLite extension of the same build
    or installation as the package, for ``sqlite3.Connection.load_extension``::

        db = sqlite3.connect(":memory:")
        db.enable_load_extension(True)
        db.load_extension(qad.sqlite_extension())
        db.enable_load_extension(False)
        db.execute("SELECT count(*) FROM qad('customers.qad')")

    In the build tree it is the built module; installed, the one in
    ``lib/qad/`` below the same prefix (from the Debian package ``qad``).
    Raises FileNotFoundError when it was not built or is not installed.
    See docs/sql.md.
    """
    if not _sqlite_path.EXTENSION:
        raise FileNotFoundError("qad: this qad was built without its SQLite extension: "
                                "configure it with -DQAD_BUILD_SQLITE=ON (needs SQLite's headers)")
    package = os.path.dirname(os.path.abspath(__file__))
    path = os.path.normpath(os.path.join(package, _sqlite_path.EXTENSION))
    if not os.path.isfile(path):
        raise FileNotFoundError(f"qad: {path}: the SQLite extension is not installed: "
                                "install it with the package qad (or cmake --install the build)")
    return path
