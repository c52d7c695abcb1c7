#include "tool_error.h"

#include <cstdio>
#include <new>

#include "document.h"
#include "terminal_text.h"

namespace qad::tool {

ToolError current_error(const std::string& subject) {
  const std::string about = subject.empty() ? "" : subject + ": ";
  try {
    throw;
  } catch (const ToolError& error) {
    return error;
  } catch (const host::ReadFailed& error) {
    // The filter met a read the system refused: the file cannot be read,
    // whatever the rows so far said.
    return InputError(about + error.what());
  } catch (const std::bad_alloc&) {
    return MemoryError(about +
                       "out of memory: give qad more memory, or write a format that streams "
                       "(a table with --wide keeps every row)");
  } catch (const std::exception& error) {
    return InternalError(about + "unexpected failure: " + error.what());
  } catch (...) {
    return InternalError(about + "unexpected failure");
  }
}

// Messages name files and fields as they are: none may reach the terminal
// as a control sequence, or break the message's one line.
void report_error(const std::string& message) {
  std::fprintf(stderr, "qad: %s\n", escape_controls(message).c_str());
}

void report_note(const std::string& message) { report_error(message); }

void report_warning(const std::string& message) {
  std::fprintf(stderr, "qad: warning: %s\n", escape_controls(message).c_str());
}

}  // namespace qad::tool
