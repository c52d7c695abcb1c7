// Exit codes of qad and the errors that carry one up to main, typed by where
// they come from.
#ifndef QAD_TOOL_ERROR_H
#define QAD_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace qad::tool {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,       // bad command line
  kExitInput = 2,       // cannot open, empty, not a database, truncated, no records
  kExitOutput = 3,      // cannot write the output
  kExitFilter = 4,      // the filter library is missing or does not answer as expected
  kExitIncomplete = 5,  // rows written differ from the records the file holds
  kExitMemory = 6,      // out of memory
  kExitInternal = 7,    // a fault of qad itself
};

// One line for the user, already naming the file concerned.
class ToolError : public std::runtime_error {
 public:
  ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

// An error of one origin, caught by the name of its origin below.
template <ExitCode kCode>
class ErrorFrom : public ToolError {
 public:
  explicit ErrorFrom(const std::string& message) : ToolError(kCode, message) {}
};

// The command line asks for what cannot be done.
using UsageError = ErrorFrom<kExitUsage>;
// An input cannot be read as a database.
using InputError = ErrorFrom<kExitInput>;
// An input is a damaged database that cannot be read at all: its damage is
// the reason, so the run is incomplete rather than failed on its input.
using DamagedError = ErrorFrom<kExitIncomplete>;
// The output cannot be written. Writers do not know where their stream goes:
// the conversion puts the output's name before their message.
using OutputError = ErrorFrom<kExitOutput>;
// The filter library is missing or does not answer as expected.
using FilterError = ErrorFrom<kExitFilter>;
// Memory ran out while converting.
using MemoryError = ErrorFrom<kExitMemory>;
// A fault of qad itself.
using InternalError = ErrorFrom<kExitInternal>;

// The exception being handled in a catch block as a ToolError about subject
// (a file's name, or empty): a ToolError as it is, std::bad_alloc as a
// MemoryError, anything else as a fault of qad.
ToolError current_error(const std::string& subject);

// Each prints one line on stderr: "qad: message", "qad: warning: message".
void report_error(const std::string& message);
void report_warning(const std::string& message);
// What --verbose tells.
void report_note(const std::string& message);

}  // namespace qad::tool

#endif  // QAD_TOOL_ERROR_H
