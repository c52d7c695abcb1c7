// Values a limit of a format cut short, counted per column and named in one
// warning per column at the end: "qad: warning: FILE: 3 values of 'Notes'
// were cut to 32767 characters". Counting may happen on several threads at once.
#ifndef QAD_TOOL_CUT_VALUES_H
#define QAD_TOOL_CUT_VALUES_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qad::tool {

class CutValues {
 public:
  // What befell the values, said of one and of several, e.g. "was cut to
  // 32767 characters" and "were cut to 32767 characters".
  struct Outcome {
    std::string one;
    std::string several;
  };
  CutValues(std::vector<std::string> column_names, Outcome outcome);

  // Safe from any thread.
  void count(size_t column) { counts_[column].fetch_add(1, std::memory_order_relaxed); }
  uint64_t counted(size_t column) const { return counts_[column].load(); }

  // One warning text per column with cuts, each naming input.
  std::vector<std::string> warnings(const std::string& input) const;
  // report_warning() of each.
  void report(const std::string& input) const;

 private:
  std::vector<std::string> names_;
  Outcome outcome_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_CUT_VALUES_H
