#include "batch_command.h"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "block_file.h"
#include "conversion.h"
#include "file_walk.h"
#include "load_filter.h"
#include "probe.h"
#include "tool_error.h"

namespace qad::tool {

namespace fs = std::filesystem;

CLI::App* setup_batch(CLI::App& app, BatchOptions& options) {
  CLI::App* command = app.add_subcommand(
      "batch", "Convert many databases in parallel into a directory, one output per input");
  command
      ->add_option("INPUTS", options.inputs,
                   "Database files, or directories searched for databases by content")
      ->required();
  command->add_option("-o,--output-dir", options.out_dir, "Directory for the outputs")->required();
  add_jobs_option(*command, options.jobs,
                  "Conversions at once (default: one per CPU); with fewer files, the jobs left "
                  "over read within the files");
  add_convert_options(*command, options.convert);
  add_global_options(*command, options.global);
  command->footer(kNamingRuleHelp);
  return command;
}

namespace {

struct Item {
  std::string input;
  std::string output;
  std::optional<ConversionResult> result;
  std::string error;
  ExitCode code = kExitOk;
};

// A file below a searched directory is taken when it looks like a database:
// it has a version block, even if it is then found truncated or empty of
// records (those are reported like named files).
bool looks_like_database(const std::string& path) {
  try {
    const host::BlockFilePtr file = host::open_file(path);
    const host::ProbeStatus status = host::probe(file.get()).status;
    return status != host::ProbeStatus::NotDatabase && status != host::ProbeStatus::Empty;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> expand_inputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    if (!is_directory(input)) {
      files.push_back(input);
      continue;
    }
    for (const std::string& path : files_under(input))
      if (looks_like_database(path)) files.push_back(path);
  }
  return files;
}

// OUTDIR/NAME.EXT, with "_2", "_3", ... when two inputs share a name.
std::vector<Item> plan(const std::vector<std::string>& files, const BatchOptions& options) {
  std::vector<Item> items;
  std::set<std::string> taken;
  for (const std::string& file : files) {
    const std::string stem = fs::path(file).stem().string();
    std::string name = stem;
    for (int suffix = 2; taken.count(name); ++suffix) name = stem + "_" + std::to_string(suffix);
    taken.insert(name);
    Item item;
    item.input = file;
    item.output =
        (fs::path(options.out_dir) / (name + extension_of(options.convert.format))).string();
    items.push_back(std::move(item));
  }
  return items;
}

// threads: for reading the records of the one file (see export --jobs).
void convert_item(const host::FilterLibrary& filter, const BatchOptions& options, unsigned threads,
                  Item& item) {
  try {
    item.result = convert(
        filter, ConversionJob{item.input, item.output, options.convert, {}, threads}, nullptr);
    if (!is_complete(*item.result)) item.code = kExitIncomplete;
  } catch (const ToolError& error) {
    item.error = error.what();
    item.code = error.code();
  } catch (const std::exception& error) {
    item.error = item.input + ": " + error.what();
    item.code = kExitInput;
  }
}

void run_all(const host::FilterLibrary& filter, const BatchOptions& options,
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
      convert_item(filter, options, threads_per_file, items[i]);
      if (!items[i].error.empty()) {
        std::lock_guard lock(report_mutex);
        progress.finish();
        report_error(items[i].error);
      }
      progress.advance();
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < workers; ++t) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  progress.finish();
}

// One line per input in input order, then the totals; the first failure's
// code, in input order, is the exit code.
int summarize(const std::vector<Item>& items, const BatchOptions& options) {
  size_t converted = 0, failed = 0;
  uint64_t rows = 0, records = 0;
  int status = kExitOk;
  for (const Item& item : items) {
    if (item.result) {
      ++converted;
      rows += item.result->rows;
      records += item.result->records;
      const bool complete = is_complete(*item.result);
      if (options.global.verbose || !complete)
        std::cout << (complete ? "ok         " : "INCOMPLETE ") << item.input << " -> "
                  << item.output << ": " << count_summary(*item.result) << "\n";
    } else {
      ++failed;
      std::cout << "FAILED     " << item.error << "\n";
    }
    if (status == kExitOk) status = item.code;
  }
  std::cout << "batch: " << items.size() << " files, " << converted << " converted, " << failed
            << " failed; " << rows << " rows written, " << records << " records in the files\n";
  return status;
}

}  // namespace

int run_batch(const BatchOptions& options) {
  try {
    const host::FilterLibrary filter = load_filter(options.global);
    std::error_code error;
    fs::create_directories(options.out_dir, error);
    if (!is_directory(options.out_dir))
      throw ToolError(kExitOutput, options.out_dir + ": cannot create the directory");
    std::vector<Item> items = plan(expand_inputs(options.inputs), options);
    run_all(filter, options, items);
    return summarize(items, options);
  } catch (const ToolError& error) {
    report_error(error.what());
    return error.code();
  }
}

}  // namespace qad::tool
