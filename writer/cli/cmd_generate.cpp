// qadwrite --generate N --seed S -o OUT: a database of generated records,
// written as it is generated so that any size fits in little memory.
#include <cstdio>
#include <stdexcept>

#include "commands.h"
#include "record_generator.h"

namespace qad::writer::cli {

int run_generate(const Options& options, std::ostream& err) {
  const std::vector<Column> columns = generated_columns(options.fields);
  Database header = header_database(options);
  header.fields = fields_of(columns);
  RecordGenerator generator(columns, options.seed);
  bool written = false;
  try {
    StreamWriter writer(options.output, header);
    for (uint64_t i = 0; i < options.generate; ++i) writer.add_record(generator.next());
    written = writer.finish();
    if (!written) err << options.output << ": cannot be written\n";
  } catch (const std::length_error& e) {
    err << e.what() << '\n';
  }
  if (!written) std::remove(options.output.c_str());
  return written ? 0 : 1;
}

}  // namespace qad::writer::cli
