// Copying what a stream holds (standard input, a FIFO, a device) into a
// file, up to a bound: a stream may never end.
#ifndef QAD_TOOL_STREAM_COPY_H
#define QAD_TOOL_STREAM_COPY_H

#include <cstdint>

namespace qad::tool {

struct StreamCopy {
  enum class Outcome : uint8_t {
    Copied,       // the stream ended within the bound
    TooLong,      // it holds more than the bound; what was copied is the bound at most
    ReadFailed,   // errno_value tells why
    WriteFailed,  // errno_value tells why
  };
  Outcome outcome = Outcome::Copied;
  uint64_t bytes = 0;  // written to the file
  int errno_value = 0;
};

// Reads in to its end and writes every byte to out, unless in holds more
// than most bytes: then it stops once it has read one byte past the bound,
// having written no byte past it.
StreamCopy copy_stream(int in, int out, uint64_t most);

}  // namespace qad::tool

#endif  // QAD_TOOL_STREAM_COPY_H
