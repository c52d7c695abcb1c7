#include "format_table.h"
#include "row_writer.h"
#include "text_repair.h"

namespace qad::tool {

// The file's name and facts are not data copied as stored: a name may hold
// any bytes the file system takes, and every format writes it as text for
// its reader (a table's name, a title), so it is well-formed UTF-8 in all.
std::unique_ptr<RowWriter> make_writer(Format format, const WriterOptions& options,
                                       const OutputTarget& target) {
  const WriterFactory make = format_row(format).make;
  const TextRules rules = text_rules(format, options.dialect);
  TextRules for_names = rules;
  for_names.utf8 = true;
  const WriterOptions repaired = repaired_options(options, for_names);
  if (!rules.any()) return make(repaired, target);
  return repair_texts(make(repaired, target), rules, options.title, options.values_utf8);
}

}  // namespace qad::tool
