// Text read from a file, made safe to show on a terminal: a field name or a
// value must not move the cursor, retitle the window or clear the screen.
#ifndef QAD_TOOL_TERMINAL_TEXT_H
#define QAD_TOOL_TERMINAL_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace qad::tool {

// Doubled: a backslash is written \\, so that the escapes read back
// unambiguously (where lines are read by programs too).
enum class Backslash { Kept, Doubled };

// Every control character as a visible escape: C0 controls (tab and line
// breaks too: \t, \n, \r) and DEL as \xHH, C1 controls (U+0080 to U+009F)
// as \u0080 to \u009f. A byte that is not part of valid UTF-8 (a file name
// in another code page) is \xHH too: an 8-bit terminal takes 0x9B for the
// start of a control sequence. Everything else stays as it is.
std::string escape_controls(std::string_view text, Backslash backslash = Backslash::Kept);

}  // namespace qad::tool

#endif  // QAD_TOOL_TERMINAL_TEXT_H
