// JSON pieces shared by the JSON and JSON Lines writers and the commands
// that describe files in JSON.
#ifndef QAD_TOOL_JSON_TEXT_H
#define QAD_TOOL_JSON_TEXT_H

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "row_writer.h"

namespace qad::tool {

// A JSON string literal; control characters as escapes.
void append_json_string(std::string& out, std::string_view text);
void put_json_string(std::ostream& out, std::string_view text);

// A JSON string literal for a name that comes from the disk or from a file
// (a path, a field name, a message quoting them), which need not be UTF-8:
// valid UTF-8 stays as it is, control characters (C1 and DEL too) are
// escaped, and a byte that is not part of valid UTF-8 is written as the
// escape of the lone surrogate U+DC00 plus the byte (0xFF: \udcff), the
// form Python's os.fsencode turns back into the byte. So the output is
// always valid JSON, and the name can be had back exactly.
void append_json_name(std::string& out, std::string_view text);
void put_json_name(std::ostream& out, std::string_view text);

// A document built with nlohmann::json as text, every string (keys too)
// written by append_json_name: the library's own dump refuses bytes that are
// not UTF-8. indent < 0: on one line without spaces; else nlohmann's layout
// with that many spaces a level.
std::string json_document(const nlohmann::json& document, int indent);
std::string json_document(const nlohmann::ordered_json& document, int indent);

// Records as objects keyed by the columns' keys. A typed column's number
// whose digits a double keeps is written as a JSON number, anything else as
// a string; an empty non-text value is null. Each key is escaped once, for
// every row.
class JsonObjects {
 public:
  JsonObjects() = default;
  explicit JsonObjects(const std::vector<OutColumn>& columns);

  void append(std::string& out, const std::vector<OutValue>& values) const;

 private:
  struct Member {
    std::string name;  // the key as a JSON string, with its colon
    uint16_t field_type;
    bool number;  // a typed number column: its values may be JSON numbers
  };
  std::vector<Member> members_;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_JSON_TEXT_H
