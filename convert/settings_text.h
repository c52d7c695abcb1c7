// The display settings of a file in words, for info and for the metadata
// kept beside an SQLite export.
#ifndef QAD_TOOL_SETTINGS_TEXT_H
#define QAD_TOOL_SETTINGS_TEXT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "encoding.h"
#include "probe.h"

namespace qad::tool {

// The layout of a date style, as "mm/dd/yyyy".
const char* date_style_layout(uint8_t style);
// "12-hour", "24-hour" or "24-hour with '.'".
const char* time_style_text(uint8_t style);
char decimal_mark(uint8_t decimal_style);
// "before", "after" or "none".
const char* currency_position_text(uint8_t position);

// Version, counts and every display setting as (name, value) pairs.
std::vector<std::pair<std::string, std::string>> source_facts(const host::ProbeResult& probe,
                                                              Decoder& decoder);

}  // namespace qad::tool

#endif  // QAD_TOOL_SETTINGS_TEXT_H
