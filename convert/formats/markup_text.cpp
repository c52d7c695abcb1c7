#include "markup_text.h"

#include <array>

namespace qad::tool {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kEscapeHexDigits = 4;  // _xHHHH_
constexpr char kReplacement[] = "\xEF\xBF\xBD";
// The two characters of the Basic Multilingual Plane that XML forbids, and
// the lead byte of their UTF-8.
constexpr unsigned kNonCharacterFFFE = 0xFFFE;
constexpr unsigned kNonCharacterFFFF = 0xFFFF;
constexpr unsigned char kNonCharacterLead = 0xEF;

using StopBytes = std::array<bool, 256>;

// Bytes that the plain copy stops at, for each markup.
constexpr StopBytes stop_bytes(Markup markup) {
  StopBytes stops{};
  for (const unsigned char c : std::string_view("<>&\"\r")) stops[c] = true;
  if (markup == Markup::Html) {
    stops['\''] = true;
    stops['\0'] = true;
    return stops;
  }
  for (int c = 0; c < 0x20; ++c) stops[c] = c != '\t' && c != '\n';
  stops[kNonCharacterLead] = true;
  if (markup == Markup::Sheet) stops['_'] = true;
  return stops;
}

constexpr StopBytes kHtmlStops = stop_bytes(Markup::Html);
constexpr StopBytes kSheetStops = stop_bytes(Markup::Sheet);
constexpr StopBytes kXmlStops = stop_bytes(Markup::Xml);

const StopBytes& stops_of(Markup markup) {
  switch (markup) {
    case Markup::Html: return kHtmlStops;
    case Markup::Sheet: return kSheetStops;
    case Markup::Xml: break;
  }
  return kXmlStops;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "_x" with four hex digits at the start of text: with the "_" that may
// follow, or that the escape of a character after them brings, it would
// read as an escape.
bool starts_escape(std::string_view text) {
  if (text.size() < kEscapeHexDigits + 2 || text[1] != 'x') return false;
  for (size_t i = 2; i < kEscapeHexDigits + 2; ++i)
    if (!is_hex_digit(text[i])) return false;
  return true;
}

void append_escape(std::string& out, unsigned code) {
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(code >> shift) & 0xF]);
  out.push_back('_');
}

// A character the markup cannot hold: escaped in a workbook, U+FFFD elsewhere.
void append_forbidden(std::string& out, unsigned code, Markup markup) {
  if (markup == Markup::Sheet)
    append_escape(out, code);
  else
    out += kReplacement;
}

bool starts_non_character(std::string_view text) {
  return text.size() >= 3 && text[1] == '\xBF' && (text[2] == '\xBE' || text[2] == '\xBF');
}

// Appends the written form of the character at the start of text, one the
// markup's stop bytes stopped at; returns its bytes.
size_t append_special(std::string& out, std::string_view text, Markup markup) {
  const auto byte = static_cast<unsigned char>(text[0]);
  switch (byte) {
    case '<': out += "&lt;"; return 1;
    case '>': out += "&gt;"; return 1;
    case '&': out += "&amp;"; return 1;
    case '"': out += "&quot;"; return 1;
    case '\'': out += "&#39;"; return 1;
    case '\r': out += "&#13;"; return 1;
    case '_':
      if (starts_escape(text))
        append_escape(out, '_');
      else
        out.push_back('_');
      return 1;
    case kNonCharacterLead:
      if (!starts_non_character(text)) {
        out.push_back(text[0]);
        return 1;
      }
      append_forbidden(out, text[2] == '\xBE' ? kNonCharacterFFFE : kNonCharacterFFFF, markup);
      return 3;
    default: append_forbidden(out, byte, markup); return 1;
  }
}

}  // namespace

void append_markup_text(std::string& out, std::string_view text, Markup markup) {
  const StopBytes& stops = stops_of(markup);
  size_t i = 0;
  while (i < text.size()) {
    const size_t run_start = i;
    while (i < text.size() && !stops[static_cast<unsigned char>(text[i])]) ++i;
    out.append(text.data() + run_start, i - run_start);
    if (i < text.size()) i += append_special(out, text.substr(i), markup);
  }
}

}  // namespace qad::tool
