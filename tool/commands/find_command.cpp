#include "find_command.h"

#include <fnmatch.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "block_file.h"
#include "conversion.h"
#include "database_files.h"
#include "encoding.h"
#include "file_walk.h"
#include "input_database.h"
#include "json_text.h"
#include "load_filter.h"
#include "output_file.h"
#include "probe.h"
#include "terminal_text.h"
#include "tool_error.h"

namespace qad::tool {

CLI::App* setup_find(CLI::App& app, FindOptions& options) {
  CLI::App* command = app.add_subcommand(
      "find",
      "List the databases below directories (found by content, whatever the file names), one "
      "line each: path, version, fields, records, status (ok or damaged), then the field "
      "names, tab-separated, with tab, line breaks, backslash and other control characters "
      "escaped");
  command->add_option("DIR", options.dirs, "Directories to search")->required();
  command->add_option("--field", options.field_pattern,
                      "Only databases with a field name matching this glob pattern, ignoring "
                      "case (e.g. '*phone*')");
  command->add_flag("--json", options.json, "One JSON array with an object per database");
  command->add_flag("-0,--null", options.nul,
                    "The paths alone, each ended by a NUL byte (for xargs -0)");
  add_encoding_option(*command, options.encoding);
  add_global_options(*command, options.global);
  command->parse_complete_callback([&options] {
    if (options.json && options.nul)
      throw UsageError("--json and -0 are two ways to print: give one of them");
  });
  return command;
}

namespace {

// What find tells of one database.
struct Found {
  std::string path;
  int version = 0;
  uint64_t records = 0;
  std::vector<std::string> names;  // UTF-8
  std::string damage;              // empty: reads whole
};

// A bare value on a tab-separated line: \t, \n, \r, \\ and the other
// control characters escaped, so that every line is one database.
std::string escaped(const std::string& text) { return escape_controls(text, Backslash::Doubled); }

bool matches(const std::string& pattern, const std::vector<std::string>& names) {
  if (pattern.empty()) return true;
  for (const std::string& name : names)
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

// A file that does not open as a database but has the blocks of one: listed
// as damaged with what is wrong. Other files are no database.
std::optional<Found> damaged(const std::string& path) {
  const host::FileClass file = host::classify_file(path);
  if (file.kind != host::FileKind::Damaged) return std::nullopt;
  return Found{
      path, file.probe.version, file.probe.records, {}, host::damage_summary(file.probe.damage)};
}

// A file that cannot be opened at all (no permission, a path too long for
// the system) may be a database: it is an error, not a file passed over.
bool opens(const std::string& path, uint64_t& unopened) {
  try {
    host::open_file(path);
    return true;
  } catch (const std::system_error& error) {
    report_error(path + ": cannot open: " + error.code().message());
    ++unopened;
    return false;
  }
}

std::optional<Found> look_at(const host::FilterLibrary& filter, const FindOptions& options,
                             const std::string& path, uint64_t& unopened) {
  try {
    InputDatabase input(filter, path, ValueMode::Shown);
    Decoder decoder(input.text_encoding(options.encoding));
    Found found{path,
                input.probe().version,
                input.probe().records,
                {},
                host::damage_summary(input.probe().damage)};
    for (const host::Column& column : input.document().columns())
      found.names.push_back(decoder.to_utf8(column.name));
    return found;
  } catch (const ToolError& error) {
    if (!opens(path, unopened)) return std::nullopt;
    if (std::optional<Found> found = damaged(path)) return found;
    if (options.global.verbose) report_note("passed over " + std::string(error.what()));
    return std::nullopt;
  }
}

class Listing {
 public:
  explicit Listing(const FindOptions& options) : options_(options) {
    if (options_.json) std::cout << "[";
  }

  void put(const Found& found) {
    if (options_.nul)
      std::cout << found.path << '\0';
    else if (options_.json)
      put_json(found);
    else
      put_line(found);
    ++listed_;
  }

  void finish() {
    if (options_.json) std::cout << (listed_ ? "\n]\n" : "]\n");
  }

 private:
  void put_line(const Found& found) {
    std::cout << escaped(found.path) << '\t' << found.version << '\t' << found.names.size() << '\t'
              << found.records << '\t' << (found.damage.empty() ? "ok" : "damaged");
    for (const std::string& name : found.names) std::cout << '\t' << escaped(name);
    std::cout << '\n';
  }

  void put_json(const Found& found) {
    std::cout << (listed_ ? ",\n" : "\n") << "{\"path\":";
    put_json_name(std::cout, found.path);
    std::cout << ",\"version\":" << found.version << ",\"fields\":" << found.names.size()
              << ",\"records\":" << found.records
              << ",\"status\":" << (found.damage.empty() ? "\"ok\"" : "\"damaged\"");
    if (!found.damage.empty()) {
      std::cout << ",\"problem\":";
      put_json_name(std::cout, found.damage);
    }
    std::cout << ",\"names\":[";
    for (size_t i = 0; i < found.names.size(); ++i) {
      if (i) std::cout << ',';
      put_json_name(std::cout, found.names[i]);
    }
    std::cout << "]}";
  }

  const FindOptions& options_;
  size_t listed_ = 0;
};

// A directory to search, walked before anything is listed.
struct Search {
  std::string dir;
  WalkedFiles walked;
};

// Throws InputError when dir is no directory.
Search walk(const FindOptions& options, const std::string& dir) {
  std::error_code error;
  if (!std::filesystem::exists(dir, error))
    throw InputError(dir + ": no such file or directory: give a directory to look in");
  if (!is_directory(dir)) throw InputError(dir + ": not a directory: give a directory to look in");
  Search search{dir, files_under(dir)};
  if (options.global.verbose)
    for (const std::string& path : search.walked.not_regular)
      report_note("passed over " + path + ": not a regular file");
  return search;
}

// Standard output that is one of the databases below the directories would
// be written while it is read: refused before anything is listed. A list
// sent to another file below them is looked at as any file is.
void refuse_listing_into_a_database(const std::vector<Search>& searches, const FilePlan& files) {
  for (const Search& search : searches)
    for (const std::string& path : search.walked.files)
      if (files.writes_to(path) && host::looks_like_database(path))
        throw OutputError("standard output is the database " + path + " below " + search.dir +
                          "; nothing was written: send standard output elsewhere");
}

// The databases found by the walk listed; throws InputError when there is none.
void list_databases(const host::FilterLibrary& filter, const FindOptions& options,
                    const Search& search, Listing& listing, int& status) {
  const WalkedFiles& walked = search.walked;
  size_t databases = 0;
  uint64_t unopened = 0;
  for (const std::string& path : walked.files) {
    const std::optional<Found> found = look_at(filter, options, path, unopened);
    if (!found) continue;
    ++databases;
    if (matches(options.field_pattern, found->names)) listing.put(*found);
  }
  if (unopened) status = kExitInput;
  // Files that could not be opened may be databases: reported above.
  if (databases == 0 && unopened == 0)
    throw InputError(search.dir + ": no database below it (" + std::to_string(walked.files.size()) +
                     " files looked at)");
}

}  // namespace

int run_find(const FindOptions& options) {
  FilePlan files;
  files.add_standard_output();
  int status = kExitOk;
  const host::FilterLibrary filter = load_filter(options.global);
  std::vector<Search> searches;
  for (const std::string& dir : options.dirs) {
    try {
      searches.push_back(walk(options, dir));
    } catch (const ToolError& error) {
      report_error(error.what());
      status = error.code();
    }
  }
  refuse_listing_into_a_database(searches, files);
  Listing listing(options);
  for (const Search& search : searches) {
    try {
      list_databases(filter, options, search, listing, status);
    } catch (const ToolError& error) {
      report_error(error.what());
      status = error.code();
    }
  }
  listing.finish();
  std::cout.flush();
  return std::cout ? status : kExitOutput;
}

}  // namespace qad::tool
