// qad_files('archive/'): the databases below a folder, found by content
// whatever their names, as qad find lists them: path, version, fields,
// records, and status 'whole' or 'damaged' with the problem found. Files
// that are no database are passed over.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database_files.h"
#include "extension.h"
#include "file_walk.h"
#include "opened_database.h"
#include "probe.h"

// Declares the API pointer that the extension's entry point sets; the sqlite3 calls below go
// through it, so none may run before that.
SQLITE_EXTENSION_INIT3

namespace qad::sqlite {
namespace {

// The values are column positions in kFilesSchema, so both must keep the same order. The hidden
// dir column comes last and takes the argument of qad_files('...').
enum FileColumn { kPath, kVersion, kFields, kRecords, kStatus, kProblem, kDir };
constexpr char kFilesSchema[] =
    "CREATE TABLE x(path TEXT, version INTEGER, fields INTEGER, records INTEGER, status TEXT, "
    "problem TEXT, dir HIDDEN)";
constexpr double kListingCost = 1e3;
// Far above kListingCost, so that the planner prefers a plan that passes the folder; a plan
// without one ends in an error in filter.
constexpr double kNoDirCost = 1e12;

struct Found {
  std::string path;
  int version = 0;
  uint64_t fields = 0;
  uint64_t records = 0;
  std::string problem;  // empty: whole
};

// SQLite holds only a pointer to base, which is cast back to the whole struct, so base must stay
// the first member.
struct FilesTable {
  sqlite3_vtab base{};
  std::shared_ptr<const host::FilterLibrary> filter;
};

// One scan of a folder. As in FilesTable, base must come first for the cast in cursor_of. An empty
// found marks the end of the scan.
struct FilesCursor {
  sqlite3_vtab_cursor base{};
  std::string dir;
  std::vector<std::string> files;
  size_t next_file = 0;
  std::optional<Found> found;
  // The rowid: filter sets it to 0 and advance adds one for each row, so the first row is 1.
  int64_t number = 0;
};

FilesCursor& cursor_of(sqlite3_vtab_cursor* cursor) {
  return *reinterpret_cast<FilesCursor*>(cursor);
}

// What a file tells as a database; nothing for a file that is none.
std::optional<Found> look_at(const host::FilterLibrary& filter, const std::string& path) {
  if (!host::looks_like_database(path)) return std::nullopt;
  host::OpenSettings shown;
  shown.plain = false;
  try {
    const host::OpenedDatabase opened(filter, path, shown);
    return Found{path, opened.probe().version, opened.probe().fields.size(), opened.probe().records,
                 opened.damage_summary()};
  } catch (const host::OpenError& error) {
    // Only damage goes on to the second look below; after any other failure the file is passed
    // over without an error, so one bad file does not end the listing.
    if (error.kind() != host::OpenError::Kind::Damaged) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Damaged past what the filter opens: what its blocks still tell.
  try {
    const host::BlockFilePtr file = host::open_file(path);
    const host::ProbeResult probe = host::probe(file.get());
    // The first damage found is preferred to the general problem, as it names what is broken.
    std::string problem =
        probe.damage.empty() ? probe.problem : "damaged: " + probe.damage.front().what;
    return Found{path, probe.version, probe.fields.size(), probe.records, problem};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int connect(sqlite3* db, void* client, int, const char* const*, sqlite3_vtab** out, char** error) {
  if (const int rc = sqlite3_declare_vtab(db, kFilesSchema); rc != SQLITE_OK)
    return fail_connect(error, std::string("qad: cannot declare qad_files: ") + sqlite3_errmsg(db));
  auto table = std::make_unique<FilesTable>();
  // The table shares ownership of the filter, so it stays loaded while the table lives.
  table->filter = static_cast<const ModuleData*>(client)->filter;
  *out = &table.release()->base;
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* vtab) {
  delete reinterpret_cast<FilesTable*>(vtab);
  return SQLITE_OK;
}

// Passes an equality on dir to filter as its first argument. If several are usable the last one
// wins, and SQLite checks the others itself against the dir column, as only the chosen one is
// marked omit.
int best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  int dir = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.iColumn != kDir || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    // The folder depends on a table not yet read in this join order; this result rejects the plan
    // so that SQLite tries another.
    if (!constraint.usable) return SQLITE_CONSTRAINT;
    dir = i;
  }
  if (dir >= 0) {
    // argvIndex counts from 1, so the folder arrives as argv[0]; idxNum below tells filter that it
    // is there.
    info->aConstraintUsage[dir].argvIndex = 1;
    info->aConstraintUsage[dir].omit = 1;
  }
  info->idxNum = dir >= 0 ? 1 : 0;
  info->estimatedCost = dir >= 0 ? kListingCost : kNoDirCost;
  return SQLITE_OK;
}

int open_cursor(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = &(new FilesCursor)->base;
  return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* cursor) {
  delete &cursor_of(cursor);
  return SQLITE_OK;
}

// Moves on to the next file that is a database.
void advance(FilesCursor& cursor) {
  const auto& table = *reinterpret_cast<FilesTable*>(cursor.base.pVtab);
  cursor.found.reset();
  // Stops at the first database or the end of the list. With a text file followed by a database,
  // one call passes over the first, keeps the second and leaves next_file at 2.
  while (!cursor.found && cursor.next_file < cursor.files.size())
    cursor.found = look_at(*table.filter, cursor.files[cursor.next_file++]);
  ++cursor.number;
}

// SQLite may call this again on the same cursor, for instance once for each outer row of a join,
// so all state of the last scan is reset first. A NULL folder becomes empty text and is refused
// like a missing one.
int filter(sqlite3_vtab_cursor* base, int idx, const char*, int argc, sqlite3_value** argv) {
  FilesCursor& cursor = cursor_of(base);
  cursor.files.clear();
  cursor.next_file = 0;
  cursor.number = 0;
  cursor.found.reset();
  cursor.dir = idx && argc > 0 ? text_of(argv[0]) : std::string();
  if (cursor.dir.empty())
    return fail(base->pVtab, "qad: no folder given: name it, as in qad_files('archive/')");
  try {
    if (!tool::is_directory(cursor.dir))
      return fail(base->pVtab, "qad: " + cursor.dir + ": not a folder: give qad_files a folder");
    cursor.files = tool::files_under(cursor.dir).files;
    // A scan starts on its first row, so that eof and column can be called straight after filter.
    advance(cursor);
  } catch (const std::exception& failure) {
    return fail(base->pVtab, "qad: " + cursor.dir + ": " + failure.what());
  }
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base) {
  // SQLite calls these methods from C, so no exception may leave them; it becomes the table's
  // error message.
  try {
    advance(cursor_of(base));
  } catch (const std::exception& failure) {
    return fail(base->pVtab, std::string("qad: ") + failure.what());
  }
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) { return cursor_of(base).found ? 0 : 1; }

void result_text(sqlite3_context* context, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once: it may be a temporary, and found is
  // replaced on the next step.
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
  const FilesCursor& cursor = cursor_of(base);
  // SQLite asks for columns only while eof returns 0, so found holds a value here.
  const Found& found = *cursor.found;
  switch (index) {
    case kPath: result_text(context, found.path); break;
    case kVersion: sqlite3_result_int(context, found.version); break;
    case kFields: sqlite3_result_int64(context, static_cast<sqlite3_int64>(found.fields)); break;
    case kRecords: sqlite3_result_int64(context, static_cast<sqlite3_int64>(found.records)); break;
    case kStatus: result_text(context, found.problem.empty() ? "whole" : "damaged"); break;
    case kProblem:
      if (found.problem.empty())
        sqlite3_result_null(context);
      else
        result_text(context, found.problem);
      break;
    case kDir: result_text(context, cursor.dir); break;
    default: sqlite3_result_null(context); break;
  }
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
  *out = cursor_of(base).number;
  return SQLITE_OK;
}

sqlite3_module files_module() {
  // Methods not set below stay null, which SQLite takes as not offered; with no xUpdate the table
  // is read-only.
  sqlite3_module module{};
  module.xConnect = connect;  // no xCreate: a table-valued function only
  module.xBestIndex = best_index;
  module.xDisconnect = disconnect;
  module.xDestroy = disconnect;
  module.xOpen = open_cursor;
  module.xClose = close_cursor;
  module.xFilter = filter;
  module.xNext = next;
  module.xEof = eof;
  module.xColumn = column;
  module.xRowid = rowid;
  return module;
}

// SQLite keeps the pointer it is given at registration, so the module must have static lifetime.
const sqlite3_module kFilesModule = files_module();

}  // namespace

// The module gets its own heap copy of data, since the caller's is a local variable. SQLite calls
// the deleter when the module goes, and also if the registration fails, so nothing is freed here.
int register_files_module(sqlite3* db, const ModuleData& data) {
  return sqlite3_create_module_v2(db, "qad_files", &kFilesModule, new ModuleData(data),
                                  [](void* client) { delete static_cast<ModuleData*>(client); });
}

}  // namespace qad::sqlite
