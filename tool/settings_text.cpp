/*
 * Puts the numeric display settings of a database into words. Each helper maps one style code to
 * text, and a code it does not know gets a fallback rather than an error; source_facts strings the
 * results together as name and value pairs in a fixed order.
 */
#include "settings_text.h"

#include "qad_format.h"

namespace qad::tool {
namespace {

namespace f = qad::format;

// Indexed by date style; 0 and every value above 20 have layouts of their own.
constexpr const char* kDateLayouts[] = {
    "mm/dd/yyyy",   "Mon d, yyyy", "d Mon yyyy", "m/d/yy",     "d/m/yy",     "m/d/yyyy",
    "d/m/yyyy",     "mm/dd/yy",    "dd/mm/yy",   "mm/dd/yyyy", "dd/mm/yyyy", "Month d, yyyy",
    "d Month yyyy", "m-d-yy",      "m-d-yyyy",   "mm-dd-yy",   "mm-dd-yyyy", "dd.mm.yy",
    "dd.mm.yyyy",   "yyyy-mm-dd",  "yyyy/mm/dd",
};
constexpr char kLayoutAboveLast[] = "mm-dd-yyyy";

}  // namespace

const char* date_style_layout(uint8_t style) {
  // kDateStyleLast has to stay an index into the table. Style 17 gives dd.mm.yy, style 21 gives
  // kLayoutAboveLast.
  return style <= f::kDateStyleLast ? kDateLayouts[style] : kLayoutAboveLast;
}

const char* time_style_text(uint8_t style) {
  if (style == f::kTime12Hour) return "12-hour (h:mm am/pm)";
  if (style == f::kTime24HourDot) return "24-hour (H.MM)";
  return "24-hour (H:MM)";
}

// Every style but kDecimalComma gives a point.
char decimal_mark(uint8_t decimal_style) { return decimal_style == f::kDecimalComma ? ',' : '.'; }

const char* currency_position_text(uint8_t position) {
  if (position == f::kCurrencyBefore) return "before";
  if (position == f::kCurrencyAfter) return "after";
  return "none";
}

std::vector<std::pair<std::string, std::string>> source_facts(const host::ProbeResult& probe,
                                                              Decoder& decoder) {
  const host::DisplaySettings& s = probe.settings;
  // Style codes are shown with their meaning, as in "17 (dd.mm.yy)". The currency byte goes
  // through the decoder, since its character depends on the encoding: 0x9C is a pound sign in
  // cp437.
  return {
      {"version", std::to_string(probe.version)},
      {"records", std::to_string(probe.records)},
      {"date_style", std::to_string(s.date_style) + " (" + date_style_layout(s.date_style) + ")"},
      {"time_style", std::to_string(s.time_style) + " (" + time_style_text(s.time_style) + ")"},
      {"decimal_mark", std::string(1, decimal_mark(s.decimal_style))},
      {"currency_symbol", decoder.to_utf8(std::string(1, static_cast<char>(s.currency_char)))},
      {"currency_position", currency_position_text(s.currency_pos)},
      {"currency_space", s.currency_space == 1 ? "yes" : "no"},
      {"money_decimals", std::to_string(s.money_decimals)},
  };
}

}  // namespace qad::tool
