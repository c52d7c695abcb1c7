// Copying what a stream holds (standard input, a FIFO, a device) into a
// file, up to a bound: a stream may never end.
#ifndef QAD_TOOL_STREAM_COPY_H
#define QAD_TOOL_STREAM_COPY_H

#include <cstdint>
#include <functional>

namespace qad::tool {

struct StreamCopy {
  enum class Outcome : uint8_t {
    Copied,       // the stream ended within the bound
    TooLong,      // it holds more than the bound; what was copied is the bound at most
    NotWanted,    // the first look found the bytes copied so far not worth going on for
    NoRoom,       // going on would leave the file's disk with less than the room kept free
    ReadFailed,   // errno_value tells why
    WriteFailed,  // errno_value tells why
  };
  Outcome outcome = Outcome::Copied;
  uint64_t bytes = 0;  // written to the file
  int errno_value = 0;
};

struct CopyLimits {
  uint64_t most = 0;  // bytes at most
  // Once this many bytes are copied and the stream goes on, wanted(out) says
  // whether to go on; 0: never asked.
  uint64_t first_look = 0;
  std::function<bool(int out)> wanted;
  // Room on out's disk that the copy never takes; nothing when out's disk
  // cannot tell.
  uint64_t keep_free = 0;
};

// The room a copy keeps free on a disk of total bytes: a twentieth, and at
// most a GiB, so that a copy cannot fill a disk that others write to too.
uint64_t room_to_keep(uint64_t total);

// Reads in to its end and writes every byte to out, unless in holds more
// than limits.most bytes: then it stops once it has read one byte past the
// bound, having written no byte past it. Stops too where the first look or
// the room kept free says.
StreamCopy copy_stream(int in, int out, const CopyLimits& limits);
StreamCopy copy_stream(int in, int out, uint64_t most);

}  // namespace qad::tool

#endif  // QAD_TOOL_STREAM_COPY_H
