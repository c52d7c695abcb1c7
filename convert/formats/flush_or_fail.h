// The check every stream writer makes at its end, and after each fragment
// it writes: a fragment is written on the thread that made it, whose errno
// holds the reason only until that thread goes on.
#ifndef QAD_TOOL_FLUSH_OR_FAIL_H
#define QAD_TOOL_FLUSH_OR_FAIL_H

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "tool_error.h"

namespace qad::tool {

// A stream keeps no reason for its failure; the system's last one on this
// thread is that of the write that failed, since a failed stream makes no
// further calls.
inline void fail_unless_written(const std::ostream& out) {
  if (out) return;
  const std::string reason = errno ? std::string(": ") + std::strerror(errno) : std::string();
  throw OutputError("writing the output failed" + reason);
}

inline void flush_or_fail(std::ostream& out) {
  out.flush();
  fail_unless_written(out);
}

}  // namespace qad::tool

#endif  // QAD_TOOL_FLUSH_OR_FAIL_H
