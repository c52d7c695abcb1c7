// Reads CSV as RFC 4180 lays it out: fields separated by commas, records by
// line ends (CRLF or LF), quoted fields that may hold commas, line ends and
// doubled quotes. Every byte of a field is kept as it is.
#ifndef QAD_WRITER_CLI_CSV_READER_H
#define QAD_WRITER_CLI_CSV_READER_H

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace qad::writer::cli {

class CsvReader {
 public:
  explicit CsvReader(std::istream& in) : in_(*in.rdbuf()) {}

  // The next record into row; false at the end of the input or when the
  // input is malformed (then error() tells why). An empty line is a record
  // of one empty field.
  bool next(std::vector<std::string>& row);

  const std::string& error() const { return error_; }
  // Line (from 1) on which the record last read began.
  size_t record_line() const { return record_line_; }

 private:
  bool read_quoted(std::string& field);
  void fail(const std::string& why);

  std::streambuf& in_;
  std::string error_;
  size_t line_ = 1;
  size_t record_line_ = 0;
};

}  // namespace qad::writer::cli

#endif  // QAD_WRITER_CLI_CSV_READER_H
