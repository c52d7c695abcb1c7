#include "info_command.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include "conversion.h"
#include "encoding.h"
#include "input_database.h"
#include "json_text.h"
#include "load_filter.h"
#include "settings_text.h"
#include "tool_error.h"

namespace qad::tool {

CLI::App* setup_info(CLI::App& app, InfoOptions& options) {
  CLI::App* command = app.add_subcommand("info", "Describe databases: version, fields, records");
  command->add_option("FILE", options.inputs, "Database files")->required();
  command->add_flag("--json", options.json, "One JSON array with an object per file");
  add_encoding_option(*command, options.encoding);
  add_global_options(*command, options.global);
  return command;
}

namespace {

struct Description {
  std::string path;
  host::ProbeResult probe;
  std::vector<OutColumn> columns;
  std::string currency;  // the symbol in UTF-8
};

Description describe(const host::FilterLibrary& filter, const InfoOptions& options,
                     const std::string& path) {
  InputDatabase input(filter, path, ValueMode::Shown);
  Decoder decoder(options.encoding);
  Description d;
  d.path = path;
  d.probe = input.probe();
  d.columns = out_columns(input.document().columns(), d.probe, decoder, ValueMode::Shown);
  d.currency = decoder.to_utf8(std::string(1, static_cast<char>(d.probe.settings.currency_char)));
  return d;
}

void put_text(std::ostream& out, const Description& d) {
  const host::DisplaySettings& s = d.probe.settings;
  out << d.path << "\n"
      << "  version " << d.probe.version << ", " << d.columns.size() << " fields, "
      << d.probe.records << " records\n"
      << "  dates " << date_style_layout(s.date_style) << " (style " << int{s.date_style}
      << "), times " << time_style_text(s.time_style) << " (style " << int{s.time_style} << ")\n"
      << "  decimal mark '" << decimal_mark(s.decimal_style) << "', money " << int{s.money_decimals}
      << " decimals, currency '" << d.currency << "' " << currency_position_text(s.currency_pos)
      << (s.currency_space == 1 ? " with a space" : "") << "\n";
  for (size_t i = 0; i < d.columns.size(); ++i) {
    const OutColumn& c = d.columns[i];
    char line[64];
    std::snprintf(line, sizeof line, "  %3zu  %-7s %-7s ", i + 1,
                  host::field_type_name(c.field_type), host::align_name(c.align));
    out << line << c.header << "\n";
  }
}

void put_json_field(std::ostream& out, const char* name, const std::string& value, bool last) {
  put_json_string(out, name);
  out << ':';
  put_json_string(out, value);
  out << (last ? "" : ",");
}

void put_json(std::ostream& out, const Description& d) {
  const host::DisplaySettings& s = d.probe.settings;
  out << "{";
  put_json_field(out, "file", d.path, false);
  out << "\"version\":" << d.probe.version << ",\"fields\":" << d.columns.size()
      << ",\"records\":" << d.probe.records << ",\"settings\":{\"date_style\":" << int{s.date_style}
      << ",";
  put_json_field(out, "date_layout", date_style_layout(s.date_style), false);
  out << "\"time_style\":" << int{s.time_style} << ",";
  put_json_field(out, "time_layout", time_style_text(s.time_style), false);
  put_json_field(out, "decimal_mark", std::string(1, decimal_mark(s.decimal_style)), false);
  put_json_field(out, "currency_symbol", d.currency, false);
  put_json_field(out, "currency_position", currency_position_text(s.currency_pos), false);
  out << "\"currency_space\":" << (s.currency_space == 1 ? "true" : "false")
      << ",\"money_decimals\":" << int{s.money_decimals} << "},\"columns\":[";
  for (size_t i = 0; i < d.columns.size(); ++i) {
    const OutColumn& c = d.columns[i];
    out << (i ? "," : "") << "{\"position\":" << i + 1 << ",";
    put_json_field(out, "name", c.header, false);
    put_json_field(out, "key", c.key, false);
    put_json_field(out, "type", host::field_type_name(c.field_type), false);
    put_json_field(out, "alignment", host::align_name(c.align), true);
    out << "}";
  }
  out << "]}";
}

}  // namespace

int run_info(const InfoOptions& options) {
  int status = kExitOk;
  try {
    const host::FilterLibrary filter = load_filter(options.global);
    bool first = true;
    if (options.json) std::cout << "[";
    for (const std::string& path : options.inputs) {
      try {
        const Description d = describe(filter, options, path);
        if (options.json) {
          std::cout << (first ? "\n" : ",\n");
          put_json(std::cout, d);
        } else {
          if (!first) std::cout << "\n";
          put_text(std::cout, d);
        }
        first = false;
      } catch (const ToolError& error) {
        report_error(error.what());
        status = error.code();
      }
    }
    if (options.json) std::cout << (first ? "]\n" : "\n]\n");
  } catch (const ToolError& error) {
    report_error(error.what());
    return error.code();
  }
  std::cout.flush();
  return std::cout ? status : kExitOutput;
}

}  // namespace qad::tool
