#include "conversion.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "database_files.h"
#include "format_table.h"
#include "input_database.h"
#include "output_file.h"
#include "parallel_rows.h"
#include "row_pump.h"
#include "row_shaping.h"
#include "settings_text.h"
#include "tool_error.h"
#include "utf8_text.h"

namespace qad::tool {
namespace {

// The records' table of a database read from standard input.
constexpr char kStandardInputTable[] = "records";

// The input's file name, as the output's metadata keeps it.
std::string source_name(const std::string& input) {
  return is_standard_input(input) ? input_name(input)
                                  : std::filesystem::path(input).filename().string();
}

uint64_t rows_wanted(uint64_t records, const RowSelection& selection) {
  const uint64_t left = records > selection.offset ? records - selection.offset : 0;
  return selection.limited ? std::min(left, selection.limit) : left;
}

// The records --offset and --limit leave; all of them when neither is given.
RowRange row_range(const RowSelection& selection) {
  RowRange range;
  range.skip = selection.offset;
  if (selection.limited) range.limit = selection.limit;
  return range;
}

// CSV's separator; TSV's is always a tab, and no other format has one.
char delimiter_of(const ConvertOptions& options) {
  constexpr char kCsvDelimiter = ',';
  if (options.delimiter == "tab") return '\t';
  if (!options.delimiter.empty()) return options.delimiter[0];
  return kCsvDelimiter;
}

// Texts decoded from a code page are UTF-8, and so are the plain dates and
// times, unless a layout given for them holds bytes that are not. Raw texts
// are the stored bytes.
bool values_are_utf8(Encoding encoding, const PlainLayouts& layouts) {
  return encoding != Encoding::Raw && is_valid_utf8(layouts.date_format) &&
         is_valid_utf8(layouts.time_format);
}

WriterOptions writer_options(const ConversionJob& job, const host::ProbeResult& probe,
                             Decoder& decoder) {
  const ConvertOptions& options = job.options;
  WriterOptions out;
  out.header = options.header;
  out.delimiter = delimiter_of(options);
  out.null_text = options.null_text;
  out.excel = options.excel;
  out.table_name = table_name_for(job.input, job.table_name);
  out.dialect = options.dialect;
  out.terminal_width = is_standard_output(job.output) ? terminal_width() : 0;
  out.wide = options.wide;
  out.vertical = options.vertical;
  if (options.format == Format::Table && is_standard_output(job.output))
    out.screen = screen_of_standard_output(!options.no_pager);
  out.source_facts = source_facts(probe, decoder);
  out.settings = probe.settings;
  out.currency_symbol =
      decoder.to_utf8(std::string(1, static_cast<char>(probe.settings.currency_char)));
  out.title = source_name(job.input);
  out.jobs = job.jobs;
  out.values_utf8 = values_are_utf8(decoder.encoding(), options.layouts);
  out.source_facts.emplace_back("source_file", source_name(job.input));
  out.source_facts.emplace_back("values",
                                options.value_mode() == ValueMode::Plain ? "plain" : "shown");
  return out;
}

struct RowsWritten {
  uint64_t rows;
  uint64_t replaced;
};

// Rows read on several threads where the format and the file allow it.
std::string cut_text(const InputDatabase::Cut& cut, const std::vector<OutColumn>& columns) {
  std::vector<std::string> names;
  for (const OutColumn& column : columns) names.push_back(column.header);
  return host::cut_record_text(cut.number, cut.record, names);
}

// fields marks those written (empty: all): the others the filter neither
// reads nor lays out.
// gate: the runs' first turn at the output, opened once the output is begun.
RowsWritten write_all_rows(InputDatabase& input, const ConversionJob& job, Decoder& decoder,
                           RowWriter& writer, const std::vector<bool>& fields, OutputGate& gate,
                           Progress* progress) {
  const RowDecoding decoding{decoder, input.plain_finish()};
  input.document().fill_only(fields);
  // A range of records is read on one thread: where it starts is known only
  // by counting the records before it.
  if (job.selection.cuts_rows())
    return {pump_rows(input.document(), decoding, writer, progress, row_range(job.selection)),
            decoder.replaced()};
  if (job.jobs > 1 && writer.fragments() && input.probe().runs.size() > 1) {
    const RunsResult runs = write_rows_in_runs(input, decoder, writer, fields,
                                               writer.fragments()->fragment_threads(job.jobs), gate,
                                               progress, job.timeline);
    return {runs.rows, decoder.replaced() + runs.replaced};
  }
  const uint64_t rows = pump_rows(input.document(), decoding, writer, progress);
  return {rows, decoder.replaced()};
}

std::string output_name(const ConversionJob& job) {
  return is_standard_output(job.output) ? "standard output" : job.output;
}

// Runs step, putting the output's name before what a writer says fails:
// writers do not know where their output goes.
template <typename Step>
auto naming_the_output(const ConversionJob& job, Step step) {
  try {
    return step();
  } catch (const OutputError& error) {
    throw OutputError(output_name(job) + ": " + error.what());
  }
}

ConversionResult convert_unguarded(const host::FilterLibrary& filter, const ConversionJob& job,
                                   Progress* progress) {
  const ConvertOptions& options = job.options;
  if (needs_file(options.format) && is_standard_output(job.output))
    throw UsageError("this format is written to a file: give -o FILE");
  std::optional<InputDatabase> opened;
  const InputSource source = job.source ? *job.source : InputSource(job.input);
  if (job.recovery)
    opened.emplace(filter, source, options.value_mode(), job.recovery);
  else
    opened.emplace(filter, source, options.value_mode(), job.jobs > 1 ? kRunBytes : 0,
                   reading_threads(options.format, job.jobs));
  InputDatabase& input = *opened;
  note_step(job.timeline, "probed: the file walked and checked, runs planned");
  const Encoding encoding = input.text_encoding(options.encoding);
  Decoder decoder(encoding);

  std::optional<OutputFile> file;
  std::optional<StandardOutput> standard;
  OutputTarget target{};
  if (is_standard_output(job.output)) {
    target.stream = &standard.emplace().stream();
  } else {
    file.emplace(job.output, *job.files);
    target = needs_file(options.format) ? OutputTarget{nullptr, file->temp_file()}
                                        : OutputTarget{&file->stream()};
  }
  std::unique_ptr<RowWriter> writer = naming_the_output(job, [&] {
    return make_writer(options.format, writer_options(job, input.probe(), decoder), target);
  });
  writer = shape_rows(std::move(writer), ShapingOptions{input.path(), job.selection.columns,
                                                        options.layouts, options.value_mode()});
  const std::vector<OutColumn> columns =
      out_columns(input.document().columns(), input.probe(), decoder, options.value_mode());
  OutputGate first_run_turn;
  naming_the_output(job, [&] { writer->begin(columns); });
  first_run_turn.open();
  const std::vector<bool> fields = fields_picked(job.selection.columns, columns, input.path());
  note_step(job.timeline, "output opened and begun");

  ConversionResult result;
  result.records = input.probe().records;
  result.wanted = rows_wanted(result.records, job.selection);
  result.version = input.probe().version;
  result.fields = input.document().columns().size();
  result.damage = input.probe().damage;
  for (const InputDatabase::Cut& cut : input.cut_records())
    result.cut.push_back(cut_text(cut, columns));
  result.encoding = encoding;
  if (progress) progress->add_total(result.records);
  naming_the_output(job, [&] {
    const RowsWritten written =
        write_all_rows(input, job, decoder, *writer, fields, first_run_turn, progress);
    result.rows = written.rows;
    result.replaced = written.replaced;
    writer->end();
  });
  note_step(job.timeline, "rows written, output ended");
  writer.reset();
  if (file) file->commit();
  note_step(job.timeline, "output committed");
  return result;
}

}  // namespace

// A name of the file system may hold any bytes; a table's name is text.
std::string table_name_for(const std::string& input, const std::string& asked) {
  if (asked.empty() && is_standard_input(input)) return kStandardInputTable;
  std::string name = asked.empty() ? std::filesystem::path(input).stem().string() : asked;
  make_valid_utf8(name);
  return name;
}

// What fails is thrown on once the output file is gone and the rows held are
// freed, so that running out of memory can be reported too.
ConversionResult convert(const host::FilterLibrary& filter, const ConversionJob& job,
                         Progress* progress) {
  try {
    return convert_unguarded(filter, job, progress);
  } catch (...) {
    throw current_error(job.input);
  }
}

std::string count_summary(const ConversionResult& result) {
  const std::string asked = result.wanted == result.records
                                ? ""
                                : " of the " + std::to_string(result.wanted) + " asked for";
  return std::to_string(result.rows) + " rows written" + asked + ", " +
         std::to_string(result.records) + " records in the file";
}

bool is_complete(const ConversionResult& result) {
  return result.rows == result.wanted && result.damage.empty();
}

std::string damage_warning(const std::string& input, const ConversionResult& result) {
  std::string line = input_name(input) + ": " + host::damage_sentence(result.damage);
  for (const std::string& cut : result.cut) line += "; " + cut;
  return line + "; " + count_summary(result) + "; qad recover " + input + " reads what remains";
}

}  // namespace qad::tool
