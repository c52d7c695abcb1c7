// CSV lines are written into room made for a line's longest form: values of
// quotes alone, formula marks under --excel, a null text longer than the
// values and lines past the size written at once come out whole and exact.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/row_writer.h"

namespace qad::tool {
namespace {

// Takes a new writer through begin, the rows and end, and returns all it wrote. begin gets an
// empty list, so callers turn the header off.
std::string csv_of(const std::vector<std::vector<OutValue>>& rows, const WriterOptions& options) {
  std::ostringstream out;
  const std::unique_ptr<RowWriter> writer = make_csv_writer(options, out);
  writer->begin({});
  for (const std::vector<OutValue>& row : rows) writer->row(row);
  writer->end();
  return out.str();
}

WriterOptions no_header(bool excel, std::string null_text = {}) {
  WriterOptions options;
  options.header = false;
  options.excel = excel;
  options.null_text = std::move(null_text);
  return options;
}

// With excel set, a formula mark gets an apostrophe before quoting: =" becomes '=" and then
// "'=""", while -1 stays a plain number. A lone empty field is written as "" to tell it from a row
// of no fields, which is a bare line break.
TEST(CsvWriter, LinesAtTheirLongestComeOutWhole) {
  struct Case {
    const char* what;
    std::vector<OutValue> row;
    WriterOptions options;
    std::string line;
  };
  const std::string kBom = "\xEF\xBB\xBF";  // --excel's first bytes
  const std::string quotes(5, '"');
  // Five quotes double to ten, and the enclosing pair makes twelve characters.
  const std::string doubled = "\"" + std::string(10, '"') + "\"";
  const Case cases[] = {
      {"quotes alone", {quotes, quotes}, no_header(false), doubled + "," + doubled + "\n"},
      {"a formula that is quoted too",
       {std::string("=\""), std::string("-1"), std::string("+x")},
       no_header(true),
       kBom + "\"'=\"\"\",-1,'+x\r\n"},
      {"a formula of quotes",
       {"@" + quotes},
       no_header(true),
       kBom + "\"'@" + std::string(10, '"') + "\"\r\n"},
      {"a null text longer than the values",
       {std::nullopt, std::string("a"), std::nullopt},
       no_header(false, "\"no value\""),
       "\"\"\"no value\"\"\",a,\"\"\"no value\"\"\"\n"},
      {"one empty field", {std::string()}, no_header(false), "\"\"\n"},
      {"no fields", {}, no_header(false), "\n"},
      {"two empty fields", {std::string(), std::string()}, no_header(false), ",\n"},
  };
  // Each case has its own writer, which is why every excel line expected above starts with the
  // byte order mark.
  for (const Case& c : cases) EXPECT_EQ(csv_of({c.row}, c.options), c.line) << c.what;
}

TEST(CsvWriter, RowsOfManyFieldsAndLongValuesFollowEachOther) {
  // 102400 quotes double to 204800, so with the enclosing pair and the line break this row takes
  // 204803 bytes.
  const std::string quoted_long(100 * 1024, '"');
  std::vector<OutValue> wide;
  std::string wide_line;
  for (int i = 0; i < 300; ++i) {
    // Even fields are plain and odd ones need quoting, so both forms alternate within one line.
    wide.emplace_back(i % 2 ? std::string("a\"b") : std::string("x"));
    wide_line += (i ? "," : "") + std::string(i % 2 ? "\"a\"\"b\"" : "x");
  }
  wide_line += "\n";
  const std::string long_line = "\"" + std::string(2 * quoted_long.size(), '"') + "\"\n";
  // The wide row comes before and after the long one, and a short row ends the output, so anything
  // left over from a longer line would show up in the comparison.
  EXPECT_EQ(csv_of({wide, {quoted_long}, wide, {std::string("end")}}, no_header(false)),
            wide_line + long_line + wide_line + "end\n");
}

}  // namespace
}  // namespace qad::tool
