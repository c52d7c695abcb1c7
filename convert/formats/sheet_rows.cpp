/*
 * Builds the markup of a run of spreadsheet rows in a caller's buffer, with two-byte marks where
 * row numbers belong. SheetRows notes the width of each non-empty value under the row's index in
 * the run, and finish() appends those widths and the count of cut texts as a binary tail, then
 * resets for the next run. SheetFragment offers this as a RowWriter, whose end() adds the tail.
 * RowsTail::taken_from is the reading side: it strips the tail off again, so its reads must match
 * the appends in type and order.
 */
#include "sheet_rows.h"

#include <algorithm>
#include <cstring>

#include "markup_text.h"
#include "pending_text.h"
#include "sheet_xml.h"
#include "tool_error.h"
#include "typed_value.h"
#include "workbook_parts.h"

namespace qad::tool {
namespace {

// Spreadsheet dates count from 1900: an earlier date stays text.
constexpr int kFirstSheetYear = 1900;

// The most bytes UTF-8 takes for a character.
constexpr size_t kMostCharacterBytes = 4;

// UTF-8 continuation bytes have 10 as their top two bits; any other byte starts a character.
bool is_character_start(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Characters in UTF-8 text, as a cell counts them.
size_t character_count(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += is_character_start(c);
  return count;
}

// The bytes of the first characters of text.
size_t prefix_bytes(std::string_view text, size_t characters) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    // Stops at the start of the first character too many, so a cut never splits one: for one
    // character of the bytes C3 A9 61 it returns 2. Shorter text is returned at its full size.
    if (is_character_start(text[i]) && seen++ == characters) break;
  }
  return i;
}

// Bytes go out in the machine's own order, without padding; take_raw must ask for the same type.
template <typename T>
void append_raw(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T take_raw(std::string_view& in) {
  if (in.size() < sizeof(T)) throw InternalError("XLSX: the tail of a run of rows is cut short");
  T value;
  // Copied, because a value in the tail may start at any address, aligned or not.
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return value;
}

void append_mark(std::string& out, RowsMark mark) {
  out += kRowsMark;
  out += static_cast<char>(mark);
}

// The markup of a sheet's rows as SheetRows makes them.
class SheetFragment : public RowWriter {
 public:
  SheetFragment(const SheetLayout& layout, std::ostream& out) : rows_(layout), pending_(out) {}
  void begin(const std::vector<OutColumn>&) override {}
  void row(const std::vector<OutValue>& values) override {
    rows_.row(values, pending_.text());
    pending_.row_done();
  }
  // The tail has to be in the pending text before the write, since the reader looks for it at the
  // very end of the run.
  void end() override {
    rows_.finish(pending_.text());
    pending_.write();
  }

 private:
  SheetRows rows_;
  PendingText pending_;
};

}  // namespace

// Keeps only steps that can be an answer: widths strictly grow in rising_ and strictly shrink in
// falling_, so neither holds more than one step per width. Widths 5, 9, 3, 7 in rows 0 to 3 leave
// 5, 9 in rising_ and 9, 7 in falling_; before(1) is then 5 and from(2) is 7.
void ColumnWidths::add(uint32_t row, uint8_t width) {
  if (rising_.empty() || width > rising_.back().width) rising_.push_back({row, width});
  while (!falling_.empty() && falling_.back().width <= width) falling_.pop_back();
  falling_.push_back({row, width});
}

uint8_t ColumnWidths::before(uint32_t row) const {
  uint8_t widest = 0;
  for (const Step& step : rising_) {
    if (step.row >= row) break;
    // Widths grow along rising_, so the last step before row is the widest; with none the answer
    // is 0.
    widest = step.width;
  }
  return widest;
}

uint8_t ColumnWidths::from(uint32_t row) const {
  // Widths shrink along falling_, so the first step at or after row is the widest from there on.
  for (const Step& step : falling_)
    if (step.row >= row) return step.width;
  return 0;
}

void ColumnWidths::append_to(std::string& out) const {
  for (const std::vector<Step>* steps : {&rising_, &falling_}) {
    // Each list is a 4-byte count, then 5 bytes a step: row and width are appended singly to keep
    // the struct's padding out.
    append_raw(out, static_cast<uint32_t>(steps->size()));
    for (const Step& step : *steps) {
      append_raw(out, step.row);
      append_raw(out, step.width);
    }
  }
}

ColumnWidths ColumnWidths::taken_from(std::string_view& in) {
  ColumnWidths widths;
  for (std::vector<Step>* steps : {&widths.rising_, &widths.falling_}) {
    const auto count = take_raw<uint32_t>(in);
    for (uint32_t i = 0; i < count; ++i) {
      // Taken in a statement of its own, before the width, as append_to wrote them.
      const auto row = take_raw<uint32_t>(in);
      steps->push_back({row, take_raw<uint8_t>(in)});
    }
  }
  return widths;
}

// Works from the back, because the tail's raw numbers may themselves contain the mark's byte. One
// column without values has a tail of 8 + 4 + 4 = 16 bytes; after 100 bytes of markup the run is
// 122 long, and mark_at is 122 - 4 - 16 - 2 = 100.
RowsTail RowsTail::taken_from(std::string_view& rows, size_t columns) {
  std::string_view footer = rows.substr(rows.size() - std::min(rows.size(), sizeof(uint32_t)));
  const auto size = take_raw<uint32_t>(footer);
  const size_t mark_bytes = 2;
  // Checked before the subtraction below, which is unsigned and would wrap.
  if (rows.size() < sizeof(uint32_t) + size + mark_bytes)
    throw InternalError("XLSX: a run of rows without its tail");
  const size_t mark_at = rows.size() - sizeof(uint32_t) - size - mark_bytes;
  std::string_view in = rows.substr(mark_at + mark_bytes, size);
  if (rows[mark_at] != kRowsMark || rows[mark_at + 1] != static_cast<char>(RowsMark::Tail))
    throw InternalError("XLSX: a run of rows without its tail");
  rows = rows.substr(0, mark_at);
  RowsTail tail;
  tail.cut_texts = take_raw<uint64_t>(in);
  for (size_t i = 0; i < columns; ++i) tail.widths.push_back(ColumnWidths::taken_from(in));
  // Bytes left over mean the tail was written for a different number of columns.
  if (!in.empty()) throw InternalError("XLSX: the tail of a run of rows runs on");
  return tail;
}

// Counted in one pass without a branch a byte, which the compiler makes
// several bytes at a time; a value of as many bytes as the widest column's
// characters could take needs no count.
uint8_t value_width(std::string_view value) {
  if (value.size() >= size_t{kWidestColumn} * kMostCharacterBytes) return kWidestColumn;
  return static_cast<uint8_t>(std::min<size_t>(character_count(value), kWidestColumn));
}

// The layout is held by reference and must outlive this object.
SheetRows::SheetRows(const SheetLayout& layout) : layout_(layout), widths_(layout.columns.size()) {}

void SheetRows::header_row(std::string& out) {
  start_row(out);
  size_t next = 0;  // the column a cell without a reference would be in
  for (size_t i = 0; i < layout_.columns.size(); ++i) {
    const std::string& header = layout_.columns[i].header;
    if (header.empty()) continue;
    widths_[i].add(rows_, value_width(header));
    write_text_cell(i, header, kHeaderStyle, i != next, out);
    // With B empty, A sets next to 1, so C at index 2 gets a reference; D follows C directly and
    // needs none.
    next = i + 1;
  }
  out += "</row>";
  ++rows_;
}

void SheetRows::row(const std::vector<OutValue>& values, std::string& out) {
  start_row(out);
  size_t next = 0;
  // Columns beyond the values given get no cell, and values beyond the columns are ignored.
  for (size_t i = 0; i < layout_.columns.size() && i < values.size(); ++i) {
    if (!values[i] || values[i]->empty()) continue;
    // Measures the value as given, not the number or day count that the cell may hold instead.
    widths_[i].add(rows_, value_width(*values[i]));
    write_cell(i, *values[i], i != next, out);
    next = i + 1;
  }
  out += "</row>";
  ++rows_;
}

void SheetRows::finish(std::string& out) {
  append_mark(out, RowsMark::Tail);
  const size_t tail_start = out.size();
  append_raw(out, cut_texts_);
  for (ColumnWidths& widths : widths_) {
    widths.append_to(out);
    widths = ColumnWidths();
  }
  // The length covers neither the mark nor itself, as taken_from expects.
  append_raw(out, static_cast<uint32_t>(out.size() - tail_start));
  rows_ = 0;
  cut_texts_ = 0;
}

void SheetRows::start_row(std::string& out) { append_mark(out, RowsMark::RowStart); }

// Kinds without a case here, Decimal among them, leave the switch and are written as text,
// unchanged.
void SheetRows::write_cell(size_t i, const std::string& value, bool needs_reference,
                           std::string& out) {
  const OutColumn& column = layout_.columns[i];
  const SheetColumn& sheet_column = layout_.sheet_columns[i];
  if (column.typed) {
    const host::TypedValue typed = host::typed_value(column.field_type, std::string_view(value));
    switch (typed.kind) {
      case host::ValueKind::Integer:
        open_cell(i, sheet_column.number, needs_reference, false, out);
        append_integer(out, typed.integer);
        out += "</v></c>";
        return;
      case host::ValueKind::Real:
        open_cell(i, sheet_column.number, needs_reference, false, out);
        append_double(out, typed.real);
        out += "</v></c>";
        return;
      case host::ValueKind::Date:
        // The 1st of January 1900 becomes day 1, the lowest number written.
        if (typed.date.year < kFirstSheetYear) break;
        open_cell(i, sheet_column.date, needs_reference, false, out);
        append_integer(out, sheet_day_number(typed.date));
        out += "</v></c>";
        return;
      case host::ValueKind::Time:
        open_cell(i, typed.time.has_seconds ? sheet_column.time_seconds : sheet_column.time,
                  needs_reference, false, out);
        // A sheet keeps a time as a fraction of a day: noon is 0.5.
        append_double(out, host::day_fraction(typed.time));
        out += "</v></c>";
        return;
      default: break;
    }
  }
  write_text_cell(i, value, kPlainStyle, needs_reference, out);
}

// <c r="B7" s="2">, the reference only where a cell before it was left out.
void SheetRows::open_cell(size_t i, uint32_t style, bool needs_reference, bool text,
                          std::string& out) {
  out += "<c";
  if (needs_reference) {
    out += " r=\"";
    out += layout_.sheet_columns[i].name;
    append_mark(out, RowsMark::RowNumber);
    out += '"';
  }
  if (style != kPlainStyle) {
    out += " s=\"";
    append_integer(out, style);
    out += '"';
  }
  // The text form leaves its t tag open for write_text_cell to add xml:space; the caller closes
  // whichever elements were opened.
  out += text ? " t=\"inlineStr\"><is><t" : "><v>";
}

void SheetRows::write_text_cell(size_t i, std::string_view value, uint32_t style,
                                bool needs_reference, std::string& out) {
  // Cut first, since the cut can leave a space at the new end that must be preserved.
  const std::string_view text = cell_text(value);
  open_cell(i, style, needs_reference, true, out);
  out += has_edge_space(text) ? " xml:space=\"preserve\">" : ">";
  append_markup_text(out, text, Markup::Sheet);
  out += "</t></is></c>";
}

// The text as a cell takes it: whole, or cut to what a cell holds.
std::string_view SheetRows::cell_text(std::string_view text) {
  // The byte size settles most texts without a count, as characters never outnumber bytes; 40000
  // bytes of two-byte letters are 20000 characters and stay whole.
  if (text.size() <= kCellCharacters || character_count(text) <= kCellCharacters) return text;
  ++cut_texts_;
  return text.substr(0, prefix_bytes(text, kCellCharacters));
}

std::unique_ptr<RowWriter> make_sheet_fragment(const SheetLayout& layout, std::ostream& out) {
  return std::make_unique<SheetFragment>(layout, out);
}

}  // namespace qad::tool
