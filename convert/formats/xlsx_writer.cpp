// XLSX: a workbook for spreadsheets. Each sheet's markup is made row by row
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
#include <ctime>

#include "markup_text.h"
#include "piece_deflater.h"
#include "qad_format.h"
#include "row_writer.h"
#include "sheet_xml.h"
#include "tool_error.h"
#include "typed_value.h"
#include "workbook_parts.h"
#include "zip_container.h"

namespace qad::tool {
namespace {

constexpr uint64_t kSheetRows = 1048576;  // the header row among them
constexpr size_t kCellCharacters = 32767;
// Column widths in characters: room for the filter button, and a bound so
// that one long text does not make a column wider than a screen.
constexpr size_t kFilterButtonWidth = 2;
constexpr size_t kWidestColumn = 60;
constexpr char kSheetName[] = "Records";
constexpr char kGeneralFormat[] = "General";
// The most decimal places a field's format asks for apart from "as stored"
// and the hundreds of places of codes 0-3, which are shown as General.
constexpr uint8_t kMostFieldDecimals = 7;
// Spreadsheet dates count from 1900: an earlier date stays text.
constexpr int kFirstSheetYear = 1900;
// 2000-01-01 as a spreadsheet counts days.
constexpr int64_t kFirstDayOf2000 = 36526;
// Markup deflated as one piece: large enough that starting each piece
// without the ones before costs little, small enough to keep a few per
// thread in flight.
constexpr size_t kPieceBytes = 256 << 10;
// Compressing threads beyond which the one thread that makes the markup is
// the limit.
constexpr unsigned kMostDeflateThreads = 8;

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

unsigned deflate_threads(unsigned jobs) {
  return jobs <= 1 ? 0 : std::min(jobs, kMostDeflateThreads);
}

// What the workbook keeps of one column: its cells' styles, made once for the
// workbook, its reference letters and its width.
struct SheetColumn {
  uint32_t number = kPlainStyle;
  uint32_t date = kPlainStyle;
  uint32_t time = kPlainStyle;
  uint32_t time_seconds = kPlainStyle;
  std::string name;  // "A", "B", ...: for the cells that need their reference
  size_t width = 0;  // characters of the widest value of the current sheet
};

class XlsxWriter : public RowWriter {
 public:
  XlsxWriter(const WriterOptions& options, int file)
      : options_(options),
        zip_(file),
        deflater_(deflate_threads(options.jobs),
                  [this](std::string_view deflated) { zip_.write(deflated); }) {}

  void begin(const std::vector<OutColumn>& columns) override {
    columns_ = columns;
    for (size_t i = 0; i < columns_.size(); ++i) sheet_columns_.push_back(sheet_column_of(i));
    start_sheet();
  }

  void row(const std::vector<OutValue>& values) override {
    if (rows_ == kSheetRows) {
      finish_sheet();
      start_sheet();
    }
    start_row();
    size_t next = 0;  // the column a cell without a reference would be in
    for (size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
      if (!values[i] || values[i]->empty()) continue;
      write_cell(i, *values[i], i != next);
      next = i + 1;
    }
    end_row();
  }

  void end() override {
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
    const OutColumn& column = columns_[index];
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
    sheets_.push_back(SheetSummary{name, columns_.size(), 0});
    zip_.begin_entry(sheet_part_name(sheets_.size() - 1), true);
    head_length_ = longest_head().size();
    head_offset_ = zip_.reserve(stored_blocks_size(head_length_));
    rows_ = 0;
    buffer_ = deflater_.spare();
    start_row();
    size_t next = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const std::string& header = columns_[i].header;
      sheet_columns_[i].width = character_count(header);
      if (header.empty()) continue;
      write_text_cell(i, header, kHeaderStyle, i != next);
      next = i + 1;
    }
    end_row();
  }

  // The sheet's head as long as it can be: the most rows, every column at
  // its widest.
  std::string longest_head() const {
    const SheetSummary full{sheets_.back().name, columns_.size(), kSheetRows};
    return sheet_head(full, true,
                      std::vector<size_t>(columns_.size(), kWidestColumn + kFilterButtonWidth));
  }

  void finish_sheet() {
    SheetSummary& sheet = sheets_.back();
    sheet.rows = rows_;
    buffer_ += sheet_tail(sheet);
    deflater_.finish(std::move(buffer_));
    std::vector<size_t> widths;
    for (const SheetColumn& sheet_column : sheet_columns_)
      widths.push_back(std::min(sheet_column.width, kWidestColumn) + kFilterButtonWidth);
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

  void start_row() {
    ++rows_;
    buffer_ += "<row r=\"";
    append_integer(buffer_, static_cast<int64_t>(rows_));
    buffer_ += "\">";
  }

  void end_row() {
    buffer_ += "</row>";
    if (buffer_.size() < kPieceBytes) return;
    deflater_.add(std::move(buffer_));
    buffer_ = deflater_.spare();
  }

  void write_cell(size_t i, const std::string& value, bool needs_reference) {
    const OutColumn& column = columns_[i];
    SheetColumn& sheet_column = sheet_columns_[i];
    // A value no longer in bytes than the widest so far is no wider in characters.
    if (value.size() > sheet_column.width && sheet_column.width < kWidestColumn)
      sheet_column.width = std::max(sheet_column.width, character_count(value));
    if (column.typed) {
      const host::TypedValue typed = host::typed_value(column.field_type, std::string_view(value));
      switch (typed.kind) {
        case host::ValueKind::Integer:
          open_cell(i, sheet_column.number, needs_reference);
          append_integer(buffer_, typed.integer);
          return close_value_cell();
        case host::ValueKind::Real:
          open_cell(i, sheet_column.number, needs_reference);
          append_double(buffer_, typed.real);
          return close_value_cell();
        case host::ValueKind::Date:
          if (typed.date.year < kFirstSheetYear) break;
          open_cell(i, sheet_column.date, needs_reference);
          append_integer(buffer_, sheet_day_number(typed.date));
          return close_value_cell();
        case host::ValueKind::Time:
          open_cell(i, typed.time.has_seconds ? sheet_column.time_seconds : sheet_column.time,
                    needs_reference);
          append_double(buffer_, host::day_fraction(typed.time));
          return close_value_cell();
        default: break;
      }
    }
    write_text_cell(i, value, kPlainStyle, needs_reference);
  }

  // <c r="B7" s="2">, the reference only where a cell before it was left out.
  void open_cell(size_t i, uint32_t style, bool needs_reference, bool text = false) {
    buffer_ += "<c";
    if (needs_reference) {
      buffer_ += " r=\"";
      buffer_ += sheet_columns_[i].name;
      append_integer(buffer_, static_cast<int64_t>(rows_));
      buffer_ += '"';
    }
    if (style != kPlainStyle) {
      buffer_ += " s=\"";
      append_integer(buffer_, style);
      buffer_ += '"';
    }
    buffer_ += text ? " t=\"inlineStr\"><is><t" : "><v>";
  }

  void close_value_cell() { buffer_ += "</v></c>"; }

  void write_text_cell(size_t i, std::string_view value, uint32_t style, bool needs_reference) {
    const std::string_view text = cell_text(value);
    open_cell(i, style, needs_reference, true);
    buffer_ += has_edge_space(text) ? " xml:space=\"preserve\">" : ">";
    append_markup_text(buffer_, text, Markup::Sheet);
    buffer_ += "</t></is></c>";
  }

  // The text as a cell takes it: whole, or cut to what a cell holds.
  std::string_view cell_text(std::string_view text) {
    if (text.size() <= kCellCharacters || character_count(text) <= kCellCharacters) return text;
    ++cut_texts_;
    return text.substr(0, prefix_bytes(text, kCellCharacters));
  }

  WriterOptions options_;
  ZipContainer zip_;
  PieceDeflater deflater_;  // after zip_, which it writes to
  std::vector<OutColumn> columns_;
  std::vector<SheetColumn> sheet_columns_;
  std::vector<std::string> number_formats_;  // of the styles after kFirstFormatStyle
  std::vector<SheetSummary> sheets_;
  std::string buffer_;  // the markup of the piece being made
  size_t head_length_ = 0;
  uint64_t head_offset_ = 0;
  uint64_t rows_ = 0;  // of the current sheet, its header among them
  uint64_t cut_texts_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> make_xlsx_writer(const WriterOptions& options, int file) {
  return std::make_unique<XlsxWriter>(options, file);
}

}  // namespace qad::tool
