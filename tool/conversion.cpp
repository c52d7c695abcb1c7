/*
 * Converts one database into one output file or stream. convert opens the input, chooses the
 * target, gives the writer the columns, passes the rows through it and ends it. Rows go one at a
 * time through write_rows, or through write_rows_in_runs where several threads can share the work.
 * The output file is committed last, so a failure on the way leaves it uncommitted.
 */
#include "conversion.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "field_names.h"
#include "input_database.h"
#include "output_file.h"
#include "parallel_rows.h"
#include "settings_text.h"
#include "tool_error.h"

namespace qad::tool {
namespace {

namespace f = qad::format;

bool is_numeric_type(uint16_t type) { return type == f::TYPE_NUMBER || type == f::TYPE_MONEY; }

// The word "tab" means a tab; other text gives its first character, so ";x" yields ';'. Left
// empty, TSV gets a tab and the other formats a comma.
char delimiter_of(const ConvertOptions& options) {
  if (options.delimiter == "tab") return '\t';
  if (!options.delimiter.empty()) return options.delimiter[0];
  return options.format == Format::Tsv ? '\t' : ',';
}

// stem drops only the last extension: "data/stock.old.db" gives the table name "stock.old".
std::string table_name_of(const ConversionJob& job) {
  if (!job.table_name.empty()) return job.table_name;
  return std::filesystem::path(job.input).stem().string();
}

WriterOptions writer_options(const ConversionJob& job, const host::ProbeResult& probe,
                             Decoder& decoder) {
  const ConvertOptions& options = job.options;
  WriterOptions out;
  out.header = options.header;
  out.delimiter = delimiter_of(options);
  out.null_text = options.null_text;
  out.excel = options.excel;
  out.table_name = table_name_of(job);
  out.source_facts = source_facts(probe, decoder);
  out.source_facts.emplace_back("source_file",
                                std::filesystem::path(job.input).filename().string());
  out.source_facts.emplace_back("values", options.values == ValueMode::Plain ? "plain" : "shown");
  return out;
}

struct RowsWritten {
  uint64_t rows;
  uint64_t replaced;
};

// Rows read on several threads where the format and the file allow it.
RowsWritten write_all_rows(InputDatabase& input, const ConversionJob& job, Decoder& decoder,
                           RowWriter& writer, Progress* progress) {
  // The cast gives null for a writer that is no FragmentWriter. That, a single job or fewer than
  // two runs each lead to the single-thread loop below.
  auto* fragments = dynamic_cast<FragmentWriter*>(&writer);
  if (job.jobs > 1 && fragments && input.probe().runs.size() > 1) {
    const RunsResult runs =
        write_rows_in_runs(input, decoder, writer, *fragments, job.jobs, progress);
    return {runs.rows, decoder.replaced() + runs.replaced};
  }
  const uint64_t rows = write_rows(input.document(), decoder, writer, progress);
  // Read once the rows are done. The count also takes in bytes replaced in column names, which
  // convert decodes earlier with the same Decoder.
  return {rows, decoder.replaced()};
}

}  // namespace

uint64_t write_rows(host::Document& document, Decoder& decoder, RowWriter& writer,
                    Progress* progress, uint64_t skip) {
  uint64_t written = 0;
  document.read_rows([&](host::Row& row) {
    // Skipped records are not decoded, counted or shown as progress. With skip 2 and five records,
    // the first two calls bring it down to 0 and the result is 3.
    if (skip) return --skip, true;
    decode_row(row, decoder);
    writer.row(row);
    ++written;
    if (progress) progress->advance();
    return true;
  });
  return written;
}

void decode_row(host::Row& row, Decoder& decoder) {
  // Missing values stay nullopt, so the writers can still tell them from empty strings.
  for (host::Value& value : row)
    if (value) decoder.to_utf8_in_place(*value);
}

std::vector<OutColumn> out_columns(const std::vector<host::Column>& columns,
                                   const host::ProbeResult& probe, Decoder& decoder,
                                   ValueMode values) {
  std::vector<std::string> headers;
  for (const host::Column& column : columns) headers.push_back(decoder.to_utf8(column.name));
  // Making keys unique takes the whole list, so the headers are gathered first; keys[i] belongs to
  // headers[i].
  const std::vector<std::string> keys = unique_keys(headers);
  std::vector<OutColumn> out;
  for (size_t i = 0; i < columns.size(); ++i) {
    OutColumn column;
    column.header = headers[i];
    column.key = keys[i];
    column.align = columns[i].align;
    column.field_type = i < probe.fields.size() ? probe.fields[i].decoded.type : 0;
    column.numeric = values == ValueMode::Plain && is_numeric_type(column.field_type);
    out.push_back(std::move(column));
  }
  return out;
}

ConversionResult convert(const host::FilterLibrary& filter, const ConversionJob& job,
                         Progress* progress) {
  const ConvertOptions& options = job.options;
  // Checked before the input is opened, so a usage error costs no reading.
  if (needs_file(options.format) && job.output.empty())
    throw ToolError(kExitUsage, "this format is written to a file: give -o FILE");
  InputDatabase input(filter, job.input, options.values, job.jobs > 1 ? kRunBytes : 0);
  Decoder decoder(options.encoding);

  // Declared before the writer, so that when an exception unwinds, the writer is destroyed while
  // the file object still exists.
  std::optional<OutputFile> file;
  OutputTarget target{&std::cout, {}};
  if (!job.output.empty()) {
    file.emplace(job.output);
    target = needs_file(options.format) ? OutputTarget{nullptr, file->temp_path()}
                                        : OutputTarget{&file->stream(), {}};
  }
  std::unique_ptr<RowWriter> writer =
      make_writer(options.format, writer_options(job, input.probe(), decoder), target);
  writer->begin(out_columns(input.document().columns(), input.probe(), decoder, options.values));

  ConversionResult result;
  result.records = input.probe().records;
  if (progress) progress->add_total(result.records);
  try {
    const RowsWritten written = write_all_rows(input, job, decoder, *writer, progress);
    result.rows = written.rows;
    result.replaced = written.replaced;
    writer->end();
  } catch (const ToolError& error) {
    // Only output errors gain the name of the output; others, such as input errors, pass on
    // unchanged.
    if (error.code() != kExitOutput) throw;
    throw ToolError(error.code(),
                    (job.output.empty() ? "standard output" : job.output) + ": " + error.what());
  }
  // The writer must let go of the stream or temporary path before the file is committed.
  writer.reset();
  if (file) file->commit();
  return result;
}

std::string count_summary(const ConversionResult& result) {
  return std::to_string(result.rows) + " rows written, " + std::to_string(result.records) +
         " records in the file";
}

// A database with no records and no rows written counts as complete.
bool is_complete(const ConversionResult& result) { return result.rows == result.records; }

}  // namespace qad::tool
