/*
 * Turns the inputs into a planned list of items, converts them on worker threads and reports the
 * outcome as an exit code. Directories are expanded into sources first, the items and output paths
 * are planned from those, and only then is the output directory created and the work started.
 * Workers share the item list but take separate slots in it, and the manifest and the summary read
 * those slots after the threads are joined. A status value travels through expansion and summary
 * and keeps the first failure it meets.
 */
#include "batch_command.h"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "batch.h"
#include "conversion.h"
#include "damaged_input.h"
#include "database_files.h"
#include "file_walk.h"
#include "load_filter.h"
#include "output_file.h"
#include "terminal_text.h"
#include "tool_error.h"

namespace qad::tool {

namespace fs = std::filesystem;

// CLI11 keeps references to the fields bound here, so options must outlive the parsing of app.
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
  // -o names a directory here, so no output path is passed and no file extension chooses the
  // format.
  add_conversion_options(*command, options.convert, options.global);
  return command;
}

namespace {

// The databases below dir, each with its path relative to dir; a directory
// without any is reported and counts as an input that failed.
std::vector<BatchSource> databases_below(const std::string& dir, const BatchOptions& options,
                                         int& status, uint64_t& passed_over) {
  const WalkedFiles walked = files_under(dir);
  if (options.global.verbose)
    for (const std::string& path : walked.not_regular)
      report_note("passed over " + path + ": not a regular file");
  std::vector<BatchSource> found;
  // The relative path carries the input's shape: with dir "in", "in/a/x.db" is kept as "a/x.db".
  for (const std::string& path : walked.files)
    if (host::looks_like_database(path))
      found.push_back({path, fs::path(path).lexically_relative(dir)});
  // Added to, not set, since several directories share the count: 10 files with 7 databases, plus
  // 2 not regular, add 5.
  passed_over += walked.files.size() - found.size() + walked.not_regular.size();
  if (found.empty()) {
    report_error(dir + ": no database below it (" + std::to_string(walked.files.size()) +
                 " files looked at)");
    if (status == kExitOk) status = kExitInput;
  }
  return found;
}

std::vector<BatchSource> expand_inputs(const BatchOptions& options, int& status,
                                       uint64_t& passed_over) {
  std::vector<BatchSource> sources;
  for (const std::string& input : options.inputs) {
    // Anything that is not a directory, even a missing path, becomes a source without a look at
    // its content, under its bare file name: "a/b/x.db" gives "x.db".
    if (!is_directory(input)) {
      sources.push_back({input, fs::path(input).filename()});
      continue;
    }
    for (BatchSource& source : databases_below(input, options, status, passed_over))
      sources.push_back(std::move(source));
  }
  return sources;
}

void run_all(const host::FilterLibrary& filter, const BatchOptions& options, const FilePlan& files,
             std::vector<BatchItem>& items) {
  const unsigned jobs = jobs_or_cpus(options.jobs);
  // 16 jobs for 3 files give 3 workers with 5 threads each; 8 jobs for 100 files give 8 workers
  // with 1 each. The max below keeps an empty list from dividing by zero.
  const size_t workers = std::min<size_t>(jobs, items.size());
  // Fewer files than jobs: the jobs left over read within the files.
  const auto threads_per_file = static_cast<unsigned>(jobs / std::max<size_t>(workers, 1));
  Progress progress("files", items.size());
  std::atomic<size_t> next{0};
  std::mutex report_mutex;
  // Runs on several threads at once. An exception leaving it would end the process, so a
  // conversion's failure has to arrive in the item's error field.
  auto work = [&] {
    // The atomic increment hands each index to one worker only, which is why items needs no lock.
    for (size_t i; (i = next++) < items.size();) {
      convert_batch_item(filter, options.convert, files, threads_per_file, items[i]);
      if (!items[i].error.empty()) {
        // Keeps the messages of two workers failing at the same time apart.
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
  // The threads use this function's locals by reference, and the caller reads items next, so all
  // must end before the return.
  for (std::thread& thread : threads) thread.join();
  progress.finish();
}

// One line per input in input order, then the totals; the first failure's
// code, in input order, is the exit code.
int summarize(const std::vector<BatchItem>& items, uint64_t passed_over,
              const BatchOptions& options, int status) {
  size_t converted = 0, failed = 0, damaged = 0;
  uint64_t rows = 0, records = 0;
  for (const BatchItem& item : items) {
    // A damaged file that still gave a result counts as both converted and damaged, so the totals
    // can add up to more than the number of files. A complete, undamaged one gets its line only
    // with verbose.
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
    // A status already set while expanding the inputs, as by a directory without databases, wins
    // over the items' codes.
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
  // The expansion also fills status and passed_over, which the summary needs later.
  std::vector<BatchItem> items =
      plan_batch(expand_inputs(options, status, passed_over), options.out_dir,
                 options.convert.format, options.manifest);
  if (items.empty()) throw InputError("batch: no database to convert");
  const std::string manifest = manifest_path(options.out_dir, options.manifest);
  const FilePlan files = plan_batch_files(items, manifest);
  std::error_code error;
  // The error code is not looked at: the check that follows decides, and a directory that already
  // exists passes it.
  fs::create_directories(options.out_dir, error);
  if (!is_directory(options.out_dir))
    throw OutputError(options.out_dir + ": cannot create the directory");
  run_all(filter, options, files, items);
  // A manifest that cannot be written (a directory left in its place) fails
  // the batch, after the summary: the outputs are there.
  int manifest_status = kExitOk;
  try {
    write_manifest(items, manifest, options.manifest, files);
  } catch (const ToolError& error) {
    report_error(error.what());
    manifest_status = error.code();
  }
  status = summarize(items, passed_over, options, status);
  // A manifest failure takes precedence over a failed item's code.
  return manifest_status == kExitOk ? status : manifest_status;
}

}  // namespace qad::tool
