// The check every stream writer makes at its end.
#ifndef QAD_TOOL_STREAM_END_H
#define QAD_TOOL_STREAM_END_H

#include <ostream>

#include "tool_error.h"

namespace qad::tool {

inline void flush_or_fail(std::ostream& out) {
  out.flush();
  if (!out) throw OutputError("writing the output failed");
}

}  // namespace qad::tool

#endif  // QAD_TOOL_STREAM_END_H
