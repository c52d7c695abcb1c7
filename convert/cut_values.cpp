/*
 * Turns the per-column counts into warning texts, in column order, and hands each one to
 * report_warning.
 */
#include "cut_values.h"

#include "tool_error.h"

namespace qad::tool {

// The counters are sized from names_, since the parameter is already moved from; names_ must
// therefore stay declared before counts_. make_unique starts each at zero.
CutValues::CutValues(std::vector<std::string> column_names, Outcome outcome)
    : names_(std::move(column_names)),
      outcome_(std::move(outcome)),
      counts_(std::make_unique<std::atomic<uint64_t>[]>(names_.size())) {}

std::vector<std::string> CutValues::warnings(const std::string& input) const {
  std::vector<std::string> out;
  for (size_t i = 0; i < names_.size(); ++i) {
    const uint64_t n = counted(i);
    if (n == 0) continue;
    // A count of 1 takes "value of" and outcome_.one, any higher count the plural pair.
    out.push_back(input + ": " + std::to_string(n) + (n == 1 ? " value of '" : " values of '") +
                  names_[i] + "' " + (n == 1 ? outcome_.one : outcome_.several));
  }
  return out;
}

void CutValues::report(const std::string& input) const {
  for (const std::string& warning : warnings(input)) report_warning(warning);
}

}  // namespace qad::tool
