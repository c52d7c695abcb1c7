// The CSV reader of qadwrite.
#include "csv_reader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qad::writer::cli {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// next() returns false both at the end of the input and on malformed input, so the error is
// fetched after the loop to tell the two apart. Records read before an error stay in the result.
Rows read_all(const std::string& text, std::string* error = nullptr) {
  std::istringstream in(text);
  CsvReader reader(in);
  Rows rows;
  for (std::vector<std::string> row; reader.next(row);) rows.push_back(row);
  if (error) *error = reader.error();
  return rows;
}

TEST(CsvReader, ReadsRecordsAsWritten) {
  struct Case {
    const char* label;
    std::string text;
    Rows rows;
  };
  // An empty line is a record with one empty field, while empty input has no record at all. The
  // "any byte" text is given its length of 5, because a plain literal would end at the zero byte.
  const Case cases[] = {
      {"plain", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"empty fields", ",,\n,x,\n", {{"", "", ""}, {"", "x", ""}}},
      {"quoted comma", "\"a,b\",c\n", {{"a,b", "c"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
      {"quoted line ends", "\"one\ntwo\r\nthree\",x\n", {{"one\ntwo\r\nthree", "x"}}},
      {"empty quoted", "\"\",\"\"\n", {{"", ""}}},
      {"quote inside plain field", "ab\"c,d\n", {{"ab\"c", "d"}}},
      {"lone carriage return", "a\rb,c\n", {{"a\rb", "c"}}},
      {"empty line", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"any byte", std::string("\xFF\x00\x01,\x80", 5), {{std::string("\xFF\x00\x01", 3), "\x80"}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(read_all(c.text, &error), c.rows) << c.label;
    EXPECT_EQ(error, "") << c.label;
  }
}

TEST(CsvReader, MalformedInputStopsWithTheLine) {
  struct Case {
    std::string text;
    size_t rows_before;
    std::string error;
  };
  const Case cases[] = {
      {"a\n\"open,\nx\n", 1, "line 2: a quoted field is not closed"},
      {"a\nb\n\"x\"y,z\n", 2, "line 3: text after the closing quote of a field"},
      {"\"x\" ,z\n", 0, "line 1: text after the closing quote of a field"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(read_all(c.text, &error).size(), c.rows_before) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(CsvReader, RecordLineCountsLinesInsideQuotes) {
  std::istringstream in("a\n\"b\nc\",d\ne\n");
  CsvReader reader(in);
  std::vector<std::string> row;
  std::vector<size_t> lines;
  while (reader.next(row)) lines.push_back(reader.record_line());
  EXPECT_EQ(lines, (std::vector<size_t>{1, 2, 4}));
}

}  // namespace
}  // namespace qad::writer::cli
