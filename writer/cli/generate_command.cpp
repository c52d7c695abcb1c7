// The records are written as they are generated, so that any size fits in
// little memory.
#include "generate_command.h"

#include <cstdio>
#include <stdexcept>

#include "record_generator.h"

namespace qad::writer::cli {

// Options not given on the command line keep the defaults of GenerateOptions, so runs without
// --seed produce the same records.
CLI::App* setup_generate(CLI::App& app, GenerateOptions& options) {
  CLI::App* command = app.add_subcommand("generate", "A database of generated records");
  command->add_option("records", options.records, "Records to generate")->required();
  command->add_option("--seed", options.seed, "Seed of the generated records");
  command->add_option("--fields", options.fields,
                      "Fields of the generated records (at most 2047 in version 4, 2184 in 3; "
                      "the texts of a record of many fields are shortened to fit its block)");
  add_header_options(*command, options.header);
  return command;
}

// The header's fields and the generator come from the same columns, which keeps values and fields
// in step by position.
int run_generate(const GenerateOptions& options, std::ostream& err) {
  const std::vector<Column> columns = generated_columns(options.fields);
  Database header = header_database(options.header);
  header.fields = fields_of(columns);
  RecordGenerator generator(columns, options.seed);
  bool written = false;
  try {
    StreamWriter writer(options.header.output, header);
    // next() hands out its one reused record, so each must be passed on before the next is made.
    for (uint64_t i = 0; i < options.records; ++i) writer.add_record(generator.next());
    written = writer.finish();
    if (!written) err << options.header.output << ": cannot be written\n";
  } catch (const std::length_error& e) {
    err << e.what() << '\n';
  }
  // The writer's scope is the try block, so it is destroyed before the file is removed. This
  // covers both a failed finish() and a std::length_error.
  if (!written) std::remove(options.header.output.c_str());
  return written ? 0 : 1;
}

}  // namespace qad::writer::cli
