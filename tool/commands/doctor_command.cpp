#include "doctor_command.h"

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "block_file.h"
#include "file_layout.h"
#include "health_map.h"
#include "input_database.h"
#include "json_text.h"
#include "output_file.h"
#include "terminal_text.h"
#include "tool_error.h"

namespace qad::tool {

CLI::App* setup_doctor(CLI::App& app, DoctorOptions& options) {
  CLI::App* command = app.add_subcommand(
      "doctor",
      "Show what a database file holds block by block and what is wrong with it: whole, "
      "damaged or not a database");
  command
      ->add_option("FILE", options.inputs,
                   "Database files; '-' reads one from standard input, as export does")
      ->required();
  command->add_flag("--json", options.json, "One JSON array with an object per file");
  command->add_flag("--blocks", options.blocks,
                    "List every block: offset, class, kind, length, used length, whether the "
                    "chain reaches it");
  command->add_option("--map", options.map,
                      "Draw the first file as a strip of its blocks into this SVG file");
  add_global_options(*command, options.global);
  return command;
}

namespace {

enum class Verdict { Whole, Damaged, NotADatabase };

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Whole: return "whole";
    case Verdict::Damaged: return "damaged";
    case Verdict::NotADatabase: return "not a database";
  }
  return "";
}

// Where the layout version was read, in words for a person.
const char* version_from_text(const host::FileLayout& layout) {
  switch (layout.version_from) {
    case host::VersionFrom::VersionBlock:
      return layout.chain.version ? "read from the version block"
                                  : "read from a version block that the chain does not reach";
    case host::VersionFrom::NamesBlock:
      return "no version block is left: told by the kind of the field names block";
    case host::VersionFrom::Descriptors:
      return "no version block is left: told by the size of the field descriptors";
    case host::VersionFrom::Unknown: return "no version block is left, and no other block tells";
  }
  return "";
}

// The same, as a key for scripts.
const char* version_from_name(host::VersionFrom from) {
  switch (from) {
    case host::VersionFrom::VersionBlock: return "version block";
    case host::VersionFrom::NamesBlock: return "names block";
    case host::VersionFrom::Descriptors: return "descriptors";
    case host::VersionFrom::Unknown: return "unknown";
  }
  return "";
}

constexpr char kOtherKind[] = "other";

const char* kind_name(uint8_t kind) {
  switch (kind) {
    case format::kKindRecord: return "record";
    case format::kKindNamesV3: return "names (version 3)";
    case format::kKindSettings: return "settings";
    case format::kKindDescriptors: return "descriptors";
    case format::kKindVersion: return "version";
    case format::kKindNamesV4: return "names (version 4)";
    default: return kOtherKind;
  }
}

// A block's kind by name, and by number when it has none.
std::string kind_text(uint8_t kind) {
  const std::string name = kind_name(kind);
  return name == kOtherKind ? name + " (" + std::to_string(kind) + ")" : name;
}

const char* fields_from_text(host::FieldsFrom from) {
  switch (from) {
    case host::FieldsFrom::Descriptors: return "the descriptors";
    case host::FieldsFrom::Given: return "another copy";
    case host::FieldsFrom::Records: return "the record blocks";
    case host::FieldsFrom::Unknown: return "nowhere";
  }
  return "";
}

// What doctor finds out about one file.
struct Diagnosis {
  std::string path;
  host::FileLayout layout;                // without its blocks: they are listed as handed over
  std::map<std::string, uint64_t> kinds;  // blocks by kind name
  int version = 0;
  Verdict verdict = Verdict::NotADatabase;
};

Diagnosis diagnosis_of(const std::string& path, const host::FileLayout& layout) {
  Diagnosis diagnosis{path, layout, {}, 0, Verdict::NotADatabase};
  for (const auto& [kind, count] : layout.blocks_by_kind) diagnosis.kinds[kind_name(kind)] += count;
  if (layout.version_from != host::VersionFrom::Unknown)
    diagnosis.version = layout.v4 ? format::kVersion4 : format::kVersion3;
  // The verdict every command gives: the blocks tell a database, whole or not.
  if (layout.is_database())
    diagnosis.verdict = layout.whole() && layout.chain.version ? Verdict::Whole : Verdict::Damaged;
  return diagnosis;
}

void put_summary(const Diagnosis& diagnosis) {
  const host::FileLayout& l = diagnosis.layout;
  std::cout << escape_controls(diagnosis.path) << ": " << verdict_name(diagnosis.verdict) << "\n";
  if (diagnosis.verdict == Verdict::NotADatabase) return;
  std::cout << "  version "
            << (diagnosis.version ? std::to_string(diagnosis.version) : std::string("unknown"))
            << " (" << version_from_text(diagnosis.layout) << ")\n  "
            << (l.fields ? std::to_string(*l.fields) : std::string("unknown")) << " fields (from "
            << fields_from_text(l.fields_from) << "), " << l.file_size << " bytes\n  blocks:";
  const char* separator = " ";
  for (const auto& [kind, count] : diagnosis.kinds) {
    std::cout << separator << count << " " << kind;
    separator = ", ";
  }
  std::cout << "\n  records: " << l.chain_records << " reached by the chain (" << l.chain_plausible
            << " readable), " << l.found_records << " more found by the scan\n";
  for (const host::Damage& d : l.damage)
    std::cout << "  fault at offset " << d.offset << ": " << escape_controls(d.what) << "\n";
}

void put_block_text(const host::LayoutBlock& b) {
  std::cout << "  " << b.header.pos << "\t" << int{b.header.block_class} << "\t"
            << kind_text(b.header.kind) << "\t" << b.header.length << "\t" << b.header.used << "\t"
            << (b.in_chain ? "reached" : "missed")
            << (b.fault == format::RecordFault::None
                    ? ""
                    : std::string("\t") + format::record_fault_text(b.fault))
            << "\n";
}

// What doctor --json says of a file, its blocks apart (FileReport).
nlohmann::json as_json(const Diagnosis& diagnosis) {
  const host::FileLayout& l = diagnosis.layout;
  nlohmann::json faults = nlohmann::json::array();
  for (const host::Damage& d : l.damage)
    faults.push_back({{"kind", host::damage_name(d.kind)},
                      {"offset", d.offset},
                      {"count", d.count},
                      {"what", d.what}});
  nlohmann::json out = {
      {"path", diagnosis.path},
      {"verdict", verdict_name(diagnosis.verdict)},
      {"version", diagnosis.version ? nlohmann::json(diagnosis.version) : nlohmann::json()},
      {"version_from", version_from_name(diagnosis.layout.version_from)},
      {"size", l.file_size},
      {"blocks_by_kind", diagnosis.kinds},
      {"records_in_chain", l.chain_records},
      {"records_readable_in_chain", l.chain_plausible},
      {"records_found_by_scan", l.found_records},
      {"faults", faults}};
  out["fields"] = l.fields ? nlohmann::json(*l.fields) : nlohmann::json(nullptr);
  return out;
}

nlohmann::json block_json(const host::LayoutBlock& b) {
  return {{"offset", b.header.pos},
          {"class", b.header.block_class},
          {"kind", b.header.kind},
          {"length", b.header.length},
          {"used", b.header.used},
          {"in_chain", b.in_chain},
          {"fault", b.fault == format::RecordFault::None
                        ? nlohmann::json(nullptr)
                        : nlohmann::json(format::record_fault_text(b.fault))}};
}

// Every line of a document `levels` levels of the layout's two spaces deeper.
std::string indented(const std::string& text, int levels) {
  const std::string pad(static_cast<size_t>(2 * levels), ' ');
  std::string out = pad;
  for (const char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

void write_map(const DoctorOptions& options, const FilePlan& files, const std::string& svg) {
  OutputFile file(options.map, files);
  file.stream() << svg;
  file.commit();
}

int exit_code_of(Verdict verdict) {
  switch (verdict) {
    case Verdict::Whole: return kExitOk;
    case Verdict::Damaged: return kExitIncomplete;
    case Verdict::NotADatabase: return kExitInput;
  }
  return kExitOk;
}

// Starts a file's object in the JSON array: the array's opening, or the
// comma after the object before.
void open_object(bool& described) {
  std::cout << (described ? ",\n" : "[\n");
  described = true;
}

// A file that could not be read, or not opened, still has its object in a
// JSON document, with the error that stopped it, as it has its line on
// standard error: every file given is in the array.
void put_failure_json(const std::string& name, const std::string& error, bool& described) {
  open_object(described);
  const nlohmann::json object = {{"path", name}, {"verdict", "failed"}, {"error", error}};
  std::cout << indented(json_document(object, 2), 1);
}

// One file's part of standard output, the file read once: what is said
// of it is written as soon as its layout is known (the layout hands the
// blocks over once the rest is read), its blocks as they are handed over.
// In a JSON document the file's object is laid out as the others are, its
// blocks its first key (the keys are in order); should the listing stop
// halfway, the object still closes, with the error in it.
class FileReport {
 public:
  // described: some file's JSON object has been written; written: this one's.
  FileReport(const DoctorOptions& options, bool& described, bool& written)
      : options_(options), described_(described), written_(written) {}

  bool begun() const { return begun_.has_value(); }

  void begin(Diagnosis diagnosis) {
    if (options_.json) {
      open_object(described_);
      written_ = true;
      if (options_.blocks) std::cout << head_of(object_of(diagnosis, "")) << "    \"blocks\": [";
    } else {
      put_summary(diagnosis);
      if (options_.blocks && diagnosis.verdict != Verdict::NotADatabase)
        std::cout << "  offset\tclass\tkind\tlength\tused\tchain\n";
    }
    begun_ = std::move(diagnosis);
  }

  void block(const host::LayoutBlock& b) {
    if (!options_.json) {
      if (begun_->verdict != Verdict::NotADatabase) put_block_text(b);
      return;
    }
    constexpr int kBlockLevel = 3;
    std::cout << (blocks_ ? ",\n" : "\n") << indented(json_document(block_json(b), 2), kBlockLevel);
    ++blocks_;
  }

  // The listing stopped by error, after begin. The blocks listed are true;
  // a table in words ends on a line saying that it stops short, and why.
  void stop(const std::string& error, const std::string& reason) {
    if (!options_.json && options_.blocks && begun_->verdict != Verdict::NotADatabase)
      std::cout << "  the listing stops here, short of the end of the file: " << reason << "\n";
    end(error);
  }

  // Once the file is read, or its listing stopped by error; after begin.
  void end(const std::string& error) {
    if (!options_.json) return;
    const std::string object = object_of(*begun_, error);
    if (!options_.blocks) {
      std::cout << object;
      return;
    }
    std::cout << (blocks_ ? "\n    ],\n" : "],\n") << object.substr(head_of(object).size());
  }

 private:
  static constexpr int kFileLevel = 1;

  static std::string object_of(const Diagnosis& diagnosis, const std::string& error) {
    nlohmann::json object = as_json(diagnosis);
    if (!error.empty()) object["error"] = error;
    return indented(json_document(object, 2), kFileLevel);
  }
  // The object's first line, its opening brace.
  static std::string head_of(const std::string& object) {
    return object.substr(0, object.find('\n') + 1);
  }

  const DoctorOptions& options_;
  bool& described_;
  bool& written_;
  std::optional<Diagnosis> begun_;
  uint64_t blocks_ = 0;
};

// A file that could not be read through is one that cannot be read, as one
// that cannot be opened: not a damaged one, its bytes were not all seen.
InputError unreadable(const std::string& name, const host::LayoutReadError& error) {
  return InputError(name + ": " + error.what());
}

// Diagnoses one file and writes what is found; the map, when asked for, is
// drawn from the same reading; gives the exit code of the verdict. Throws
// ToolError; what it wrote is whole, and written tells whether the file's
// JSON object was.
int doctor_file(const std::string& path, const DoctorOptions& options, const FilePlan& files,
                bool draw, bool& described, bool& written) {
  const InputSource source(path);
  host::BlockFilePtr file;
  try {
    file = host::open_file(source.path());
  } catch (const std::system_error& error) {
    throw InputError(source.name() + ": cannot open: " + error.code().message());
  }
  host::ByteWindow in(file.get());
  std::optional<HealthMap> map;
  if (draw) map.emplace(in.size());
  FileReport report(options, described, written);
  host::LayoutOptions layout_options;
  if (draw || options.blocks)
    layout_options.on_block = [&](const host::FileLayout& layout, const host::LayoutBlock& block) {
      if (map) map->add(block);
      if (!options.blocks) return;
      if (!report.begun()) report.begin(diagnosis_of(source.name(), layout));
      report.block(block);
    };
  host::FileLayout layout;
  try {
    layout = host::read_layout(in, layout_options);
  } catch (const host::LayoutReadError& error) {
    const InputError failure = unreadable(source.name(), error);
    if (report.begun())
      report.stop(failure.what(), in.failed_at() ? in.failure_text() : error.what());
    throw failure;
  } catch (...) {
    const ToolError failure = current_error(source.name());
    if (report.begun()) report.stop(failure.what(), failure.what());
    throw;
  }
  Diagnosis diagnosis = diagnosis_of(source.name(), layout);
  const int code = exit_code_of(diagnosis.verdict);
  if (!report.begun()) report.begin(std::move(diagnosis));
  report.end("");
  if (map) write_map(options, files, map->svg(source.name(), layout));
  return code;
}

// The files examined are the inputs; standard output and the map are the outputs.
FilePlan plan_files(const DoctorOptions& options) {
  FilePlan files;
  for (const std::string& path : options.inputs) files.add_input(path);
  files.add_standard_output();
  if (!options.map.empty()) files.add_output(options.map, "--map");
  return files;
}

}  // namespace

int run_doctor(const DoctorOptions& options) {
  const FilePlan files = plan_files(options);
  int status = kExitOk;
  bool described = false;  // a file's JSON object has been written
  for (const std::string& path : options.inputs) {
    int code = kExitOk;
    bool written = false;  // the file's JSON object
    try {
      code =
          doctor_file(path, options, files, !options.map.empty() && path == options.inputs.front(),
                      described, written);
    } catch (...) {
      // Any failure is this file's: the document goes on, whole, for the next.
      const ToolError error = current_error(input_name(path));
      report_error(error.what());
      if (options.json && !written) put_failure_json(input_name(path), error.what(), described);
      code = error.code();
    }
    if (status == kExitOk) status = code;
  }
  if (options.json) std::cout << (described ? "\n]" : "[]") << "\n";
  std::cout.flush();
  return std::cout ? status : kExitOutput;
}

}  // namespace qad::tool
