// Cell texts for the formats that lay rows out for a terminal.
#ifndef QAD_TOOL_CELL_TEXT_H
#define QAD_TOOL_CELL_TEXT_H

#include <string>
#include <string_view>

namespace qad::tool {

// Characters shown, counting each UTF-8 sequence once.
size_t display_width(std::string_view text);

// One line: CR, LF and tab inside a value become visible marks.
std::string one_line(std::string_view text, std::string_view newline_mark);

}  // namespace qad::tool

#endif  // QAD_TOOL_CELL_TEXT_H
