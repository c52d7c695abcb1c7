// JSON pieces shared by the JSON and JSON Lines writers.
#ifndef QAD_TOOL_JSON_TEXT_H
#define QAD_TOOL_JSON_TEXT_H

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "row_writer.h"

namespace qad::tool {

// A JSON string literal; control characters as escapes.
void append_json_string(std::string& out, std::string_view text);
void put_json_string(std::ostream& out, std::string_view text);

// One record as an object keyed by the columns' keys. A typed column's
// number whose digits a double keeps is written as a JSON number, anything
// else as a string; an empty non-text value is null.
void append_json_object(std::string& out, const std::vector<OutColumn>& columns,
                        const std::vector<OutValue>& values);

}  // namespace qad::tool

#endif  // QAD_TOOL_JSON_TEXT_H
