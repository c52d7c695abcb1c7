#include "batch_command.h"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "block_file.h"
#include "conversion.h"
#include "damaged_input.h"
#include "database_files.h"
#include "file_walk.h"
#include "json_text.h"
#include "load_filter.h"
#include "output_file.h"
#include "probe.h"
#include "terminal_text.h"
#include "tool_error.h"

namespace qad::tool {

namespace fs = std::filesystem;

CLI::App* setup_batch(CLI::App& app, BatchOptions& options) {
  CLI::App* command = app.add_subcommand(
      "batch",
      "Convert many databases in parallel into a directory of the inputs' shape, with a "
      "manifest");
  command
      ->add_option("INPUTS", options.inputs,
                   "Database files, or directories searched for databases by content")
      ->required();
  command
      ->add_option("-o,--output-dir", options.out_dir,
                   "Directory for the outputs: a database below an input directory goes to the "
                   "same place below it")
      ->required();
  add_jobs_option(*command, options.jobs,
                  "Conversions at once (default: one per CPU); with fewer files, the jobs left "
                  "over read within the files");
  add_manifest_option(*command, options.manifest);
  add_conversion_options(*command, options.convert, options.global);
  return command;
}

namespace {

constexpr char kManifestStem[] = "manifest";

struct Item {
  std::string input;
  fs::path relative;  // where the output goes below OUTDIR
  std::string output;
  std::optional<ConversionResult> result;
  std::string error;
  // What is wrong with a damaged database, also when nothing could be read.
  std::vector<host::Damage> damage;
  ExitCode code = kExitOk;
};

// An input and where below OUTDIR it goes, before names are made unique.
struct Source {
  std::string path;
  fs::path relative;
};

// The databases below dir, each with its path relative to dir; a directory
// without any is reported and counts as an input that failed.
std::vector<Source> databases_below(const std::string& dir, const BatchOptions& options,
                                    int& status, uint64_t& passed_over) {
  const WalkedFiles walked = files_under(dir);
  if (options.global.verbose)
    for (const std::string& path : walked.not_regular)
      report_note("passed over " + path + ": not a regular file");
  std::vector<Source> found;
  for (const std::string& path : walked.files)
    if (host::looks_like_database(path))
      found.push_back({path, fs::path(path).lexically_relative(dir)});
  passed_over += walked.files.size() - found.size() + walked.not_regular.size();
  if (found.empty()) {
    report_error(dir + ": no database below it (" + std::to_string(walked.files.size()) +
                 " files looked at)");
    if (status == kExitOk) status = kExitInput;
  }
  return found;
}

std::vector<Source> expand_inputs(const BatchOptions& options, int& status, uint64_t& passed_over) {
  std::vector<Source> sources;
  for (const std::string& input : options.inputs) {
    if (!is_directory(input)) {
      sources.push_back({input, fs::path(input).filename()});
      continue;
    }
    for (Source& source : databases_below(input, options, status, passed_over))
      sources.push_back(std::move(source));
  }
  return sources;
}

std::string folded(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

const char* manifest_extension(ManifestFormat format) {
  return format == ManifestFormat::Jsonl ? ".jsonl" : ".csv";
}

std::string manifest_name(const BatchOptions& options) {
  return std::string(kManifestStem) + manifest_extension(options.manifest);
}

// A directory of the input tree named like the manifest would stand in its
// way: it becomes NAME_2 (or _3, ...) below OUTDIR.
void move_aside_from_manifest(std::vector<Source>& sources, const std::string& manifest) {
  std::set<std::string> top_dirs;
  for (const Source& source : sources)
    if (source.relative.has_parent_path())
      top_dirs.insert(folded(source.relative.begin()->string()));
  if (!top_dirs.count(folded(manifest))) return;
  std::string renamed;
  for (int suffix = 2; renamed.empty() || top_dirs.count(folded(renamed)); ++suffix)
    renamed = manifest + "_" + std::to_string(suffix);
  for (Source& source : sources) {
    if (!source.relative.has_parent_path() ||
        folded(source.relative.begin()->string()) != folded(manifest))
      continue;
    fs::path moved = renamed;
    for (auto part = std::next(source.relative.begin()); part != source.relative.end(); ++part)
      moved /= *part;
    source.relative = moved;
  }
}

// Every directory the outputs go into, below OUTDIR, case folded.
std::set<std::string> directories_made(const std::vector<Source>& sources) {
  std::set<std::string> dirs;
  for (const Source& source : sources)
    for (fs::path dir = source.relative.parent_path(); !dir.empty(); dir = dir.parent_path())
      if (!dirs.insert(folded(dir.string())).second) break;
  return dirs;
}

// OUTDIR/DIRS/NAME.EXT in the inputs' shape, with "_2", "_3", ... where two
// outputs would have names that differ at most in case (a disk that ignores
// case would take them for one), or where an output would have the name of
// a directory made for other outputs, or of the manifest. Linear in the
// files: each name is looked up in sets, and each stem remembers the next
// suffix to try.
std::vector<Item> plan(std::vector<Source> sources, const BatchOptions& options) {
  const std::string manifest = manifest_name(options);
  move_aside_from_manifest(sources, manifest);
  const std::set<std::string> dirs = directories_made(sources);
  std::set<std::string> taken = {folded(manifest)};
  std::map<std::string, int> next_suffix;
  const std::string extension = extension_of(options.convert.format);
  std::vector<Item> items;
  items.reserve(sources.size());
  for (const Source& source : sources) {
    const fs::path dir = source.relative.parent_path();
    const std::string stem = source.relative.stem().string();
    fs::path relative = dir / (stem + extension);
    const auto in_use = [&](const fs::path& name) {
      const std::string key = folded(name.string());
      return taken.count(key) || dirs.count(key);
    };
    if (in_use(relative)) {
      int& suffix = next_suffix.try_emplace(folded((dir / stem).string()), 2).first->second;
      do relative = dir / (stem + "_" + std::to_string(suffix++) + extension);
      while (in_use(relative));
    }
    taken.insert(folded(relative.string()));
    Item item;
    item.input = source.path;
    item.relative = relative;
    item.output = (fs::path(options.out_dir) / relative).string();
    items.push_back(std::move(item));
  }
  return items;
}

std::string manifest_path(const BatchOptions& options) {
  return (fs::path(options.out_dir) / manifest_name(options)).string();
}

// Every database is an input. Standard output (the summary) and the manifest
// are refused as the whole batch, before anything is written; an output
// that is an input or another output (the output directory among the
// inputs, a database whose name ends in the format's extension) fails its
// own item.
FilePlan plan_files(std::vector<Item>& items, const BatchOptions& options) {
  FilePlan files;
  for (const Item& item : items) files.add_input(item.input);
  files.add_standard_output();
  files.add_output(manifest_path(options), "the manifest");
  for (Item& item : items) {
    try {
      files.add_output(item.output, "an output of " + item.input);
    } catch (const ToolError& error) {
      item.error = error.what();
      item.code = error.code();
    }
  }
  return files;
}

// threads: for reading the records of the one file (see export --jobs).
void convert_item(const host::FilterLibrary& filter, const BatchOptions& options,
                  const FilePlan& files, unsigned threads, Item& item) {
  if (!item.error.empty()) return;
  try {
    // A FIFO would block the batch, and a device is no archive.
    if (!is_regular_file(item.input))
      throw InputError(item.input + ": not a regular file; batch reads files only");
    std::error_code error;
    fs::create_directories(fs::path(item.output).parent_path(), error);
    ConversionJob job{item.input, item.output, options.convert, {}, threads, {}};
    job.files = &files;
    item.result = convert(filter, job, nullptr);
    item.damage = item.result->damage;
    if (!is_complete(*item.result)) item.code = kExitIncomplete;
  } catch (const ToolError& error) {
    item.error = error.what();
    item.code = error.code();
    // Damage that keeps the filter out is damage all the same, not a failure.
    if (host::FileClass file = host::classify_file(item.input);
        file.kind == host::FileKind::Damaged) {
      item.damage = std::move(file.probe.damage);
      item.error = file.probe.problem;  // why the filter could not open it
      item.code = kExitIncomplete;
    }
  }
}

void run_all(const host::FilterLibrary& filter, const BatchOptions& options, const FilePlan& files,
             std::vector<Item>& items) {
  const unsigned jobs = jobs_or_cpus(options.jobs);
  const size_t workers = std::min<size_t>(jobs, items.size());
  // Fewer files than jobs: the jobs left over read within the files.
  const auto threads_per_file = static_cast<unsigned>(jobs / std::max<size_t>(workers, 1));
  Progress progress("files", items.size());
  std::atomic<size_t> next{0};
  std::mutex report_mutex;
  auto work = [&] {
    for (size_t i; (i = next++) < items.size();) {
      convert_item(filter, options, files, threads_per_file, items[i]);
      if (!items[i].error.empty()) {
        std::lock_guard lock(report_mutex);
        progress.finish();
        if (items[i].damage.empty())
          report_error(items[i].error);
        else
          report_warning(
              unreadable_damage_warning(items[i].input, items[i].damage, items[i].error));
      }
      progress.advance();
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < workers; ++t) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  progress.finish();
}

const char* status_of(const Item& item) {
  if (!item.damage.empty()) return "damaged";
  if (!item.result) return "failed";
  return is_complete(*item.result) ? "ok" : "incomplete";
}

// For a damaged file, the damage first; for one read, the code page too.
std::string message_of(const Item& item) {
  if (!item.result)
    return item.damage.empty() ? item.error : unreadable_damage_text(item.damage, item.error);
  std::string message;
  if (!item.damage.empty()) message = "damaged: " + host::damage_summary(item.damage) + "; ";
  return message + count_summary(*item.result) + "; encoding " +
         encoding_name(item.result->encoding);
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The manifest's columns, in order; numbers are empty for a file that failed.
std::vector<std::pair<const char*, std::string>> manifest_row(const Item& item) {
  const ConversionResult* r = item.result ? &*item.result : nullptr;
  auto number = [&](auto value) { return r ? std::to_string(value) : std::string(); };
  return {{"source", item.input},
          {"output", r ? item.relative.string() : std::string()},
          {"version", number(r ? r->version : 0)},
          {"fields", number(r ? r->fields : 0)},
          {"records", number(r ? r->records : 0)},
          {"rows_written", number(r ? r->rows : 0)},
          {"status", status_of(item)},
          {"message", message_of(item)}};
}

void put_manifest_csv(std::ostream& out, const std::vector<Item>& items) {
  bool header = true;
  for (const Item& item : items) {
    const auto row = manifest_row(item);
    if (header) {
      for (size_t i = 0; i < row.size(); ++i) out << (i ? "," : "") << row[i].first;
      out << "\n";
      header = false;
    }
    for (size_t i = 0; i < row.size(); ++i) out << (i ? "," : "") << csv_field(row[i].second);
    out << "\n";
  }
}

void put_manifest_jsonl(std::ostream& out, const std::vector<Item>& items) {
  for (const Item& item : items) {
    const auto row = manifest_row(item);
    out << "{";
    for (size_t i = 0; i < row.size(); ++i) {
      out << (i ? "," : "");
      put_json_name(out, row[i].first);
      out << ":";
      // Counts are numbers; a missing one is null.
      const bool count = i >= 2 && i <= 5;
      if (count)
        out << (row[i].second.empty() ? "null" : row[i].second);
      else
        put_json_name(out, row[i].second);
    }
    out << "}\n";
  }
}

// OUTDIR/manifest.csv or .jsonl, written whole or not at all.
void write_manifest(const std::vector<Item>& items, const BatchOptions& options,
                    const FilePlan& files) {
  OutputFile file(manifest_path(options), files);
  if (options.manifest == ManifestFormat::Jsonl)
    put_manifest_jsonl(file.stream(), items);
  else
    put_manifest_csv(file.stream(), items);
  file.commit();
}

// One line per input in input order, then the totals; the first failure's
// code, in input order, is the exit code.
int summarize(const std::vector<Item>& items, uint64_t passed_over, const BatchOptions& options,
              int status) {
  size_t converted = 0, failed = 0, damaged = 0;
  uint64_t rows = 0, records = 0;
  for (const Item& item : items) {
    if (item.result) {
      ++converted;
      rows += item.result->rows;
      records += item.result->records;
      const bool complete = is_complete(*item.result);
      if (!item.result->damage.empty()) {
        ++damaged;
        std::cout << "DAMAGED    "
                  << escape_controls(item.output + ": " + damage_warning(item.input, *item.result))
                  << "\n";
      } else if (options.global.verbose || !complete) {
        std::cout << (complete ? "ok         " : "INCOMPLETE ")
                  << escape_controls(item.input + " -> " + item.output) << ": "
                  << count_summary(*item.result) << "\n";
      }
    } else if (!item.damage.empty()) {
      ++damaged;
      std::cout << "DAMAGED    "
                << escape_controls(unreadable_damage_warning(item.input, item.damage, item.error))
                << "\n";
    } else {
      ++failed;
      std::cout << "FAILED     " << escape_controls(item.error) << "\n";
    }
    if (status == kExitOk) status = item.code;
  }
  std::cout << "batch: " << items.size() << " files, " << converted << " converted, " << failed
            << " failed, " << damaged << " damaged; " << passed_over
            << " files passed over (not databases); " << rows << " rows written, " << records
            << " records in the files\n";
  return status;
}

}  // namespace

int run_batch(const BatchOptions& options) {
  const host::FilterLibrary filter = load_filter(options.global);
  int status = kExitOk;
  uint64_t passed_over = 0;  // files below the directories that are not databases
  std::vector<Item> items = plan(expand_inputs(options, status, passed_over), options);
  if (items.empty()) throw InputError("batch: no database to convert");
  const FilePlan files = plan_files(items, options);
  std::error_code error;
  fs::create_directories(options.out_dir, error);
  if (!is_directory(options.out_dir))
    throw OutputError(options.out_dir + ": cannot create the directory");
  run_all(filter, options, files, items);
  // A manifest that cannot be written (a directory left in its place) fails
  // the batch, after the summary: the outputs are there.
  int manifest_status = kExitOk;
  try {
    write_manifest(items, options, files);
  } catch (const ToolError& error) {
    report_error(error.what());
    manifest_status = error.code();
  }
  status = summarize(items, passed_over, options, status);
  return manifest_status == kExitOk ? status : manifest_status;
}

}  // namespace qad::tool
