// SQLite on a file that is already open. SQLite opens a database by its
// name, and resolves links in it first; the output's temporary file is only
// ever used through its descriptor, since someone who may write to its
// directory could put another file under its name. A database opened here
// is read and written through the descriptor alone.
#ifndef QAD_TOOL_SQLITE_DESCRIPTOR_H
#define QAD_TOOL_SQLITE_DESCRIPTOR_H

#include <sqlite3.h>

namespace qad::tool {

// sqlite3_open_v2 on the open regular file fd, for reading and writing (no
// mutex: one thread uses it); fd stays the caller's and must outlive the
// connection. Gives SQLite's result code; *db is set as sqlite3_open_v2
// sets it. The database takes no locks: nobody else knows the file.
int open_sqlite_on_descriptor(int fd, sqlite3** db);

}  // namespace qad::tool

#endif  // QAD_TOOL_SQLITE_DESCRIPTOR_H
