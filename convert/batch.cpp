/*
 * Plans and carries out the conversion of many input files into one output directory, then records
 * how each went in a manifest. plan_batch gives every source an output name of its own, and
 * plan_batch_files enters inputs and outputs in a FilePlan. convert_batch_item then handles one
 * item at a time. The BatchItem carries the state between these steps: errors, damage, result and
 * exit code gather in it, and the manifest rows are derived from it, so the manifest has to be
 * written after the conversions.
 */
#include "batch.h"

#include <map>
#include <ostream>
#include <set>

#include "ascii_case.h"
#include "block_file.h"
#include "damaged_input.h"
#include "database_files.h"
#include "file_walk.h"
#include "json_text.h"

namespace qad::tool {

namespace fs = std::filesystem;

namespace {

constexpr char kManifestStem[] = "manifest";

const char* manifest_extension(ManifestFormat format) {
  return format == ManifestFormat::Jsonl ? ".jsonl" : ".csv";
}

std::string manifest_name(ManifestFormat format) {
  return std::string(kManifestStem) + manifest_extension(format);
}

// A directory of the input tree named like the manifest would stand in its
// way: it becomes NAME_2 (or _3, ...) below OUTDIR.
void move_aside_from_manifest(std::vector<BatchSource>& sources, const std::string& manifest) {
  // Holds the first path component of sources that lie in a directory; files at the top level are
  // left out, as they make no directory.
  std::set<std::string> top_dirs;
  for (const BatchSource& source : sources)
    if (source.relative.has_parent_path())
      top_dirs.insert(host::ascii_lowered(source.relative.begin()->string()));
  if (!top_dirs.count(host::ascii_lowered(manifest))) return;
  std::string renamed;
  // With directories manifest.csv and manifest.csv_2 both present, the first try is taken and the
  // second gives manifest.csv_3.
  for (int suffix = 2; renamed.empty() || top_dirs.count(host::ascii_lowered(renamed)); ++suffix)
    renamed = manifest + "_" + std::to_string(suffix);
  for (BatchSource& source : sources) {
    if (!source.relative.has_parent_path() ||
        host::ascii_lowered(source.relative.begin()->string()) != host::ascii_lowered(manifest))
      continue;
    // Only the first component changes: manifest.csv/a/b.qad becomes manifest.csv_2/a/b.qad.
    fs::path moved = renamed;
    for (auto part = std::next(source.relative.begin()); part != source.relative.end(); ++part)
      moved /= *part;
    source.relative = moved;
  }
}

// Every directory the outputs go into, below OUTDIR, case folded.
std::set<std::string> directories_made(const std::vector<BatchSource>& sources) {
  std::set<std::string> dirs;
  // Climbs from each file's directory towards the top: a/b/c.qad adds a/b, then a. Meeting a
  // directory already in the set ends the climb, because its parents were added along with it.
  for (const BatchSource& source : sources)
    for (fs::path dir = source.relative.parent_path(); !dir.empty(); dir = dir.parent_path())
      if (!dirs.insert(host::ascii_lowered(dir.string())).second) break;
  return dirs;
}

// For a damaged file, the damage first; for one read, the code page too.
std::string message_of(const BatchItem& item) {
  // Without a result the text explains the failure, joined with the damage if some was found.
  if (!item.result)
    return item.damage.empty() ? item.error : unreadable_damage_text(item.damage, item.error);
  std::string message;
  if (!item.damage.empty()) message = host::damage_sentence(item.damage) + "; ";
  return message + count_summary(*item.result) + "; encoding " +
         encoding_name(item.result->encoding);
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b,c becomes "a""b,c".
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

void put_manifest_csv(std::ostream& out, const std::vector<BatchItem>& items) {
  // The header takes its names from the first row, so an empty batch writes nothing at all, not
  // even a header.
  bool header = true;
  for (const BatchItem& item : items) {
    const std::vector<ManifestField> row = manifest_row(item);
    if (header) {
      for (size_t i = 0; i < row.size(); ++i) out << (i ? "," : "") << row[i].name;
      out << "\n";
      header = false;
    }
    for (size_t i = 0; i < row.size(); ++i) out << (i ? "," : "") << csv_field(row[i].value);
    out << "\n";
  }
}

void put_manifest_jsonl(std::ostream& out, const std::vector<BatchItem>& items) {
  for (const BatchItem& item : items) {
    const std::vector<ManifestField> row = manifest_row(item);
    out << "{";
    for (size_t i = 0; i < row.size(); ++i) {
      out << (i ? "," : "");
      put_json_name(out, row[i].name);
      out << ":";
      // Counts are numbers; a missing one is null.
      if (row[i].count)
        out << (row[i].value.empty() ? "null" : row[i].value);
      else
        put_json_name(out, row[i].value);
    }
    out << "}\n";
  }
}

}  // namespace

std::string manifest_path(const std::string& out_dir, ManifestFormat manifest) {
  return (fs::path(out_dir) / manifest_name(manifest)).string();
}

// Linear in the files: each name is looked up in sets, and each stem
// remembers the next suffix to try.
std::vector<BatchItem> plan_batch(std::vector<BatchSource> sources, const std::string& out_dir,
                                  Format format, ManifestFormat manifest_format) {
  const std::string manifest = manifest_name(manifest_format);
  // Has to run before directories_made, which would otherwise collect the old directory names.
  move_aside_from_manifest(sources, manifest);
  const std::set<std::string> dirs = directories_made(sources);
  // The manifest's name is taken from the start: an output that would be manifest.csv beside a CSV
  // manifest becomes manifest_2.csv.
  std::set<std::string> taken = {host::ascii_lowered(manifest)};
  std::map<std::string, int> next_suffix;
  const std::string extension = extension_of(format);
  std::vector<BatchItem> items;
  items.reserve(sources.size());
  for (const BatchSource& source : sources) {
    const fs::path dir = source.relative.parent_path();
    const std::string stem = source.relative.stem().string();
    fs::path relative = dir / (stem + extension);
    // A name is refused if an earlier output has it or if a directory needs it. Keys are lowered,
    // so A.csv and a.csv clash.
    const auto in_use = [&](const fs::path& name) {
      const std::string key = host::ascii_lowered(name.string());
      return taken.count(key) || dirs.count(key);
    };
    if (in_use(relative)) {
      // A reference into the map, so the increment below is remembered for the next file of the
      // same stem. Three sources that all want x/report.csv get report.csv, report_2.csv and
      // report_3.csv, the third starting its search at 3.
      int& suffix =
          next_suffix.try_emplace(host::ascii_lowered((dir / stem).string()), 2).first->second;
      do relative = dir / (stem + "_" + std::to_string(suffix++) + extension);
      while (in_use(relative));
    }
    taken.insert(host::ascii_lowered(relative.string()));
    BatchItem item;
    item.input = source.path;
    item.relative = relative;
    item.output = (fs::path(out_dir) / relative).string();
    items.push_back(std::move(item));
  }
  return items;
}

// A ToolError over the manifest leaves this function and stops the batch, whereas one over an
// item's output is stored in that item and the others go on.
FilePlan plan_batch_files(std::vector<BatchItem>& items, const std::string& manifest) {
  FilePlan files;
  for (const BatchItem& item : items) files.add_input(item.input);
  files.add_standard_output();
  files.add_output(manifest, "the manifest");
  for (BatchItem& item : items) {
    try {
      files.add_output(item.output, "an output of " + item.input);
    } catch (const ToolError& error) {
      item.error = error.what();
      item.code = error.code();
    }
  }
  return files;
}

void convert_batch_item(const host::FilterLibrary& filter, const ConvertOptions& options,
                        const FilePlan& files, unsigned threads, BatchItem& item) {
  // An error set during planning means the output was refused, so the item must not be converted.
  if (!item.error.empty()) return;
  try {
    // A FIFO would block the batch, and a device is no archive.
    if (!is_regular_file(item.input))
      throw InputError(item.input + ": not a regular file; batch reads files only");
    // With an error_code the call does not throw filesystem_error, which the ToolError handler
    // below would not catch.
    std::error_code error;
    fs::create_directories(fs::path(item.output).parent_path(), error);
    ConversionJob job{item.input, item.output, options, {}, threads, {}};
    job.files = &files;
    item.result = convert(filter, job, nullptr);
    item.damage = item.result->damage;
    // An incomplete conversion keeps its result and counts; only the exit code tells it apart.
    if (!is_complete(*item.result)) item.code = kExitIncomplete;
  } catch (const ToolError& error) {
    item.error = error.what();
    item.code = error.code();
    // Damage that keeps the filter out is damage all the same, not a failure.
    if (host::FileClass file = host::classify_file(item.input);
        file.kind == host::FileKind::Damaged) {
      // Setting damage turns the status from "failed" into "damaged", although there is still no
      // result.
      item.damage = std::move(file.probe.damage);
      item.error = file.probe.problem;  // why the filter could not open it
      item.code = kExitIncomplete;
    }
  }
}

const char* status_of(const BatchItem& item) {
  // Damage outranks the rest: a damaged file is reported so even when its conversion gave a
  // result.
  if (!item.damage.empty()) return "damaged";
  if (!item.result) return "failed";
  return is_complete(*item.result) ? "ok" : "incomplete";
}

std::vector<ManifestField> manifest_row(const BatchItem& item) {
  const ConversionResult* r = item.result ? &*item.result : nullptr;
  // Gives an empty string when there is no result, which JSONL shows as null and CSV as an empty
  // field. The arguments are evaluated before the call, so each one below has to test r itself
  // before reading through it.
  auto number = [&](auto value) { return r ? std::to_string(value) : std::string(); };
  // The order here is the column order of the manifest; the last member marks counts, which JSONL
  // writes without quotes.
  return {{"source", item.input, false},
          {"output", r ? item.relative.string() : std::string(), false},
          {"version", number(r ? r->version : 0), true},
          {"fields", number(r ? r->fields : 0), true},
          {"records", number(r ? r->records : 0), true},
          {"rows_written", number(r ? r->rows : 0), true},
          {"status", status_of(item), false},
          {"message", message_of(item), false}};
}

void write_manifest(const std::vector<BatchItem>& items, const std::string& path,
                    ManifestFormat format, const FilePlan& files) {
  OutputFile file(path, files);
  if (format == ManifestFormat::Jsonl)
    put_manifest_jsonl(file.stream(), items);
  else
    put_manifest_csv(file.stream(), items);
  // Reached only once every row has been put; an exception on the way skips it.
  file.commit();
}

}  // namespace qad::tool
