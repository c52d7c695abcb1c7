// A sheet's rows made apart from the sheet they go in, on the threads that
// read them: their markup, with marks where the row numbers go, which only
// the sheet knows (a run's first record is known only once the runs before
// it are counted), then a tail with the columns' widths and the texts cut.
// The sheet fills in the numbers as it copies the markup on, which is all
// that is left to its one thread.
#ifndef QAD_TOOL_SHEET_ROWS_H
#define QAD_TOOL_SHEET_ROWS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "row_writer.h"
#include "workbook_parts.h"

namespace qad::tool {

// Sheet markup never holds this byte (its texts escape control characters);
// the byte after it says what goes there.
constexpr char kRowsMark = '\x01';
enum class RowsMark : char {
  RowStart = 'r',   // <row r="N">, a row's start
  RowNumber = 'n',  // the current row's number, in a cell's reference
  Tail = 't',       // the tail, then its length (4 bytes): the rest of the text
};

// Column widths in characters: a bound so that one long text does not make
// a column wider than a screen.
constexpr uint8_t kWidestColumn = 60;
constexpr size_t kCellCharacters = 32767;  // longer texts are cut

// What every row of the workbook shares about one column: its cells' styles
// and its reference letters.
struct SheetColumn {
  uint32_t number = kPlainStyle;
  uint32_t date = kPlainStyle;
  uint32_t time = kPlainStyle;
  uint32_t time_seconds = kPlainStyle;
  std::string name;  // "A", "B", ...: for the cells that need their reference
};

struct SheetLayout {
  std::vector<OutColumn> columns;
  std::vector<SheetColumn> sheet_columns;
};

// The widest value of one column over a run of rows, both before and from
// any row of it: a run may be split between two sheets.
class ColumnWidths {
 public:
  // Rows come in order; width at most kWidestColumn.
  void add(uint32_t row, uint8_t width);
  uint8_t before(uint32_t row) const;  // over the rows before row
  uint8_t from(uint32_t row) const;    // over row and those after it
  void append_to(std::string& out) const;
  // Takes a column's widths, as append_to wrote them, off the front of in.
  static ColumnWidths taken_from(std::string_view& in);

 private:
  struct Step {
    uint32_t row;
    uint8_t width;
  };
  std::vector<Step> rising_;   // where the widest so far grows, in row order
  std::vector<Step> falling_;  // the widest from each row on, in row order
};

struct RowsTail {
  std::vector<ColumnWidths> widths;  // per column
  uint64_t cut_texts = 0;
  // Takes the tail off the end of rows, leaving their markup.
  static RowsTail taken_from(std::string_view& rows, size_t columns);
};

// A value's width in characters, at most kWidestColumn.
uint8_t value_width(std::string_view value);

class SheetRows {
 public:
  explicit SheetRows(const SheetLayout& layout);

  // Appends the header row's markup: the columns' names, bold.
  void header_row(std::string& out);
  void row(const std::vector<OutValue>& values, std::string& out);
  // Appends the tail of the rows since the last tail; the next row starts a
  // run of its own.
  void finish(std::string& out);
  uint32_t rows() const { return rows_; }

 private:
  void start_row(std::string& out);
  void write_cell(size_t i, const std::string& value, bool needs_reference, std::string& out);
  void open_cell(size_t i, uint32_t style, bool needs_reference, bool text, std::string& out);
  void write_text_cell(size_t i, std::string_view value, uint32_t style, bool needs_reference,
                       std::string& out);
  std::string_view cell_text(std::string_view text);

  const SheetLayout& layout_;
  std::vector<ColumnWidths> widths_;
  uint32_t rows_ = 0;
  uint64_t cut_texts_ = 0;
};

// The rows of a run read on another thread, as SheetRows makes them.
std::unique_ptr<RowWriter> make_sheet_fragment(const SheetLayout& layout, std::ostream& out);

}  // namespace qad::tool

#endif  // QAD_TOOL_SHEET_ROWS_H
