// XLSX workbooks, read back with openpyxl: the kind and number format of
// each cell, the header row, and records past a sheet's last row.
#include <gtest/gtest.h>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

// Prints each sheet's name, frozen cell, filter and bold header, then a
// line per cell of the rows asked for: value, kind and number format.
constexpr char kDescribeWorkbook[] = R"(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=len(sys.argv) > 3)
rows = int(sys.argv[2])
for sheet in book:
    print(sheet.title)
    if not sheet.__class__.__name__.startswith('ReadOnly'):
        print(sheet.freeze_panes, sheet.auto_filter.ref, all(c.font.b for c in sheet[1]),
              all(sheet.column_dimensions[c.column_letter].width >= len(str(c.value))
                  for c in sheet[1]))
    for row in sheet.iter_rows(min_row=2, max_row=rows + 1):
        print(' | '.join('%r %s %s' % (c.value, c.data_type, c.number_format) for c in row))
)";

RunResult describe(const TempDir& dir, const std::string& file, int rows, bool read_only = false) {
  return run_shell("/usr/bin/python3 -c " + shell_quoted(kDescribeWorkbook) + " " +
                       shell_quoted(file) + " " + std::to_string(rows) + (read_only ? " ro" : ""),
                   dir);
}

TEST(ExportXlsx, CellsOfTheirKindInTheFilesFormats) {
  writer::Database db;
  db.fields = {Field::text("Name"),
               Field::number("Count", 0, true),
               Field::number("Rate", 2, false),
               Field::money("Due", true),
               Field::date("Born"),
               Field::time("Call")};
  db.settings.currency_char = 0x9C;  // £ in CP437
  db.settings.currency_pos = 2;
  db.settings.currency_space = 1;
  db.settings.date_style = 17;
  db.settings.time_style = 3;
  db.records = {{"Ann", "1234567", "3.5", "1234.5", "1995/03/05", "09:05"},
                {"=1+1", "12345678901234567", "x", "", "1995/02/30", "24:00"}};
  TempDir dir;
  const std::string out = dir.path("c.xlsx");
  const RunResult run =
      run_qad({"export", save_db(dir, "c.qad", db), "-f", "xlsx", "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  const RunResult book = describe(dir, out, 2);
  ASSERT_EQ(book.code, 0) << book.err;
  EXPECT_EQ(
      book.out,
      "Records\n"
      "A2 A1:F3 True True\n"
      "'Ann' s General | 1234567 n #,##0 | 3.5 n 0.00 | 1234.5 n #,##0.00\" \xC2\xA3\" | "
      "datetime.datetime(1995, 3, 5, 0, 0) d dd.mm.yy | datetime.time(9, 5) d h\\.mm\n"
      "'=1+1' s General | '12345678901234567' s General | 'x.00' s General | None n General | "
      "'1995-02-30' s General | '24:00' s General\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"c.qad", "c.xlsx"}));

  const RunResult shown =
      run_qad({"export", dir.path("c.qad"), "-f", "xlsx", "--values", "shown", "-o", out}, dir);
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(describe(dir, out, 1).out,
            "Records\nA2 A1:F3 True True\n"
            "'Ann' s General | '1,234,567' s General | '3.50' s General | '1,234.50 \xC2\xA3' s "
            "General | '05.03.95' s General | '9.05' s General\n");
}

// A sheet takes 1 048 575 records below its header; the next ones go on.
TEST(ExportXlsx, RecordsPastASheetGoOnToTheNext) {
  constexpr int kSheetRecords = 1048575;
  TempDir dir;
  writer::Database header;
  header.fields = {Field::number("N", 0, false)};
  const std::string path = dir.path("big.qad");
  writer::StreamWriter file(path, header);
  for (int i = 1; i <= kSheetRecords + 2; ++i) file.add_record({std::to_string(i)});
  ASSERT_TRUE(file.finish());
  const std::string out = dir.path("big.xlsx");
  const RunResult run = run_qad({"export", path, "-f", "xlsx", "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  constexpr char kLastRows[] = R"(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
first, second = book.worksheets
print(first.title, first.max_row, second.title, second.max_row)
print([c.value for row in second.iter_rows() for c in row])
)";
  const RunResult book =
      run_shell("/usr/bin/python3 -c " + shell_quoted(kLastRows) + " " + shell_quoted(out), dir);
  ASSERT_EQ(book.code, 0) << book.err;
  EXPECT_EQ(book.out, "Records 1048576 Records 2 3\n['N', 1048576, 1048577]\n");
}

}  // namespace
}  // namespace qad::tool::testing
