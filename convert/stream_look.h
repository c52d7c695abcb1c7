// The limits a database's stream is copied under: no more than a database
// can hold, no further than its first bytes are worth, and never the last
// room of the disk the copy goes to.
#ifndef QAD_TOOL_STREAM_LOOK_H
#define QAD_TOOL_STREAM_LOOK_H

#include <cstdint>
#include <string>

#include "stream_copy.h"

namespace qad::tool {

// How far a stream is copied before its bytes are looked at: a database
// has a block header at least every 32 KiB, and the structure near its start.
inline constexpr uint64_t kFirstLook = uint64_t{16} << 20;

// Whether the bytes of the open file fd may begin a database, whole or
// damaged: the verdict every command gives a file, or any plausible record
// block besides. Yes when the file cannot be read.
bool may_begin_database(int fd);

// For a copy into out, up to most bytes.
CopyLimits database_stream_limits(int out, uint64_t most);

// What stopped a copy, for a message that names the stream: empty when it
// was copied whole. temp_dir: where the copy was made.
std::string copy_problem(const StreamCopy& copy, uint64_t most, const std::string& temp_dir);

}  // namespace qad::tool

#endif  // QAD_TOOL_STREAM_LOOK_H
