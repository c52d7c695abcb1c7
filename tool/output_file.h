// An output file that is complete or not there: written under a temporary
// name in the same directory and renamed over the target only on commit.
#ifndef QAD_TOOL_OUTPUT_FILE_H
#define QAD_TOOL_OUTPUT_FILE_H

#include <fstream>
#include <string>

namespace qad::tool {

class OutputFile {
 public:
  // Creates the temporary file; throws ToolError(kExitOutput).
  explicit OutputFile(const std::string& target);
  // Removes the temporary file unless committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& temp_path() const { return temp_path_; }
  // A stream on the temporary file, opened on first use.
  std::ostream& stream();
  // Closes, gives the file the usual permissions and renames it over the
  // target; throws ToolError(kExitOutput).
  void commit();

 private:
  std::string target_;
  std::string temp_path_;
  std::ofstream stream_;
  bool committed_ = false;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_OUTPUT_FILE_H
