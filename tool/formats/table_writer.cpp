// An aligned table with box lines for reading in a terminal, or with
// --vertical one block of "name | value" lines per record. The widths of the
// columns are measured on the first rows; the rest stream through, so memory
// stays flat. On a terminal the table fits its width: the widest columns
// shrink and their cells are cut with "…". --wide cuts nothing and keeps
// every row, to measure them all. Each column is aligned as the file says;
// line breaks inside a value show as "↵".
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "cell_text.h"
#include "row_writer.h"
#include "stream_end.h"
#include "terminal_text.h"

namespace qad::tool {
namespace {

constexpr char kNewlineMark[] = "\xE2\x86\xB5";  // U+21B5
// Rows measured before the widths are fixed: enough to see the usual
// widths, few enough to hold.
constexpr size_t kMeasuredRows = 2000;
// A shrunk column keeps room for a few characters and the "…".
constexpr size_t kNarrowest = 4;
// Each cell takes a space on each side and a "|" after it; the line starts with "|".
constexpr size_t kCellFrame = 3;
constexpr size_t kLineStart = 1;
constexpr char kVerticalSeparator[] = " | ";

using Cells = std::vector<std::string>;

// The widths that fit natural widths into room columns: each column as wide
// as it needs, the widest cut down to one common cap, none below kNarrowest
// (nor below its natural width when that is less).
std::vector<size_t> fitted_widths(const std::vector<size_t>& natural, size_t room) {
  const size_t frame = kLineStart + kCellFrame * natural.size();
  const size_t budget = room > frame ? room - frame : 0;
  if (std::accumulate(natural.begin(), natural.end(), size_t{0}) <= budget) return natural;
  auto total_under = [&](size_t cap) {
    size_t total = 0;
    for (const size_t w : natural) total += std::min(w, std::max(cap, kNarrowest));
    return total;
  };
  size_t cap = *std::max_element(natural.begin(), natural.end());
  while (cap > kNarrowest && total_under(cap) > budget) --cap;
  std::vector<size_t> widths;
  for (const size_t w : natural) widths.push_back(std::min(w, std::max(cap, kNarrowest)));
  return widths;
}

// One line, and no control character reaches the terminal.
std::string cell_text(std::string_view text) {
  return escape_controls(one_line(text, kNewlineMark));
}

class TableWriter : public RowWriter {
 public:
  TableWriter(const WriterOptions& options, std::ostream& out) : out_(out), options_(options) {}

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
    if (options_.vertical) return put_block(cells);
    if (widths_fixed_) return put_line(cells, true);
    held_.push_back(std::move(cells));
    if (!options_.wide && held_.size() == kMeasuredRows) fix_widths();
  }

  void end() override {
    if (!options_.vertical) {
      if (!widths_fixed_) fix_widths();
      put_rule();
    }
    flush_or_fail(out_);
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
    widths_ = room() ? fitted_widths(natural, room()) : natural;
    widths_fixed_ = true;
    put_rule();
    put_line(header_, false);
    put_rule();
    for (const Cells& cells : held_) put_line(cells, true);
    held_.clear();
    held_.shrink_to_fit();
  }

  void put_rule() {
    std::string line = "+";
    for (const size_t width : widths_) line += std::string(width + 2, '-') + '+';
    out_ << line << '\n';
  }

  // A cell wider than its column is cut on a terminal; elsewhere it widens
  // its own line, since nothing may be lost.
  void put_line(const Cells& cells, bool aligned) {
    std::string line = "|";
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string cell = room() ? cut_to_width(cells[i], widths_[i]) : cells[i];
      const size_t width = display_width(cell);
      const size_t pad = widths_[i] > width ? widths_[i] - width : 0;
      const host::Align align = aligned ? columns_[i].align : host::Align::Left;
      const size_t left = align == host::Align::Right    ? pad
                          : align == host::Align::Center ? pad / 2
                                                         : 0;
      line += ' ' + std::string(left, ' ') + cell + std::string(pad - left, ' ') + " |";
    }
    out_ << line << '\n';
  }

  // psql's expanded layout: a rule naming the record, then a line per field.
  void put_block(const Cells& cells) {
    if (name_width_ == 0)
      for (const std::string& name : header_)
        name_width_ = std::max(name_width_, display_width(name));
    const std::string title = "-[ RECORD " + std::to_string(++records_) + " ]";
    const size_t rule = room() ? room() : title.size() + name_width_;
    out_ << title << std::string(rule > title.size() ? rule - title.size() : 0, '-') << '\n';
    const size_t name_room = name_width_ + sizeof kVerticalSeparator - 1;
    const size_t value_room = room() > name_room ? room() - name_room : 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string name = room() ? cut_to_width(header_[i], room()) : header_[i];
      const size_t pad = name_width_ - std::min(name_width_, display_width(name));
      out_ << name << std::string(pad, ' ') << kVerticalSeparator
           << (value_room ? cut_to_width(cells[i], value_room) : cells[i]) << '\n';
    }
  }

  std::ostream& out_;
  WriterOptions options_;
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
