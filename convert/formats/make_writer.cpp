#include "format_table.h"
#include "row_writer.h"
#include "text_repair.h"

namespace qad::tool {

std::unique_ptr<RowWriter> make_writer(Format format, const WriterOptions& options,
                                       const OutputTarget& target) {
  const WriterFactory make = format_row(format).make;
  const TextRules rules = text_rules(format, options.dialect);
  if (!rules.any()) return make(options, target);
  const WriterOptions repaired = repaired_options(options, rules);
  return repair_texts(make(repaired, target), rules, repaired.title);
}

}  // namespace qad::tool
