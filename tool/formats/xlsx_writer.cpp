// XLSX: a workbook for spreadsheets, written with libxlsxwriter in its
// constant-memory mode (each row goes to a temporary file as it is written,
// so memory stays flat for any database).
//
// Plain values become cells of their kind: numbers and money as numbers
// with a number format that mirrors the file's settings (decimal places,
// grouping, the currency symbol before or after), dates as dates in the
// file's date style, times as times; anything else, and every shown value,
// as text. The header row is bold and frozen, with an autofilter; column
// widths follow the longest value. A sheet holds 1 048 575 records below its
// header: further records go on to further sheets. A text longer than a cell
// holds (32 767 characters) is cut; the cut texts are counted in a warning.
#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>

#include "qad_format.h"
#include "row_writer.h"
#include "tool_error.h"
#include "typed_value.h"

namespace qad::tool {
namespace {

namespace f = qad::format;

constexpr lxw_row_t kSheetRows = LXW_ROW_MAX;  // the header row among them
constexpr size_t kCellCharacters = 32767;
// Column widths in characters: room for the filter button, and a bound so
// that one long text does not make a column wider than a screen.
constexpr double kFilterButtonWidth = 2;
constexpr size_t kWidestColumn = 60;
constexpr char kSheetName[] = "Records";
// The most decimal places a field's format asks for apart from "as stored"
// and the hundreds of places of codes 0-3, which are shown as General.
constexpr uint8_t kMostFieldDecimals = 7;
// Spreadsheet dates count from 1900: an earlier date stays text.
constexpr int kFirstSheetYear = 1900;

// Characters in UTF-8 text, as a cell counts them.
size_t character_count(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The bytes of the first characters of text.
size_t prefix_bytes(std::string_view text, size_t characters) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == characters) break;
  }
  return i;
}

// A literal text inside a number format.
std::string quoted_literal(const std::string& text) { return "\"" + text + "\""; }

// "0.00", "#,##0", or with the currency symbol before or after it.
std::string number_format(const OutColumn& column, const WriterOptions& options) {
  if (column.decimals > kMostFieldDecimals) return "General";
  std::string format = column.thousands ? "#,##0" : "0";
  if (column.decimals > 0) format += "." + std::string(column.decimals, '0');
  if (column.field_type != f::TYPE_MONEY) return format;
  const host::DisplaySettings& s = options.settings;
  const std::string space = s.currency_space == 1 ? " " : "";
  if (s.currency_pos == f::kCurrencyBefore)
    return quoted_literal(options.currency_symbol + space) + format;
  if (s.currency_pos == f::kCurrencyAfter)
    return format + quoted_literal(space + options.currency_symbol);
  return format;
}

// The date style's layout in a spreadsheet's terms.
const char* date_format(uint8_t style) {
  static constexpr const char* kFormats[] = {
      "mm/dd/yyyy",  "mmm d, yyyy", "d mmm yyyy", "m/d/yy",     "d/m/yy",     "m/d/yyyy",
      "d/m/yyyy",    "mm/dd/yy",    "dd/mm/yy",   "mm/dd/yyyy", "dd/mm/yyyy", "mmmm d, yyyy",
      "d mmmm yyyy", "m-d-yy",      "m-d-yyyy",   "mm-dd-yy",   "mm-dd-yyyy", "dd.mm.yy",
      "dd.mm.yyyy",  "yyyy-mm-dd",  "yyyy/mm/dd",
  };
  return style <= f::kDateStyleLast ? kFormats[style] : "mm-dd-yyyy";
}

const char* time_format(uint8_t style, bool seconds) {
  if (style == f::kTime12Hour) return seconds ? "h:mm:ss AM/PM" : "h:mm AM/PM";
  if (style == f::kTime24HourDot) return seconds ? "h\\.mm:ss" : "h\\.mm";
  return seconds ? "h:mm:ss" : "h:mm";
}

// How the cells of one column look, made once for the workbook.
struct ColumnLook {
  lxw_format* number = nullptr;
  lxw_format* date = nullptr;
  lxw_format* time = nullptr;
  lxw_format* time_seconds = nullptr;
  size_t width = 0;  // characters of the widest value of the current sheet
};

class XlsxWriter : public RowWriter {
 public:
  XlsxWriter(const WriterOptions& options, const std::string& path) : options_(options) {
    // Temporary files beside the output rather than in /tmp, which may be memory.
    temp_dir_ = std::filesystem::path(path).parent_path().string();
    if (temp_dir_.empty()) temp_dir_ = ".";
    lxw_workbook_options workbook_options{};
    workbook_options.constant_memory = LXW_TRUE;
    workbook_options.tmpdir = temp_dir_.data();
    workbook_options.use_zip64 = LXW_TRUE;
    workbook_ = workbook_new_opt(path.c_str(), &workbook_options);
    if (!workbook_) throw OutputError("XLSX: cannot create the workbook");
    bold_ = workbook_add_format(workbook_);
    format_set_bold(bold_);
  }

  ~XlsxWriter() override {
    // A workbook given up is still closed, to free it; its file is removed by the caller.
    if (workbook_) workbook_close(workbook_);
  }

  void begin(const std::vector<OutColumn>& columns) override {
    columns_ = columns;
    for (const OutColumn& column : columns_) looks_.push_back(look_of(column));
    start_sheet();
  }

  void row(const std::vector<OutValue>& values) override {
    if (row_ == kSheetRows) {
      finish_sheet();
      start_sheet();
    }
    for (size_t i = 0; i < columns_.size() && i < values.size(); ++i)
      if (values[i]) write_cell(i, *values[i]);
    ++row_;
  }

  void end() override {
    finish_sheet();
    const lxw_error error = workbook_close(workbook_);
    workbook_ = nullptr;
    if (error != LXW_NO_ERROR) throw OutputError(std::string("XLSX: ") + lxw_strerror(error));
    if (cut_texts_)
      report_warning(options_.title + ": " + std::to_string(cut_texts_) +
                     " texts longer than a cell holds were cut to " +
                     std::to_string(kCellCharacters) + " characters");
  }

 private:
  ColumnLook look_of(const OutColumn& column) {
    ColumnLook look;
    if (!column.typed) return look;
    if (column.field_type == f::TYPE_NUMBER || column.field_type == f::TYPE_MONEY)
      look.number = format_of(number_format(column, options_));
    else if (column.field_type == f::TYPE_DATE)
      look.date = format_of(date_format(options_.settings.date_style));
    else if (column.field_type == f::TYPE_TIME) {
      look.time = format_of(time_format(options_.settings.time_style, false));
      look.time_seconds = format_of(time_format(options_.settings.time_style, true));
    }
    return look;
  }

  lxw_format* format_of(const std::string& number_format) {
    lxw_format* format = workbook_add_format(workbook_);
    format_set_num_format(format, number_format.c_str());
    return format;
  }

  void check(lxw_error error) const {
    if (error != LXW_NO_ERROR) throw OutputError(std::string("XLSX: ") + lxw_strerror(error));
  }

  void start_sheet() {
    const std::string name =
        sheets_ == 0 ? kSheetName : kSheetName + std::string(" ") + std::to_string(sheets_ + 1);
    ++sheets_;
    sheet_ = workbook_add_worksheet(workbook_, name.c_str());
    if (!sheet_) throw OutputError("XLSX: cannot add a sheet");
    for (size_t i = 0; i < columns_.size(); ++i) {
      check(worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(i),
                                   cell_text(columns_[i].header), bold_));
      looks_[i].width = character_count(columns_[i].header);
    }
    worksheet_freeze_panes(sheet_, 1, 0);
    row_ = 1;
  }

  void finish_sheet() {
    if (columns_.empty()) return;
    const auto last_column = static_cast<lxw_col_t>(columns_.size() - 1);
    check(worksheet_autofilter(sheet_, 0, 0, row_ - 1, last_column));
    for (size_t i = 0; i < columns_.size(); ++i) {
      const double width =
          static_cast<double>(std::min(looks_[i].width, kWidestColumn)) + kFilterButtonWidth;
      check(worksheet_set_column(sheet_, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i),
                                 width, nullptr));
    }
  }

  void write_cell(size_t i, const std::string& value) {
    const OutColumn& column = columns_[i];
    ColumnLook& look = looks_[i];
    const auto col = static_cast<lxw_col_t>(i);
    look.width = std::max(look.width, character_count(value));
    if (column.typed) {
      const host::TypedValue typed = host::typed_value(column.field_type, std::string_view(value));
      switch (typed.kind) {
        case host::ValueKind::Integer:
        case host::ValueKind::Real:
          return check(worksheet_write_number(sheet_, row_, col, typed.real, look.number));
        case host::ValueKind::Date: {
          if (typed.date.year < kFirstSheetYear) break;
          lxw_datetime date{typed.date.year, typed.date.month, typed.date.day, 0, 0, 0};
          return check(worksheet_write_datetime(sheet_, row_, col, &date, look.date));
        }
        case host::ValueKind::Time:
          return check(
              worksheet_write_number(sheet_, row_, col, host::day_fraction(typed.time),
                                     typed.time.has_seconds ? look.time_seconds : look.time));
        default: break;
      }
    }
    check(worksheet_write_string(sheet_, row_, col, cell_text(value), nullptr));
  }

  // The text as a cell takes it: whole, or cut to what a cell holds.
  const char* cell_text(const std::string& text) {
    if (text.size() <= kCellCharacters || character_count(text) <= kCellCharacters)
      return text.c_str();
    ++cut_texts_;
    cut_.assign(text, 0, prefix_bytes(text, kCellCharacters));
    return cut_.c_str();
  }

  WriterOptions options_;
  std::string temp_dir_;
  std::string cut_;  // the last text cut
  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* bold_ = nullptr;
  std::vector<OutColumn> columns_;
  std::vector<ColumnLook> looks_;
  lxw_row_t row_ = 0;
  unsigned sheets_ = 0;
  uint64_t cut_texts_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> make_xlsx_writer(const WriterOptions& options, const std::string& path) {
  return std::make_unique<XlsxWriter>(options, path);
}

}  // namespace qad::tool
