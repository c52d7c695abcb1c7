#include "warnings_seen.h"

#include <string>

#include "tool_error.h"

namespace qad {
namespace {

size_t seen = 0;  // one fuzzing thread

}  // namespace

size_t fuzz::warnings_seen() { return seen; }

void tool::report_warning(const std::string&) { ++seen; }

}  // namespace qad
