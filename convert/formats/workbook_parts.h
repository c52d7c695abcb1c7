// The parts of a workbook around its sheets' rows: the package's content
// types and relationships, the workbook with its sheets and their filters,
// the styles, the document properties, and each sheet's head and tail.
#ifndef QAD_TOOL_WORKBOOK_PARTS_H
#define QAD_TOOL_WORKBOOK_PARTS_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace qad::tool {

// The style of a cell as cellXfs counts them: the plain one, the bold
// header, then one per number format given to styles_xml.
constexpr uint32_t kPlainStyle = 0;
constexpr uint32_t kHeaderStyle = 1;
constexpr uint32_t kFirstFormatStyle = 2;

struct SheetSummary {
  std::string name;
  size_t columns = 0;
  uint64_t rows = 0;  // the header row among them
};

std::string sheet_part_name(size_t index);  // "xl/worksheets/sheet1.xml", ...

std::string content_types(size_t sheets);
std::string package_relationships();
std::string workbook_relationships(size_t sheets);
// The sheets in order, each with the autofilter's defined name over its cells.
std::string workbook_xml(const std::vector<SheetSummary>& sheets);
// Fonts, the bold one among them, and a cell style per number format.
std::string styles_xml(const std::vector<std::string>& number_formats);
std::string app_properties(const std::vector<SheetSummary>& sheets);
std::string core_properties(std::time_t created);

// A sheet's markup up to its first row: the declaration, the range of its
// cells, the frozen header row, the widths of its columns (in characters);
// white space between the elements makes it padded_length bytes when it is
// shorter.
std::string sheet_head(const SheetSummary& sheet, bool selected, const std::vector<size_t>& widths,
                       size_t padded_length = 0);
// The markup after the last row: the autofilter over the cells, the margins.
std::string sheet_tail(const SheetSummary& sheet);

}  // namespace qad::tool

#endif  // QAD_TOOL_WORKBOOK_PARTS_H
