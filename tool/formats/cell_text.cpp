/*
 * Measures UTF-8 text and flattens it to a single line for laid-out cells.
 */
#include "cell_text.h"

namespace qad::tool {
namespace {

constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuation = 0x80;

}  // namespace

size_t display_width(std::string_view text) {
  size_t width = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted: "é" is C3 A9, and only C3 adds
  // to the width.
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & kContinuationMask) != kContinuation) ++width;
  return width;
}

std::string one_line(std::string_view text, std::string_view newline_mark) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The LF that follows adds the single mark.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CRLF is one line end
    if (c == '\n' || c == '\r')
      out += newline_mark;
    else if (c == '\t')
      out += ' ';
    else
      out += c;
  }
  return out;
}

}  // namespace qad::tool
