/*
 * Describes each file given, as text or as an entry of one JSON array. describe opens a database
 * and gathers a Description, which put_text or put_json then prints. When a file fails, run_info
 * catches the exception, looks at the file again to tell a damaged database from other failures,
 * reports it and goes on with the next. The separators and brackets between entries belong to
 * run_info, not to the functions that print an entry.
 */
#include "info_command.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "conversion.h"
#include "damaged_input.h"
#include "database_files.h"
#include "encoding.h"
#include "input_database.h"
#include "json_text.h"
#include "load_filter.h"
#include "output_file.h"
#include "settings_text.h"
#include "terminal_text.h"
#include "tool_error.h"

namespace qad::tool {

CLI::App* setup_info(CLI::App& app, InfoOptions& options) {
  CLI::App* command = app.add_subcommand("info", "Describe databases: version, fields, records");
  command
      ->add_option("FILE", options.inputs,
                   "Database files; '-' reads one from standard input (a pipe, a FIFO or a "
                   "device is copied to a temporary file first)")
      ->required();
  command->add_flag("--json", options.json, "One JSON array with an object per file");
  add_encoding_option(*command, options.encoding);
  add_global_options(*command, options.global);
  return command;
}

namespace {

// Filled by describe and printed after it returns, when the InputDatabase and the Decoder it came
// from are gone.
struct Description {
  std::string path;
  host::ProbeResult probe;
  std::vector<OutColumn> columns;
  std::string currency;  // the symbol in UTF-8
};

Description describe(const host::FilterLibrary& filter, const InfoOptions& options,
                     const std::string& path) {
  // The mode given here and the one given to out_columns below are the same, so the columns are
  // described as the input was opened.
  InputDatabase input(filter, path, ValueMode::Shown);
  Decoder decoder(input.text_encoding(options.encoding));
  Description d;
  d.path = input.path();
  // Set before the columns, because out_columns reads d.probe.
  d.probe = input.probe();
  d.columns = out_columns(input.document().columns(), d.probe, decoder, ValueMode::Shown);
  // The symbol is one byte in the file's code page, but may take several in UTF-8, hence a string.
  // In code page 437 the byte 0x9C is the pound sign, which becomes the two bytes C2 A3.
  d.currency = decoder.to_utf8(std::string(1, static_cast<char>(d.probe.settings.currency_char)));
  return d;
}

// "whole", or the damage in the sentence every front end says.
std::string status_text(const std::vector<host::Damage>& damage) {
  return damage.empty() ? "whole" : host::damage_sentence(damage);
}

// The path, status, currency and headers may hold control characters, so they go through
// escape_controls before they reach a terminal. int{...} makes the styles print as numbers even
// where a field is character-sized.
void put_text(std::ostream& out, const Description& d) {
  const host::DisplaySettings& s = d.probe.settings;
  out << escape_controls(d.path) << "\n"
      << "  version " << d.probe.version << ", " << d.columns.size() << " fields, "
      << d.probe.records << " records\n"
      << "  status " << escape_controls(status_text(d.probe.damage)) << "\n"
      << "  dates " << date_style_layout(s.date_style) << " (style " << int{s.date_style}
      << "), times " << time_style_text(s.time_style) << " (style " << int{s.time_style} << ")\n"
      << "  decimal mark '" << decimal_mark(s.decimal_style) << "', money " << int{s.money_decimals}
      << " decimals, currency '" << escape_controls(d.currency) << "' "
      << currency_position_text(s.currency_pos) << (s.currency_space == 1 ? " with a space" : "")
      << "\n";
  for (size_t i = 0; i < d.columns.size(); ++i) {
    const OutColumn& c = d.columns[i];
    // Holds only the number, type and alignment; with names of up to 7 characters and up to 999
    // columns that is 23 characters. The header can have any length and is therefore streamed
    // separately. snprintf would cut a longer line, not overrun the buffer.
    char line[64];
    std::snprintf(line, sizeof line, "  %3zu  %-7s %-7s ", i + 1,
                  host::field_type_name(c.field_type), host::align_name(c.align));
    out << line << escape_controls(c.header) << "\n";
  }
}

using Json = nlohmann::ordered_json;

// Gives the stored style numbers next to their readable layouts. The decimal mark is wrapped in a
// string because the JSON library would store a bare char as a number.
Json settings_json(const Description& d) {
  const host::DisplaySettings& s = d.probe.settings;
  return {{"date_style", s.date_style},
          {"date_layout", date_style_layout(s.date_style)},
          {"time_style", s.time_style},
          {"time_layout", time_style_text(s.time_style)},
          {"decimal_mark", std::string(1, decimal_mark(s.decimal_style))},
          {"currency_symbol", d.currency},
          {"currency_position", currency_position_text(s.currency_pos)},
          {"currency_space", s.currency_space == 1},
          {"money_decimals", s.money_decimals}};
}

Json columns_json(const std::vector<OutColumn>& columns) {
  // Begun as an array, since a default Json is null: no columns then print as [] and not as null.
  Json out = Json::array();
  for (size_t i = 0; i < columns.size(); ++i) {
    const OutColumn& c = columns[i];
    out.push_back({{"position", i + 1},
                   {"name", c.header},
                   {"key", c.key},
                   {"type", host::field_type_name(c.field_type)},
                   {"alignment", host::align_name(c.align)}});
  }
  return out;
}

// Shared by the entries of files that opened and of those that did not; an empty list gives [].
Json damage_json(const std::vector<host::Damage>& damage) {
  Json out = Json::array();
  for (const host::Damage& d : damage)
    out.push_back({{"kind", host::damage_name(d.kind)},
                   {"offset", d.offset},
                   {"count", d.count},
                   {"what", d.what}});
  return out;
}

void put_json(std::ostream& out, const Description& d) {
  // A database can open and still have damage, so "damaged" here comes with its fields and
  // columns, unlike in put_json_failure.
  const Json description = {{"file", d.path},
                            {"status", d.probe.damage.empty() ? "whole" : "damaged"},
                            {"damage", damage_json(d.probe.damage)},
                            {"version", d.probe.version},
                            {"fields", d.columns.size()},
                            {"records", d.probe.records},
                            {"settings", settings_json(d)},
                            {"columns", columns_json(d.columns)}};
  out << json_document(description, -1);
}

// A file that could not be described: its error, and for a damaged database
// the damage found.
void put_json_failure(std::ostream& out, const std::string& path, const std::string& error,
                      const std::vector<host::Damage>& damage) {
  // "damaged" needs at least one damage in the list; with an empty list the entry says "failed"
  // and only the error tells why.
  const Json failure = {{"file", input_name(path)},
                        {"status", damage.empty() ? "failed" : "damaged"},
                        {"damage", damage_json(damage)},
                        {"error", error}};
  out << json_document(failure, -1);
}

// A file that did not open, probed: set when it is a damaged database.
std::optional<host::ProbeResult> damaged_unopened(const std::string& path) {
  // '-' is no path that could be opened again for classifying, so its failure stays a plain error.
  if (is_standard_input(path)) return std::nullopt;
  host::FileClass file = host::classify_file(path);
  if (file.kind != host::FileKind::Damaged) return std::nullopt;
  // A member of a local is not moved by a plain return, hence the explicit move.
  return std::move(file.probe);
}

}  // namespace

int run_info(const InfoOptions& options) {
  FilePlan files;
  for (const std::string& path : options.inputs) files.add_input(path);
  files.add_standard_output();
  int status = kExitOk;
  // Loaded before the opening bracket, so that an exception here leaves no half-begun array on
  // standard output.
  const host::FilterLibrary filter = load_filter(options.global);
  bool first = true;
  if (options.json) std::cout << "[";
  // Writes what goes before an entry. Two files with --json give "[", a line break and the first
  // entry, then a comma, a line break and the second; as text they are parted by an empty line.
  const auto next_entry = [&] {
    if (options.json)
      std::cout << (first ? "\n" : ",\n");
    else if (!first)
      std::cout << "\n";
    first = false;
  };
  // The first file, in input order, that did not read whole gives the code.
  const auto note_code = [&](int code) {
    // Keeps the first code that is not kExitOk: a whole file, then a damaged one, then a missing
    // one end in kExitIncomplete.
    if (status == kExitOk) status = code;
  };
  for (const std::string& path : options.inputs) {
    try {
      // Runs before next_entry, so that a file that throws here has not yet put a comma into the
      // array.
      const Description d = describe(filter, options, path);
      next_entry();
      if (options.json)
        put_json(std::cout, d);
      else
        put_text(std::cout, d);
      if (!d.probe.damage.empty()) note_code(kExitIncomplete);
    } catch (...) {
      // Any failure is this file's: the document goes on, whole, for the next.
      const ToolError error = current_error(input_name(path));
      const std::optional<host::ProbeResult> damaged = damaged_unopened(path);
      if (damaged)
        report_warning(
            unreadable_damage_warning(input_name(path), damaged->damage, damaged->problem));
      else
        report_error(error.what());
      // A damaged database counts as incomplete, whatever code its error carries; other failures
      // keep their own.
      note_code(damaged ? kExitIncomplete : error.code());
      if (options.json) {
        next_entry();
        put_json_failure(std::cout, path, error.what(),
                         damaged ? damaged->damage : std::vector<host::Damage>{});
      }
    }
  }
  // Without an entry the closing bracket follows the opening one directly, as "[]".
  if (options.json) std::cout << (first ? "]\n" : "\n]\n");
  // Flushed before the stream is tested, so that a write error still held back by buffering shows;
  // such an error outranks the files' own code.
  std::cout.flush();
  return std::cout ? status : kExitOutput;
}

}  // namespace qad::tool
