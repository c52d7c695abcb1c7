// Cell texts for the formats that lay rows out for a terminal.
#ifndef QAD_TOOL_CELL_TEXT_H
#define QAD_TOOL_CELL_TEXT_H

#include <string>
#include <string_view>

namespace qad::tool {

// Columns the UTF-8 text takes on a terminal: a wide (East Asian) character
// counts two, a combining mark none, any other character one.
size_t display_width(std::string_view text);

// The longest start of text that takes at most width columns, with "…" in
// place of the rest when there is a rest. text as it is when it fits.
std::string cut_to_width(std::string_view text, size_t width);

// One line: CR, LF and tab inside a value become visible marks.
std::string one_line(std::string_view text, std::string_view newline_mark);

}  // namespace qad::tool

#endif  // QAD_TOOL_CELL_TEXT_H
