// An aligned table with box lines for reading in a terminal, or with
// --vertical one block of "name | value" lines per record. The widths of the
// columns are measured on the first rows; the rest stream through, so memory
// stays flat. On a terminal the table fits its width: the widest text
// columns shrink and their cells are cut with "…", but never below a
// readable width, and a number, money, date or time is never cut (a cut
// number is a wrong one). When the columns cannot all be read at that width
// the records are shown vertically instead, and stderr says so. --wide cuts
// nothing and keeps every row, to measure them all. Each column is aligned
// as the file says; line breaks inside a value show as "↵". On a terminal,
// output taller than the screen goes through the pager.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "cell_text.h"
#include "pager.h"
#include "qad_format.h"
#include "row_writer.h"
#include "terminal_text.h"
#include "tool_error.h"

namespace qad::tool {
namespace {

constexpr char kNewlineMark[] = "\xE2\x86\xB5";  // U+21B5
// Rows measured before the widths are fixed: enough to see the usual
// widths, few enough to hold.
constexpr size_t kMeasuredRows = 2000;
// A text column shrinks no further than its header, or this many
// characters when the header is shorter.
constexpr size_t kReadable = 8;
// Each cell takes a space on each side and a "|" after it; the line starts with "|".
constexpr size_t kCellFrame = 3;
constexpr size_t kLineStart = 1;
constexpr char kVerticalSeparator[] = " | ";

using Cells = std::vector<std::string>;

size_t total_of(const std::vector<size_t>& widths) {
  return std::accumulate(widths.begin(), widths.end(), size_t{0});
}

// The room the cells of n columns have in a line of room characters.
size_t cell_budget(size_t room, size_t n) {
  const size_t frame = kLineStart + kCellFrame * n;
  return room > frame ? room - frame : 0;
}

// The widths that fit natural widths into room columns: each column as wide
// as it needs, the widest cut down to one common cap but none below its
// least width. The least widths must fit.
std::vector<size_t> fitted_widths(const std::vector<size_t>& natural,
                                  const std::vector<size_t>& least, size_t room) {
  const size_t budget = cell_budget(room, natural.size());
  if (total_of(natural) <= budget) return natural;
  auto under = [&](size_t cap) {
    std::vector<size_t> widths;
    for (size_t i = 0; i < natural.size(); ++i)
      widths.push_back(std::max(least[i], std::min(natural[i], cap)));
    return widths;
  };
  size_t cap = *std::max_element(natural.begin(), natural.end());
  while (cap > 0 && total_of(under(cap)) > budget) --cap;
  return under(cap);
}

// Numbers, money, dates and times are shown whole or not at all.
bool kept_whole(const OutColumn& column) {
  switch (column.field_type) {
    case format::TYPE_NUMBER:
    case format::TYPE_MONEY:
    case format::TYPE_DATE:
    case format::TYPE_TIME: return true;
    default: return false;
  }
}

// One line, and no control character reaches the terminal.
std::string cell_text(std::string_view text) {
  return escape_controls(one_line(text, kNewlineMark));
}

class TableWriter : public RowWriter {
 public:
  TableWriter(const WriterOptions& options, std::ostream& out)
      : options_(options), out_(out, options.screen), vertical_(options.vertical) {}

  void begin(const std::vector<OutColumn>& columns) override {
    columns_ = columns;
    for (const OutColumn& column : columns) header_.push_back(cell_text(column.header));
  }

  void row(const std::vector<OutValue>& values) override {
    Cells cells;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const OutValue& value = i < values.size() ? values[i] : std::nullopt;
      cells.push_back(cell_text(value ? *value : options_.null_text));
    }
    if (vertical_) return put_block(cells);
    if (widths_fixed_) return put_line(cells, true);
    held_.push_back(std::move(cells));
    if (!options_.wide && held_.size() == kMeasuredRows) fix_widths();
  }

  void end() override {
    if (!vertical_ && !widths_fixed_) fix_widths();
    if (!vertical_) put_rule();
    out_.finish();
  }

 private:
  // Cuts only to fit a terminal, and never with --wide.
  size_t room() const { return options_.wide ? 0 : options_.terminal_width; }

  void fix_widths() {
    std::vector<size_t> natural(columns_.size(), 1);
    auto measure = [&](const Cells& cells) {
      for (size_t i = 0; i < cells.size(); ++i)
        natural[i] = std::max(natural[i], display_width(cells[i]));
    };
    measure(header_);
    for (const Cells& cells : held_) measure(cells);
    widths_fixed_ = true;
    const std::vector<size_t> least = least_widths(natural);
    if (room() && total_of(least) > cell_budget(room(), least.size())) return show_vertically();
    widths_ = room() ? fitted_widths(natural, least, room()) : natural;
    put_rule();
    put_line(header_, false);
    put_rule();
    for (const Cells& cells : held_) put_line(cells, true);
    held_.clear();
    held_.shrink_to_fit();
  }

  // The narrowest each column may be and still be read: numbers, dates and
  // times whole, text as wide as its header or kReadable.
  std::vector<size_t> least_widths(const std::vector<size_t>& natural) const {
    std::vector<size_t> least;
    for (size_t i = 0; i < natural.size(); ++i)
      least.push_back(kept_whole(columns_[i])
                          ? natural[i]
                          : std::min(natural[i], std::max(display_width(header_[i]), kReadable)));
    return least;
  }

  // The rows held go out as blocks, and so does every row after them.
  void show_vertically() {
    report_note(std::to_string(columns_.size()) + " columns do not fit the terminal's " +
                std::to_string(room()) +
                " at a readable width: the records are shown vertically, as with --vertical "
                "(--wide keeps the table)");
    vertical_ = true;
    for (const Cells& cells : held_) put_block(cells);
    held_.clear();
    held_.shrink_to_fit();
  }

  // A cell is cut only to fit a terminal, and a number, date or time never.
  std::string fitted_cell(const std::string& cell, size_t i, size_t width) const {
    return room() && !kept_whole(columns_[i]) ? cut_to_width(cell, width) : cell;
  }

  void put_rule() {
    std::string line = "+";
    for (const size_t width : widths_) line += std::string(width + 2, '-') + '+';
    out_.put_line(line);
  }

  // A cell wider than its column is cut on a terminal; elsewhere, and for
  // the values never cut, it widens its own line, since nothing may be lost.
  void put_line(const Cells& cells, bool aligned) {
    std::string line = "|";
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string cell = fitted_cell(cells[i], i, widths_[i]);
      const size_t width = display_width(cell);
      const size_t pad = widths_[i] > width ? widths_[i] - width : 0;
      const host::Align align = aligned ? columns_[i].align : host::Align::Left;
      const size_t left = align == host::Align::Right    ? pad
                          : align == host::Align::Center ? pad / 2
                                                         : 0;
      line += ' ' + std::string(left, ' ') + cell + std::string(pad - left, ' ') + " |";
    }
    out_.put_line(line);
  }

  // psql's expanded layout: a rule naming the record, then a line per field.
  void put_block(const Cells& cells) {
    if (name_width_ == 0)
      for (const std::string& name : header_)
        name_width_ = std::max(name_width_, display_width(name));
    const std::string title = "-[ RECORD " + std::to_string(++records_) + " ]";
    const size_t rule = room() ? room() : title.size() + name_width_;
    out_.put_line(title + std::string(rule > title.size() ? rule - title.size() : 0, '-'));
    const size_t name_room = name_width_ + sizeof kVerticalSeparator - 1;
    const size_t value_room = room() > name_room ? room() - name_room : 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string name = room() ? cut_to_width(header_[i], room()) : header_[i];
      const size_t pad = name_width_ - std::min(name_width_, display_width(name));
      const std::string value = value_room ? fitted_cell(cells[i], i, value_room) : cells[i];
      out_.put_line(name + std::string(pad, ' ') + kVerticalSeparator + value);
    }
  }

  WriterOptions options_;
  PagedOutput out_;
  bool vertical_;  // --vertical, or the columns did not fit
  std::vector<OutColumn> columns_;
  Cells header_;
  std::vector<Cells> held_;  // rows before the widths are fixed
  std::vector<size_t> widths_;
  bool widths_fixed_ = false;
  size_t name_width_ = 0;
  uint64_t records_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> make_table_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<TableWriter>(options, out);
}

size_t terminal_width() {
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n > 0) return static_cast<size_t>(n);
  }
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 0;
}

}  // namespace qad::tool
