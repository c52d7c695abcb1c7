// Letters A to Z told apart from a to z and nothing else: names that
// clash whatever their case (SQL columns, file names on a system that
// folds case, option values) are compared this way, never by the locale.
#ifndef QAD_HOST_ASCII_CASE_H
#define QAD_HOST_ASCII_CASE_H

#include <algorithm>
#include <string>
#include <string_view>

namespace qad::host {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

inline std::string ascii_uppered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_upper);
  return out;
}

inline bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace qad::host

#endif  // QAD_HOST_ASCII_CASE_H
