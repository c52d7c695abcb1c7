// Exit codes of qad and the error that carries one up to main.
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
};

// One line for the user, already naming the file concerned.
class ToolError : public std::runtime_error {
 public:
  ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

// Each prints one line on stderr: "qad: message", "qad: warning: message".
void report_error(const std::string& message);
void report_warning(const std::string& message);
// What --verbose tells.
void report_note(const std::string& message);

}  // namespace qad::tool

#endif  // QAD_TOOL_ERROR_H
