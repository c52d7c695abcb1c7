/*
 * Splits a byte stream into CSV records, one per call of next(). It works on the stream buffer
 * directly, looking one byte ahead to recognise CRLF and doubled quotes. The first error is kept
 * in error_ and makes every later call return false.
 */
#include "csv_reader.h"

namespace qad::writer::cli {

namespace {

// Compared as int, so that a 0xFF byte, read as 255, is not taken for the end.
constexpr int kEnd = std::char_traits<char>::eof();

}  // namespace

bool CsvReader::next(std::vector<std::string>& row) {
  row.clear();
  // Testing for the end here keeps a final line end from producing an extra empty record.
  if (!error_.empty() || in_.sgetc() == kEnd) return false;
  record_line_ = line_;
  std::string field;
  bool closed_quote = false;  // the field was quoted and its closing quote seen
  for (;;) {
    int c = in_.sbumpc();
    if (c == '"' && field.empty() && !closed_quote) {
      if (!read_quoted(field)) return false;
      closed_quote = true;
      continue;
    }
    // A CR without LF after it is ordinary text.
    if (c == '\r' && in_.sgetc() == '\n') c = in_.sbumpc();
    if (c == ',' || c == '\n' || c == kEnd) {
      row.push_back(std::move(field));
      field.clear();
      closed_quote = false;
      if (c == ',') continue;
      if (c == '\n') ++line_;
      return true;
    }
    if (closed_quote) {
      fail("text after the closing quote of a field");
      return false;
    }
    field.push_back(static_cast<char>(c));
  }
}

bool CsvReader::read_quoted(std::string& field) {
  const size_t opened_on = line_;
  for (;;) {
    const int c = in_.sbumpc();
    if (c == kEnd) {
      // Reports the line of the opening quote, not the last line of the input.
      line_ = opened_on;
      fail("a quoted field is not closed");
      return false;
    }
    if (c == '"') {
      if (in_.sgetc() != '"') return true;
      in_.sbumpc();
    }
    if (c == '\n') ++line_;
    field.push_back(static_cast<char>(c));
  }
}

void CsvReader::fail(const std::string& why) {
  error_ = "line " + std::to_string(line_) + ": " + why;
}

}  // namespace qad::writer::cli
