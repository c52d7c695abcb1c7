/*
 * Puts the numeric display settings of a probed file into words. source_facts pairs each setting's
 * text with a fixed name, in a fixed order, after the version and the record count. The small
 * functions above it work on one code each and keep no state, so they can be called alone.
 */
#include "settings_text.h"

#include "qad_format.h"

namespace qad::tool {

const char* date_style_layout(uint8_t style) { return format::date_style(style).layout; }

// A code that matches neither constant falls through to the last return, so an unknown style reads
// as 24-hour with a colon.
const char* time_style_text(uint8_t style) {
  if (style == format::kTime12Hour) return "12-hour (h:mm am/pm)";
  if (style == format::kTime24HourDot) return "24-hour (H.MM)";
  return "24-hour (H:MM)";
}

char decimal_mark(uint8_t decimal_style) {
  return decimal_style == format::kDecimalComma ? ',' : '.';
}

const char* currency_position_text(uint8_t position) {
  if (position == format::kCurrencyBefore) return "before";
  if (position == format::kCurrencyAfter) return "after";
  return "none";
}

// The currency symbol is a single character code, which decoder turns into UTF-8. currency_space
// reads as yes for exactly 1 and as no for every other value.
std::vector<std::pair<std::string, std::string>> source_facts(const host::ProbeResult& probe,
                                                              Decoder& decoder) {
  const host::DisplaySettings& s = probe.settings;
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
