/*
 * Writes each kind of message to stderr as one prefixed line; a note comes out exactly like an
 * error.
 */
#include "tool_error.h"

#include <cstdio>

namespace qad::tool {

void report_error(const std::string& message) {
  std::fprintf(stderr, "qad: %s\n", message.c_str());
}

void report_note(const std::string& message) { report_error(message); }

void report_warning(const std::string& message) {
  std::fprintf(stderr, "qad: warning: %s\n", message.c_str());
}

}  // namespace qad::tool
