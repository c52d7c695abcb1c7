/*
 * Cleans each name, then adds suffixes until its lowered form is new; the set holds lowered forms
 * only for comparing, and the keys returned keep their case.
 */
#include "field_names.h"

#include <algorithm>
#include <set>

#include "ascii_case.h"

namespace qad::host {
namespace {

constexpr char kControlReplacement = '_';
constexpr unsigned char kDelete = 0x7F;

// Takes unsigned char because UTF-8 bytes from 0x80 up would be negative in a signed char and pass
// for controls.
bool is_control(unsigned char c) { return c < ' ' || c == kDelete; }

std::string cleaned(const std::string& name) {
  std::string out = name;
  std::replace_if(
      out.begin(), out.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); },
      kControlReplacement);
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::vector<std::string> unique_keys(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  std::set<std::string> taken;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string base = cleaned(names[i]);
    if (base.empty()) base = "field_" + std::to_string(i + 1);
    // Suffixes go on base, never on the last try: "A", "a", "a_2" give "A", "a_2", "a_2_2".
    std::string key = base;
    // SQL column names clash whatever their ASCII case.
    for (int suffix = 2; taken.count(ascii_lowered(key)); ++suffix)
      key = base + "_" + std::to_string(suffix);
    taken.insert(ascii_lowered(key));
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace qad::host
