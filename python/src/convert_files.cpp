#include "convert_files.h"

#include <pybind11/stl.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "command_options.h"
#include "format_table.h"
#include "module_support.h"
#include "options.h"
#include "output_file.h"
#include "tool_error.h"

namespace py = pybind11;

namespace qad::python {
namespace {

using tool::BatchItem;
using tool::FormatSetting;

// The keyword convert_many takes each setting bound to formats by.
const char* setting_keyword(FormatSetting setting) {
  switch (setting) {
    case FormatSetting::Delimiter: return "delimiter";
    case FormatSetting::NoHeader: return "header";
    case FormatSetting::Excel: return "excel";
    case FormatSetting::Null: return "null";
    case FormatSetting::Dialect: return "dialect";
    case FormatSetting::Wide: return "wide";
    case FormatSetting::Vertical: return "vertical";
    case FormatSetting::NoPager: return "pager";
    case FormatSetting::Table: return "table";
  }
  return "";
}

// The format table, a dict per format in the order the tool lists them.
py::list formats() {
  py::list rows;
  for (const tool::FormatRow& row : tool::format_table()) {
    py::dict out;
    out["name"] = row.name;
    out["extension"] = row.extension;
    py::list chosen_by;
    for (const std::string_view extension : row.chosen_by) chosen_by.append(py::str(extension));
    out["chosen_by"] = chosen_by;
    out["values"] = tool::name_in(tool::value_mode_names(), row.values);
    out["needs_file"] = row.needs_file;
    py::list settings;
    for (const FormatSetting setting : row.settings) settings.append(setting_keyword(setting));
    out["settings"] = settings;
    rows.append(out);
  }
  return rows;
}

// The settings of a conversion as qad batch's command line gives them
// ("--format=csv", "--null=NA", ...), parsed by the tool's own options: the
// same checks, in the tool's words, a ValueError for any it refuses.
tool::ConvertOptions convert_options(std::vector<std::string> arguments) {
  CLI::App command("convert_many");
  tool::ConvertOptions options;
  tool::GlobalOptions global;
  tool::add_conversion_options(command, options, global);
  std::reverse(arguments.begin(), arguments.end());  // CLI11 takes the last first
  try {
    command.parse(arguments);
  } catch (const CLI::ParseError& error) {
    throw py::value_error(std::string("qad: convert_many: ") + error.what());
  } catch (const tool::UsageError& error) {
    throw py::value_error(std::string("qad: convert_many: ") + error.what());
  }
  return options;
}

// batch's manifest is CSV; its name is kept free among the outputs as
// batch keeps it, so that convert_many names its outputs as batch does.
constexpr tool::ManifestFormat kManifest = tool::ManifestFormat::Csv;

// A manifest row as batch writes it, counts as integers, None where batch
// leaves a field empty (no output, no counts of a file not read), and the
// exit code qad would give for it.
py::dict manifest_dict(const BatchItem& item) {
  py::dict out;
  for (const tool::ManifestField& field : tool::manifest_row(item)) {
    if (field.value.empty())
      out[field.name] = py::none();
    else if (field.count)
      out[field.name] = py::int_(std::stoull(field.value));
    else
      out[field.name] = os_text(field.value);
  }
  out["exit_code"] = static_cast<int>(item.code);
  return out;
}

py::dict planned(const BatchItem& item) {
  py::dict out;
  out["source"] = os_text(item.input);
  out["output"] = os_text(item.output);
  out["relative"] = os_text(item.relative.string());
  // Planning refused it: its manifest row, and it is not converted.
  out["failed"] = item.error.empty() ? py::object(py::none()) : py::object(manifest_dict(item));
  return out;
}

// Each source (path, its place below out_dir) with its output as qad batch
// names it: the tree mirrored, no names that differ in case alone, none
// over an input or another output (those get their error and exit code).
py::list plan_outputs(const std::vector<std::pair<std::string, std::string>>& sources,
                      const std::string& out_dir, const std::string& format_name) {
  refuse_nul(out_dir);
  const tool::Format format = convert_options({"--format=" + format_name}).format;
  std::vector<tool::BatchSource> given;
  for (const auto& [path, relative] : sources) {
    refuse_nul(path);
    refuse_nul(relative);
    given.push_back({path, relative});
  }
  std::vector<BatchItem> items;
  {
    py::gil_scoped_release unlocked;
    items = tool::plan_batch(std::move(given), out_dir, format, kManifest);
    tool::plan_batch_files(items, tool::manifest_path(out_dir, kManifest));
  }
  py::list out;
  for (const BatchItem& item : items) out.append(planned(item));
  return out;
}

// Raises ValueError for settings the tool refuses, on the client, before
// any file is handed to a worker.
void check_convert_options(const std::vector<std::string>& arguments) {
  convert_options(arguments);
}

// Converts source into output as qad batch converts one of its files, on
// one thread, with the interpreter's lock released: the output is written
// under a temporary name and renamed once complete, never over source.
py::dict convert_file(const std::string& source, const std::string& output,
                      const std::string& relative, const std::vector<std::string>& arguments,
                      const std::string& filter_path) {
  for (const std::string* given : {&source, &output, &relative, &filter_path}) refuse_nul(*given);
  const tool::ConvertOptions options = convert_options(arguments);
  const host::FilterLibrary& filter = filter_library(filter_path);
  BatchItem item;
  item.input = source;
  item.output = output;
  item.relative = relative;
  {
    py::gil_scoped_release unlocked;
    tool::FilePlan files;
    files.add_input(source);
    try {
      files.add_output(output, "an output of " + source);
    } catch (const tool::ToolError& error) {
      item.error = error.what();
      item.code = error.code();
    }
    constexpr unsigned kOneThread = 1;  // the cluster's workers run the files in parallel
    tool::convert_batch_item(filter, options, files, kOneThread, item);
  }
  return manifest_dict(item);
}

// The manifest row of a pattern that matched nothing, or a folder without a
// database: an input that failed, as qad batch counts one.
py::dict unmatched_row(const std::string& given, const std::string& error) {
  BatchItem item;
  item.input = given;
  item.error = error;
  item.code = tool::kExitInput;
  return manifest_dict(item);
}

// qad's exit codes by name, for the package to give and compare.
py::dict exit_codes() {
  py::dict codes;
  codes["ok"] = static_cast<int>(tool::kExitOk);
  codes["usage"] = static_cast<int>(tool::kExitUsage);
  codes["input"] = static_cast<int>(tool::kExitInput);
  codes["output"] = static_cast<int>(tool::kExitOutput);
  codes["filter"] = static_cast<int>(tool::kExitFilter);
  codes["incomplete"] = static_cast<int>(tool::kExitIncomplete);
  codes["memory"] = static_cast<int>(tool::kExitMemory);
  codes["internal"] = static_cast<int>(tool::kExitInternal);
  return codes;
}

}  // namespace

void add_conversion(py::module_& module) {
  module.attr("exit_codes") = exit_codes();
  module.def("unmatched_row", &unmatched_row, py::arg("given"), py::arg("error"));
  module.def("formats", &formats);
  module.def("check_convert_options", &check_convert_options, py::arg("arguments"));
  module.def("plan_outputs", &plan_outputs, py::arg("sources"), py::arg("out_dir"),
             py::arg("format"));
  module.def("convert_file", &convert_file, py::arg("source"), py::arg("output"),
             py::arg("relative"), py::arg("arguments"), py::arg("filter") = "");
}

}  // namespace qad::python
