// XLSX: a workbook for spreadsheets. Each sheet's markup is made row by row,
// on the threads that read the rows (sheet_rows.h), numbered here, gathered
// into pieces that are deflated on other threads (piece_deflater.h) and
// written in order into the zip (zip_container.h), so memory stays flat for
// any database. What must come before the rows but is known only after them
// (the range of the cells, the column widths) is the sheet's head: room for
// it is left at the start of the sheet, and it is written there at the end
// as stored deflate blocks, whose length depends on nothing but its own.
//
// Plain values become cells of their kind: numbers and money as numbers
// with a number format that mirrors the file's settings (decimal places,
// grouping, the currency symbol before or after), dates as dates in the
// file's date style, times as times; anything else, and every shown value,
// as text, written in the cell itself rather than in a table of shared
// strings, which would grow with every distinct text. The header row is bold
// and frozen, with an autofilter; column widths follow the longest value. A
// sheet holds 1 048 575 records below its header: further records go on to
// further sheets. A text longer than a cell holds (32 767 characters) is
// cut; the cut texts are counted in a warning.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

#include "markup_text.h"
#include "piece_deflater.h"
#include "qad_format.h"
#include "row_writer.h"
#include "sheet_rows.h"
#include "sheet_xml.h"
#include "tool_error.h"
#include "typed_value.h"
#include "usable_cpus.h"
#include "workbook_parts.h"
#include "zip_container.h"

namespace qad::tool {
namespace {

constexpr uint64_t kSheetRows = 1048576;  // the header row among them
// Room in a column's width for the filter button, in characters.
constexpr size_t kFilterButtonWidth = 2;
constexpr char kSheetName[] = "Records";
constexpr char kGeneralFormat[] = "General";
// The most decimal places a field's format asks for apart from "as stored"
// and the hundreds of places of codes 0-3, which are shown as General.
constexpr uint8_t kMostFieldDecimals = 7;
// 2000-01-01 as a spreadsheet counts days.
constexpr int64_t kFirstDayOf2000 = 36526;
// Markup deflated as one piece: large enough that starting each piece
// without the ones before costs little, small enough to keep a few per
// thread in flight.
constexpr size_t kPieceBytes = 256 << 10;
// Rows that come one at a time are numbered in runs of about this many bytes.
constexpr size_t kOwnRowsBytes = 64 << 10;

// A literal text inside a number format.
std::string quoted_literal(const std::string& text) { return "\"" + text + "\""; }

// "0.00", "#,##0", or with the currency symbol before or after it.
std::string number_format(const OutColumn& column, const WriterOptions& options) {
  if (column.decimals > kMostFieldDecimals) return kGeneralFormat;
  std::string format = column.thousands ? "#,##0" : "0";
  if (column.decimals > 0) format += "." + std::string(column.decimals, '0');
  if (column.field_type != format::TYPE_MONEY) return format;
  const host::DisplaySettings& s = options.settings;
  const std::string space = s.currency_space == 1 ? " " : "";
  if (s.currency_pos == format::kCurrencyBefore)
    return quoted_literal(options.currency_symbol + space) + format;
  if (s.currency_pos == format::kCurrencyAfter)
    return format + quoted_literal(space + options.currency_symbol);
  return format;
}

// A date style's layout in a spreadsheet's terms, with the year as given.
std::string date_layout(const format::DateStyle& style, const char* year) {
  const std::string sep(1, style.separator);
  if (style.order == format::DateOrder::MonthName)
    return std::string(style.short_name ? "mmm" : "mmmm") + " d, " + year;
  // A month shown by its name goes with a day without its leading zero.
  const char* month = style.month_name    ? (style.short_name ? "mmm" : "mmmm")
                      : style.strip_zeros ? "m"
                                          : "mm";
  const char* day = style.month_name || style.strip_zeros ? "d" : "dd";
  if (style.order == format::DateOrder::DayFirst) return day + sep + month + sep + year;
  if (style.order == format::DateOrder::YearFirst) return year + sep + month + sep + day;
  return month + sep + day + sep + year;
}

// The file's date style as a number format. A style that drops the "19" of
// a year shows every other year whole, as the file does: the two-digit
// layout goes with the days before 2000 only.
std::string date_format(uint8_t style_number) {
  const format::DateStyle& style = format::date_style(style_number);
  if (!style.short_year) return date_layout(style, "yyyy");
  return "[<" + std::to_string(kFirstDayOf2000) + "]" + date_layout(style, "yy") + ";" +
         date_layout(style, "yyyy");
}

const char* time_format(uint8_t style, bool seconds) {
  if (style == format::kTime12Hour) return seconds ? "h:mm:ss AM/PM" : "h:mm AM/PM";
  if (style == format::kTime24HourDot) return seconds ? "h\\.mm:ss" : "h\\.mm";
  return seconds ? "h:mm:ss" : "h:mm";
}

WorkbookThreads threads_of(const WriterOptions& options) {
  return workbook_threads(options.jobs, host::usable_cpus());
}

// A run's sheet markup is several times its CSV: at -j 15, two runs a
// thread ahead of the writer hold 57 to 66 MB where four held 71 to 88 MB,
// as fast; one is slower on short rows.
constexpr size_t kSheetRunsAhead = 2;

class XlsxWriter : public RowWriter, public FragmentWriter {
 public:
  XlsxWriter(const WriterOptions& options, int file)
      : options_(options),
        threads_(threads_of(options)),
        zip_(file),
        deflater_(threads_.deflating, [this](std::string_view deflated) { zip_.write(deflated); }) {
  }

  void begin(const std::vector<OutColumn>& columns) override {
    layout_.columns = columns;
    for (size_t i = 0; i < columns.size(); ++i) layout_.sheet_columns.push_back(sheet_column_of(i));
    own_rows_.emplace(layout_);
    SheetRows header(layout_);
    header.header_row(header_rows_);
    header.finish(header_rows_);
    start_sheet();
  }

  void row(const std::vector<OutValue>& values) override {
    own_rows_->row(values, own_text_);
    if (own_text_.size() >= kOwnRowsBytes) put_own_rows();
  }

  FragmentWriter* fragments() override { return this; }
  size_t runs_ahead_per_thread() const override { return kSheetRunsAhead; }
  unsigned fragment_threads(unsigned jobs) const override { return xlsx_row_threads(jobs); }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return make_sheet_fragment(layout_, out);
  }

  void put_fragment(std::string_view text, uint64_t) override {
    put_own_rows();
    put_rows(text);
  }

  void end() override {
    put_own_rows();
    finish_sheet();
    add_part("[Content_Types].xml", content_types(sheets_.size()));
    add_part("_rels/.rels", package_relationships());
    add_part("docProps/app.xml", app_properties(sheets_));
    add_part("docProps/core.xml", core_properties(std::time(nullptr)));
    add_part("xl/workbook.xml", workbook_xml(sheets_));
    add_part("xl/_rels/workbook.xml.rels", workbook_relationships(sheets_.size()));
    add_part("xl/styles.xml", styles_xml(number_formats_));
    zip_.finish();
    if (cut_texts_)
      report_warning(options_.title + ": " + std::to_string(cut_texts_) +
                     " texts longer than a cell holds were cut to " +
                     std::to_string(kCellCharacters) + " characters");
  }

 private:
  SheetColumn sheet_column_of(size_t index) {
    const OutColumn& column = layout_.columns[index];
    SheetColumn sheet_column;
    sheet_column.name = column_name(index);
    switch (column.kind()) {
      case host::ColumnKind::Integer:
      case host::ColumnKind::Real:
        sheet_column.number = style_of(number_format(column, options_));
        break;
      case host::ColumnKind::Date:
        sheet_column.date = style_of(date_format(options_.settings.date_style));
        break;
      case host::ColumnKind::Time:
        sheet_column.time = style_of(time_format(options_.settings.time_style, false));
        sheet_column.time_seconds = style_of(time_format(options_.settings.time_style, true));
        break;
      case host::ColumnKind::Text: break;
    }
    return sheet_column;
  }

  // The cell style of a number format, added to the workbook's on first use.
  uint32_t style_of(const std::string& format) {
    if (format == kGeneralFormat) return kPlainStyle;
    const auto known = std::find(number_formats_.begin(), number_formats_.end(), format);
    const auto index = static_cast<uint32_t>(known - number_formats_.begin());
    if (known == number_formats_.end()) number_formats_.push_back(format);
    return kFirstFormatStyle + index;
  }

  void start_sheet() {
    const std::string name =
        sheets_.empty() ? kSheetName
                        : kSheetName + std::string(" ") + std::to_string(sheets_.size() + 1);
    sheets_.push_back(SheetSummary{name, layout_.columns.size(), 0});
    zip_.begin_entry(sheet_part_name(sheets_.size() - 1), true);
    head_length_ = longest_head().size();
    head_offset_ = zip_.reserve(stored_blocks_size(head_length_));
    rows_ = 0;
    widths_.assign(layout_.columns.size(), 0);
    buffer_ = deflater_.spare();
    put_rows(header_rows_);
  }

  // The sheet's head as long as it can be: the most rows, every column at
  // its widest.
  std::string longest_head() const {
    const SheetSummary full{sheets_.back().name, layout_.columns.size(), kSheetRows};
    return sheet_head(
        full, true,
        std::vector<size_t>(layout_.columns.size(), size_t{kWidestColumn} + kFilterButtonWidth));
  }

  void finish_sheet() {
    SheetSummary& sheet = sheets_.back();
    sheet.rows = rows_;
    buffer_ += sheet_tail(sheet);
    deflater_.finish(std::move(buffer_));
    std::vector<size_t> widths;
    for (const uint8_t width : widths_) widths.push_back(width + kFilterButtonWidth);
    const std::string head = sheet_head(sheet, sheets_.size() == 1, widths, head_length_);
    if (head.size() != head_length_)
      throw InternalError("XLSX: a sheet's head outgrew the room left for it");
    zip_.patch(head_offset_, stored_blocks(head));
    zip_.end_entry(crc_joined(crc_of(head), deflater_.crc(), deflater_.size()),
                   head.size() + deflater_.size());
  }

  void add_part(const std::string& name, const std::string& text) {
    zip_.begin_entry(name, false);
    std::string deflated;
    RawDeflater().deflate_piece(text, true, deflated);
    zip_.write(deflated);
    zip_.end_entry(crc_of(text), text.size());
  }

  void put_own_rows() {
    if (own_rows_->rows() == 0) return;
    own_rows_->finish(own_text_);
    put_rows(own_text_);
    own_text_.clear();
  }

  // Copies rows as SheetRows made them into the sheet, numbering them, and
  // goes on to a new sheet where one is full: a run of rows may end one
  // sheet and start the next, never more.
  void put_rows(std::string_view rows) {
    const RowsTail tail = RowsTail::taken_from(rows, layout_.columns.size());
    uint32_t row = 0;          // of the run
    uint32_t sheet_first = 0;  // the run's first row in this sheet
    for (;;) {
      const auto* mark = static_cast<const char*>(std::memchr(rows.data(), kRowsMark, rows.size()));
      if (!mark) break;
      const auto before = static_cast<size_t>(mark - rows.data());
      if (before + 1 >= rows.size()) throw InternalError("XLSX: a run of rows ends in a mark");
      buffer_.append(rows.data(), before);
      const auto kind = static_cast<RowsMark>(rows[before + 1]);
      rows.remove_prefix(before + 2);
      if (kind == RowsMark::RowNumber) {
        append_integer(buffer_, static_cast<int64_t>(rows_));
        continue;
      }
      if (kind != RowsMark::RowStart) throw InternalError("XLSX: a mark amid a run of rows");
      hand_on_full_piece();
      if (rows_ == kSheetRows) {
        // Never met: a record is a block of its own, so a run of 256 KiB of
        // the file, or of 64 KiB of markup, holds far fewer rows than a sheet.
        if (sheet_first != 0) throw InternalError("XLSX: a run of rows fills more than a sheet");
        widen(tail, [row](const ColumnWidths& widths) { return widths.before(row); });
        finish_sheet();
        start_sheet();
        sheet_first = row;
      }
      start_row();
      ++row;
    }
    buffer_.append(rows);
    widen(tail, [sheet_first](const ColumnWidths& widths) { return widths.from(sheet_first); });
    cut_texts_ += tail.cut_texts;
    hand_on_full_piece();
  }

  // The sheet's columns as wide as the widths of the run's rows in it.
  template <typename WidthOf>
  void widen(const RowsTail& tail, WidthOf width_of) {
    for (size_t i = 0; i < widths_.size(); ++i)
      widths_[i] = std::max(widths_[i], width_of(tail.widths[i]));
  }

  void start_row() {
    ++rows_;
    buffer_ += "<row r=\"";
    append_integer(buffer_, static_cast<int64_t>(rows_));
    buffer_ += "\">";
  }

  void hand_on_full_piece() {
    if (buffer_.size() < kPieceBytes) return;
    deflater_.add(std::move(buffer_));
    buffer_ = deflater_.spare();
  }

  WriterOptions options_;
  WorkbookThreads threads_;
  ZipContainer zip_;
  PieceDeflater deflater_;  // after zip_, which it writes to
  SheetLayout layout_;
  std::optional<SheetRows> own_rows_;  // the rows that come one at a time
  std::string own_text_;
  std::string header_rows_;                  // the header row as SheetRows makes it
  std::vector<uint8_t> widths_;              // per column, of the current sheet
  std::vector<std::string> number_formats_;  // of the styles after kFirstFormatStyle
  std::vector<SheetSummary> sheets_;
  std::string buffer_;  // the markup of the piece being made
  size_t head_length_ = 0;
  uint64_t head_offset_ = 0;
  uint64_t rows_ = 0;  // of the current sheet, its header among them
  uint64_t cut_texts_ = 0;
};

}  // namespace

unsigned xlsx_row_threads(unsigned jobs) {
  return std::min(jobs, workbook_threads(jobs, host::usable_cpus()).rows);
}

std::unique_ptr<RowWriter> make_xlsx_writer(const WriterOptions& options, int file) {
  return std::make_unique<XlsxWriter>(options, file);
}

}  // namespace qad::tool
