// XLSX workbooks, read back with openpyxl: the kind and number format of
// each cell, the header row, and records past a sheet's last row.
#include <gtest/gtest.h>

#include <filesystem>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

constexpr int kExitOutput = 3;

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

// A field of every kind, the currency symbol after the number and a space
// between, dates as dd.mm.yy and times as 24-hour H.MM.
writer::Database every_kind(uint8_t currency_char) {
  writer::Database db;
  db.fields = {Field::text("Name"),
               Field::number("Count", 0, true),
               Field::number("Rate", 2, false),
               Field::money("Due", true),
               Field::date("Born"),
               Field::time("Call")};
  db.settings.currency_char = currency_char;
  db.settings.currency_pos = qad::format::kCurrencyAfter;
  db.settings.currency_space = 1;
  db.settings.date_style = 17;
  db.settings.time_style = qad::format::kTime24HourDot;
  return db;
}

TEST(ExportXlsx, CellsOfTheirKindInTheFilesFormats) {
  writer::Database db = every_kind(0x9C);  // £ in CP437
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
      "datetime.datetime(1995, 3, 5, 0, 0) d [<36526]dd.mm.yy;dd.mm.yyyy | datetime.time(9, 5) d "
      "h\\.mm\n"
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

// Texts come back as they were, read the way spreadsheets read a cell's text
// (_xHHHH_ is the character HHHH), whatever characters they hold; the
// zip's CRCs hold; dates around the 1900 system's false leap day keep their
// day; a column is as wide as its longest value in characters.
TEST(ExportXlsx, ValuesReadBackAsTheyWere) {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::date("Born")};
  db.records = {{"a\x01"
                 "b\x1f"
                 "c",
                 "1900/01/01"},
                {"_x0041_ and _x00", "1900/02/28"},
                {"x<y&z>\"q\" ]]>", "1900/03/01"},
                {" lead\r\nline\ttab ", "1899/12/31"},
                {std::string(30, '\xE9'), "2024/02/29"}};
  TempDir dir;
  const std::string out = dir.path("v.xlsx");
  const RunResult run = run_qad(
      {"export", save_db(dir, "v.qad", db), "-f", "xlsx", "--encoding", "latin1", "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  constexpr char kReadBack[] = R"(
import re, sys, zipfile, openpyxl
print('bad entry:', zipfile.ZipFile(sys.argv[1]).testzip())
sheet = openpyxl.load_workbook(sys.argv[1]).active
cell_text = lambda v: re.sub('_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), v)
for name, born in sheet.iter_rows(min_row=2, values_only=True):
    print(repr(cell_text(name)), born)
print(sheet.column_dimensions['A'].width)
)";
  const RunResult book =
      run_shell("/usr/bin/python3 -c " + shell_quoted(kReadBack) + " " + shell_quoted(out), dir);
  ASSERT_EQ(book.code, 0) << book.err;
  std::string accents;  // 30 characters in 60 bytes: the width counts 30
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(book.out,
            "bad entry: None\n"
            "'a\\x01b\\x1fc' 1900-01-01 00:00:00\n"
            "'_x0041_ and _x00' 1900-02-28 00:00:00\n"
            "'x<y&z>\"q\" ]]>' 1900-03-01 00:00:00\n"
            "' lead\\r\\nline\\ttab ' 1899-12-31\n"
            "'" +
                accents +
                "' 2024-02-29 00:00:00\n"
                "32.7109375\n");
}

// A spreadsheet program that opens the workbook shows each cell as the file
// shows its value: LibreOffice's export of what it shows, against qad's CSV
// of the shown values: a two-digit year in the 1900s, four digits after
// them. (LibreOffice counts the days before March 1900 one off from other
// spreadsheets, so no date here lies before.)
TEST(ExportXlsx, ASpreadsheetShowsWhatTheFileShows) {
  constexpr char kOffice[] = "/usr/bin/soffice";
  if (!std::filesystem::exists(kOffice)) GTEST_SKIP() << "no " << kOffice;
  writer::Database db = every_kind(0xA3);  // £ in Latin-1
  db.records = {{"Ann \x01 _x0041_", "1234567", "3.5", "1234.5", "1995/03/05", "09:05"},
                {"<b>&amp;", "-12", "0.125", "0.5", "1996/02/29", "23:59:59"},
                {"", "", "", "", "", ""},
                {"=1+1", "7", "x", "-1234567.25", "1900/03/01", "00:00"},
                {"Bo", "8", "2", "3", "1999/12/31", "12:00"},
                {"Cy", "9", "1", "2", "2000/01/01", "13:30"},
                {"Di", "10", "0", "1", "2024/02/29", "14:45"}};
  TempDir dir;
  const std::string qad_db = save_db(dir, "s.qad", db);
  const RunResult run = run_qad(
      {"export", qad_db, "-f", "xlsx", "--encoding", "latin1", "-o", dir.path("s.xlsx")}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  const RunResult shown =
      run_qad({"export", qad_db, "-f", "csv", "--values", "shown", "--encoding", "latin1"}, dir);
  ASSERT_EQ(shown.code, 0) << shown.err;
  // Comma-separated, UTF-8, cells as shown.
  const RunResult office = run_shell(
      std::string(kOffice) + " -env:UserInstallation=file://" + dir.path("profile") +
          " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,"
          "true,true' --outdir out s.xlsx",
      dir);
  ASSERT_EQ(office.code, 0) << office.err;
  EXPECT_EQ(read_file(dir.path("out/s.csv")), shown.out);
}

// Without fields there are no cells, no columns and no filter, and the
// workbook still opens.
TEST(ExportXlsx, ADatabaseWithoutFieldsGivesASheetWithoutCells) {
  writer::Database db;
  db.records = {{}, {}};
  TempDir dir;
  const RunResult run =
      run_qad({"export", save_db(dir, "z.qad", db), "-f", "xlsx", "-o", "z.xlsx"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  constexpr char kOpen[] = R"(
import openpyxl
sheet = openpyxl.load_workbook('z.xlsx').active
print(sheet.title, sheet.calculate_dimension(), sheet.auto_filter.ref, sheet.freeze_panes)
)";
  const RunResult book = run_shell("/usr/bin/python3 -c " + shell_quoted(kOpen), dir);
  ASSERT_EQ(book.code, 0) << book.err;
  EXPECT_EQ(book.out, "Records A1:A1 None A2\n");
}

// A workbook that cannot be written whole is not there: one line, the
// output's exit code, no file left. (The file size limit makes writes fail
// once the signal it sends is ignored.)
TEST(ExportXlsx, AWorkbookThatCannotBeWrittenIsNotThere) {
  TempDir dir;
  writer::Database header;
  header.fields = {Field::text("T"), Field::number("N", 0, false)};
  writer::StreamWriter file(dir.path("many.qad"), header);
  for (int i = 0; i < 100000; ++i)
    file.add_record({"text " + std::to_string(i * 7), std::to_string(i)});
  ASSERT_TRUE(file.finish());
  for (const char* jobs : {"1", "4"}) {
    const RunResult run = run_shell(
        "trap '' XFSZ && ulimit -f 64 && QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " +
            shell_quoted(QAD_BINARY) + " export many.qad -f xlsx -j " + jobs + " -o out.xlsx",
        dir);
    EXPECT_EQ(run.code, kExitOutput) << jobs << ": " << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("qad: ", 0), 0u) << run.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"many.qad"})) << jobs;
  }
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

// Prints a digest of each entry of a workbook but its creation time, and the
// widths of every sheet's columns from its head: what must not change with
// the threads it is made on.
constexpr char kWorkbookEntries[] = R"(
import hashlib, re, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for entry in z.infolist():
        if entry.filename != 'docProps/core.xml':
            print(entry.filename, entry.compress_size, hashlib.sha256(z.read(entry)).hexdigest())
    for entry in z.namelist():
        if entry.startswith('xl/worksheets/'):
            head = z.open(entry).read(4096).decode()
            print(entry, re.findall(r'<col [^>]*width="([0-9]+)', head))
)";

// The run of records that fills the first sheet goes on into the second:
// each sheet's columns are as wide as its own values, on one thread and on
// several, and every entry is the same byte for byte.
TEST(ExportXlsx, ASheetFullAmidARunOfRecordsKeepsItsOwnWidths) {
  constexpr int kSheetRecords = 1048575;
  TempDir dir;
  writer::Database header;
  header.fields = {Field::text("T"), Field::number("N", 0, false)};
  const std::string path = dir.path("big.qad");
  writer::StreamWriter file(path, header);
  for (int i = 1; i <= kSheetRecords + 3; ++i) {
    std::string text = "x";
    if (i > kSheetRecords - 5 && i <= kSheetRecords) text = std::string(30, 'w');
    if (i == kSheetRecords + 2) text = std::string(40, 'y');
    file.add_record({text, std::to_string(i)});
  }
  ASSERT_TRUE(file.finish());
  std::vector<std::string> entries;
  for (const char* jobs : {"1", "4"}) {
    const std::string out = dir.path(std::string("j") + jobs + ".xlsx");
    const RunResult run = run_qad({"export", path, "-f", "xlsx", "-j", jobs, "-o", out}, dir);
    ASSERT_EQ(run.code, 0) << run.err;
    const RunResult book = run_shell(
        "/usr/bin/python3 -c " + shell_quoted(kWorkbookEntries) + " " + shell_quoted(out), dir);
    ASSERT_EQ(book.code, 0) << book.err;
    entries.push_back(book.out);
  }
  EXPECT_NE(entries[0].find("sheet1.xml ['32', '9']\nxl/worksheets/sheet2.xml ['42', '9']\n"),
            std::string::npos)
      << entries[0];
  EXPECT_TRUE(entries[0] == entries[1]) << "the workbooks differ";
}

}  // namespace
}  // namespace qad::tool::testing
