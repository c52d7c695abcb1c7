// The "qad" and "qad_rows" modules: the records of a database file, or of
// the files of one structure below a folder, as a table.
//
// As a table-valued function, qad('customers.qad', ...) takes the settings as
// arguments (hidden columns), and, since a function's columns are fixed
// before any file is named, gives each record as one JSON object keyed by the
// column names. CREATE VIRTUAL TABLE c USING qad(file='customers.qad', ...)
// reads the file once to declare its columns: the fields, named and typed as
// the sqlite format names and types them. qad_rows('archive/', 'CUST*.DTF')
// and CREATE VIRTUAL TABLE ... USING qad_rows(dir=..., pattern=...) do the
// same for every database below the folder whose name matches, with a
// source column naming the file; the files must all have the fields of the
// first.
//
// A table keeps the files it read open for the next query, probed, and
// every query checks that a file is as it was (or opens it again), so that
// a file changed or gone between queries is read as it is now (or named in
// the error). rowid is the
// record's number in its file (in all of them, in order, for qad_rows), and
// WHERE rowid = N on qad reads that record alone.
#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database_files.h"
#include "database_rows.h"
#include "extension.h"
#include "file_walk.h"
#include "sql_text.h"

SQLITE_EXTENSION_INIT3

namespace qad::sqlite {
namespace {

// Rows read from the filter in one go.
constexpr size_t kBatchRows = 256;
constexpr int kMostSettings = 8;
// Costs that make SQLite prefer reading one record to reading them all.
constexpr double kOneRecordCost = 1;
constexpr double kAllRecordsCost = 1e6;
constexpr double kNoFileCost = 1e12;
constexpr char kSourceColumn[] = "source";

// What tells the two modules apart.
struct Kind {
  SettingNames settings;
  bool many;  // the files below a folder
};
constexpr Kind kOneFile{kFileSettings, false};
constexpr Kind kFolder{kFolderSettings, true};

struct RecordsTable {
  sqlite3_vtab base{};  // first, where SQLite looks for it
  std::shared_ptr<const host::FilterLibrary> filter;
  const Kind* kind = nullptr;
  bool function = false;
  TableSettings settings;         // of CREATE VIRTUAL TABLE
  std::vector<std::string> keys;  // the columns it declared
  OpenedFiles opened;             // read lately, for the next query

  int settings_count() const { return static_cast<int>(kind->settings.size()); }
  // The function's columns: source (qad_rows) and record, then the settings.
  int first_setting_column() const { return kind->many ? 2 : 1; }
  int record_column() const { return kind->many ? 1 : 0; }
  int rowid_bit() const { return 1 << settings_count(); }
};

struct RecordsCursor {
  sqlite3_vtab_cursor base{};
  TableSettings settings;
  std::vector<std::string> files;  // qad_rows: the files still to read, and the one read
  size_t next_file = 0;
  std::vector<std::string> keys;  // qad_rows: the first file's columns
  std::string first_file;
  std::unique_ptr<DatabaseRows> rows;
  RowBatch batch;
  size_t at = 0;
  bool eof = true;
  bool one_record = false;   // WHERE rowid = N: the batch is all there is
  uint64_t rows_before = 0;  // qad_rows: rows of the files before this one
  std::string col_used;      // the columns the query reads, as best_index wrote them
  std::array<std::optional<std::string>, kMostSettings> arguments;  // the function's, as given
  std::string json;  // the function's record column, made when asked for

  RecordsTable& table() { return *reinterpret_cast<RecordsTable*>(base.pVtab); }
  const RecordsTable& table_const() const {
    return *reinterpret_cast<const RecordsTable*>(base.pVtab);
  }
  const Cell* row() const { return batch.rows.row(at); }
  uint64_t number() const { return rows_before + batch.first_number + at; }
};

RecordsTable& table_of(sqlite3_vtab* vtab) { return *reinterpret_cast<RecordsTable*>(vtab); }
RecordsCursor& cursor_of(sqlite3_vtab_cursor* cursor) {
  return *reinterpret_cast<RecordsCursor*>(cursor);
}

std::unique_ptr<DatabaseRows> rows_of(RecordsTable& table, const TableSettings& settings) {
  return std::make_unique<DatabaseRows>(table.opened.take(*table.filter, settings));
}

// The cursor's file, kept by the table for the next query.
void put_back(RecordsCursor& cursor) {
  if (cursor.rows) cursor.table().opened.give_back(cursor.rows->release());
  cursor.rows.reset();
}

std::string function_schema(const Kind& kind) {
  std::string sql =
      kind.many ? "CREATE TABLE x(source TEXT, record TEXT" : "CREATE TABLE x(record TEXT";
  for (const char* name : kind.settings) sql += ", " + tool::quoted_identifier(name) + " HIDDEN";
  return sql + ")";
}

std::vector<std::string> keys_of(const DatabaseRows& rows) {
  std::vector<std::string> keys;
  for (const tool::OutColumn& column : rows.columns()) keys.push_back(column.key);
  return keys;
}

std::string table_schema(const DatabaseRows& rows, bool many) {
  const std::vector<std::string> types = rows.declared_types();
  const std::vector<std::string> keys = keys_of(rows);
  std::string sql;
  for (size_t i = 0; i < keys.size(); ++i)
    sql += (i ? ", " : "") + tool::quoted_identifier(keys[i]) + " " + types[i];
  // A database without fields: a table of its record number alone.
  if (sql.empty()) sql = tool::quoted_identifier(tool::kRowColumn) + " INTEGER";
  if (many) sql += ", " + tool::quoted_identifier(tool::name_apart(kSourceColumn, keys)) + " TEXT";
  return "CREATE TABLE x(" + sql + ")";
}

// The databases below the folder whose file names match the pattern
// (ignoring case, as the names of DOS files are), in path order.
std::vector<std::string> files_matching(const TableSettings& settings) {
  if (settings.dir.empty())
    throw RowsError("qad: no folder given: name it, as in qad_rows('archive/', '*.DTF')");
  if (!tool::is_directory(settings.dir))
    throw RowsError("qad: " + settings.dir + ": not a folder: give qad_rows a folder");
  std::vector<std::string> files;
  for (const std::string& path : tool::files_under(settings.dir).files) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (fnmatch(settings.pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0 &&
        host::looks_like_database(path))
      files.push_back(path);
  }
  return files;
}

// The first file's reader, which gives the columns of a qad_rows table.
std::unique_ptr<DatabaseRows> first_of_folder(RecordsTable& table, TableSettings& settings) {
  const std::vector<std::string> files = files_matching(settings);
  if (files.empty())
    throw RowsError("qad: " + settings.dir + ": no database matches '" + settings.pattern +
                    "': give another pattern");
  settings.file = files.front();
  return rows_of(table, settings);
}

int connect_as(const Kind& kind, sqlite3* db, void* client, int argc, const char* const* argv,
               sqlite3_vtab** out, char** error) {
  const auto& data = *static_cast<const ModuleData*>(client);
  auto table = std::make_unique<RecordsTable>();
  table->filter = data.filter;
  table->kind = &kind;
  // The module's own name: the table-valued function.
  table->function = argc == 3 && std::string(argv[0]) == argv[2];
  std::string schema = function_schema(kind);
  if (!table->function) {
    try {
      for (int i = 3; i < argc; ++i) set_from_argument(table->settings, kind.settings, argv[i]);
      TableSettings first = table->settings;
      std::unique_ptr<DatabaseRows> rows =
          kind.many ? first_of_folder(*table, first) : rows_of(*table, first);
      schema = table_schema(*rows, kind.many);
      table->keys = keys_of(*rows);
      table->opened.give_back(rows->release());
    } catch (const std::exception& failure) {
      return fail_connect(error, error_text(table->settings.file, failure));
    }
  }
  if (const int rc = sqlite3_declare_vtab(db, schema.c_str()); rc != SQLITE_OK)
    return fail_connect(error, "qad: " + table->settings.file +
                                   ": cannot declare its table: " + sqlite3_errmsg(db));
  *out = &table.release()->base;
  return SQLITE_OK;
}

int connect_file(sqlite3* db, void* client, int argc, const char* const* argv, sqlite3_vtab** out,
                 char** error) {
  return connect_as(kOneFile, db, client, argc, argv, out, error);
}

int connect_folder(sqlite3* db, void* client, int argc, const char* const* argv, sqlite3_vtab** out,
                   char** error) {
  return connect_as(kFolder, db, client, argc, argv, out, error);
}

int disconnect(sqlite3_vtab* vtab) {
  delete &table_of(vtab);
  return SQLITE_OK;
}

int best_index(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  const RecordsTable& table = table_of(vtab);
  const int settings = table.settings_count();
  int chosen[kMostSettings];
  for (int& c : chosen) c = -1;
  int rowid = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    const int setting = constraint.iColumn - table.first_setting_column();
    const bool is_setting = table.function && setting >= 0 && setting < settings;
    // A setting known only from another table is given in another plan.
    if (is_setting && !constraint.usable) return SQLITE_CONSTRAINT;
    if (!constraint.usable) continue;
    if (is_setting) chosen[setting] = i;
    // The rowid of qad_rows counts the rows of every file: it is no way in.
    if (constraint.iColumn == -1 && !table.kind->many) rowid = i;
  }
  int argument = 0;
  int idx = 0;
  for (int s = 0; s < settings; ++s) {
    if (chosen[s] < 0) continue;
    info->aConstraintUsage[chosen[s]].argvIndex = ++argument;
    info->aConstraintUsage[chosen[s]].omit = 1;
    idx |= 1 << s;
  }
  if (rowid >= 0) {
    info->aConstraintUsage[rowid].argvIndex = ++argument;
    info->aConstraintUsage[rowid].omit = 1;
    idx |= table.rowid_bit();
    info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
  }
  info->idxNum = idx;
  // The columns the query reads, for a table of the file's own columns.
  if (!table.function) {
    info->idxStr = sqlite3_mprintf("%llx", static_cast<unsigned long long>(info->colUsed));
    info->needToFreeIdxStr = 1;
  }
  const bool no_file = table.function && chosen[0] < 0;
  info->estimatedCost = no_file ? kNoFileCost : rowid >= 0 ? kOneRecordCost : kAllRecordsCost;
  info->estimatedRows = rowid >= 0 ? 1 : static_cast<sqlite3_int64>(kAllRecordsCost);
  return SQLITE_OK;
}

int open_cursor(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = &(new RecordsCursor)->base;
  return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* cursor) {
  put_back(cursor_of(cursor));
  delete &cursor_of(cursor);
  return SQLITE_OK;
}

// The record numbered by value alone; none for a value that is no integer.
void read_one(RecordsCursor& cursor, sqlite3_value* value) {
  cursor.batch.rows.clear(0);
  if (sqlite3_value_numeric_type(value) != SQLITE_INTEGER) return;
  const sqlite3_int64 number = sqlite3_value_int64(value);
  if (number <= 0) return;
  if (cursor.rows->read_record(static_cast<uint64_t>(number), cursor.batch.rows))
    cursor.batch.first_number = static_cast<uint64_t>(number);
}

void check_columns(const RecordsCursor& cursor) {
  const RecordsTable& table = cursor.table_const();
  const std::vector<std::string> keys = keys_of(*cursor.rows);
  if (table.function && table.kind->many && !cursor.keys.empty() && keys != cursor.keys)
    throw RowsError("qad: " + cursor.settings.file + ": its fields are not those of " +
                    cursor.first_file +
                    ": qad_rows reads files of one structure (give a pattern that picks them)");
  if (!table.function && keys != table.keys)
    throw RowsError("qad: " + cursor.settings.file +
                    (table.kind->many ? ": its fields are not those the table was made with: "
                                        "qad_rows reads files of one structure"
                                      : ": its fields are not those the table was made with: "
                                        "drop the table and create it again"));
}

// The columns of colUsed (as best_index wrote it): a bit a column, the last
// bit for that one and every column after it.
std::vector<bool> used_columns(const std::string& col_used, size_t columns) {
  constexpr size_t kLastBit = 63;
  const uint64_t mask =
      col_used.empty() ? ~uint64_t{0} : std::strtoull(col_used.c_str(), nullptr, 16);
  std::vector<bool> used(columns);
  for (size_t i = 0; i < columns; ++i) used[i] = (mask >> std::min(i, kLastBit)) & 1;
  return used;
}

// Opens the next file of qad_rows that has rows, or ends the cursor.
void open_next_file(RecordsCursor& cursor) {
  RecordsTable& table = cursor.table();
  cursor.at = 0;
  cursor.batch.rows.clear(0);
  while (cursor.next_file < cursor.files.size()) {
    if (cursor.rows) cursor.rows_before += cursor.rows->records_read();
    put_back(cursor);
    cursor.settings.file = cursor.files[cursor.next_file++];
    cursor.rows = rows_of(table, cursor.settings);
    check_columns(cursor);
    if (!table.function)
      cursor.rows->use_only(used_columns(cursor.col_used, cursor.rows->columns().size()));
    if (cursor.keys.empty()) {
      cursor.keys = keys_of(*cursor.rows);
      cursor.first_file = cursor.settings.file;
    }
    if (cursor.rows->read_batch(cursor.batch, kBatchRows)) return;
  }
  cursor.eof = true;
}

void start(RecordsCursor& cursor, int idx, int argc, sqlite3_value** argv) {
  RecordsTable& table = cursor.table();
  int argument = 0;
  for (int s = 0; s < table.settings_count() && argument < argc; ++s) {
    if (!(idx & (1 << s))) continue;
    const auto position = static_cast<size_t>(s);
    cursor.arguments[position] = text_of(argv[argument++]);
    set_from_function_argument(cursor.settings, table.kind->settings, position,
                               *cursor.arguments[position]);
  }
  cursor.eof = false;
  if (table.kind->many) {
    cursor.files = files_matching(cursor.settings);
    open_next_file(cursor);
    return;
  }
  cursor.rows = rows_of(table, cursor.settings);
  check_columns(cursor);
  if (!table.function)
    cursor.rows->use_only(used_columns(cursor.col_used, cursor.rows->columns().size()));
  if (cursor.one_record && argument < argc)
    read_one(cursor, argv[argument]);
  else
    cursor.rows->read_batch(cursor.batch, kBatchRows);
  cursor.eof = cursor.batch.rows.count() == 0;
}

int filter(sqlite3_vtab_cursor* base, int idx, const char* col_used, int argc,
           sqlite3_value** argv) {
  RecordsCursor& cursor = cursor_of(base);
  RecordsTable& table = cursor.table();
  put_back(cursor);
  cursor.settings = table.settings;
  cursor.arguments = {};
  cursor.files.clear();
  cursor.next_file = 0;
  cursor.keys.clear();
  cursor.rows_before = 0;
  cursor.batch.rows.clear(0);
  cursor.eof = true;
  cursor.at = 0;
  cursor.one_record = (idx & table.rowid_bit()) != 0;
  try {
    cursor.col_used = col_used ? col_used : "";
    start(cursor, idx, argc, argv);
  } catch (const std::exception& failure) {
    put_back(cursor);
    cursor.eof = true;
    return fail(base->pVtab, error_text(cursor.settings.file, failure));
  }
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base) {
  RecordsCursor& cursor = cursor_of(base);
  if (++cursor.at < cursor.batch.rows.count()) return SQLITE_OK;
  cursor.at = 0;
  if (cursor.one_record) {
    cursor.eof = true;
    return SQLITE_OK;
  }
  try {
    if (!cursor.rows->read_batch(cursor.batch, kBatchRows)) {
      if (cursor.table().kind->many)
        open_next_file(cursor);
      else
        cursor.eof = true;
    }
  } catch (const std::exception& failure) {
    cursor.eof = true;
    return fail(base->pVtab, error_text(cursor.settings.file, failure));
  }
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) { return cursor_of(base).eof ? 1 : 0; }

void append_json_string(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  constexpr unsigned kFirstPrintable = 0x20;
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < kFirstPrintable) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void append_json_cell(std::string& out, const CellRows& rows, const Cell& cell) {
  char digits[32];
  switch (cell.kind) {
    case CellKind::Null: out += "null"; return;
    case CellKind::Integer: out += std::to_string(cell.integer); return;
    case CellKind::Real: {
      const auto end = std::to_chars(digits, digits + sizeof digits, cell.real).ptr;
      const std::string_view shortest(digits, static_cast<size_t>(end - digits));
      out += shortest;
      // A whole REAL stays a real when read back: 23999.0, not the integer 23999.
      if (shortest.find_first_of(".eEn") == std::string_view::npos) out += ".0";
      return;
    }
    case CellKind::Text: append_json_string(out, rows.text(cell)); return;
  }
}

// The record as one JSON object, keyed by the column names.
const std::string& record_json(RecordsCursor& cursor) {
  std::string& json = cursor.json;
  json = "{";
  const std::vector<tool::OutColumn>& columns = cursor.rows->columns();
  const Cell* row = cursor.row();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) json += ',';
    append_json_string(json, columns[i].key);
    json += ':';
    append_json_cell(json, cursor.batch.rows, *cursor.rows->cell_of(row, i));
  }
  return json += '}';
}

void result_cell(sqlite3_context* context, const CellRows& rows, const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Null: return sqlite3_result_null(context);
    case CellKind::Integer: return sqlite3_result_int64(context, cell.integer);
    case CellKind::Real: return sqlite3_result_double(context, cell.real);
    case CellKind::Text: {
      const std::string_view text = rows.text(cell);
      return sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }
  }
}

// A hidden column of the function: the argument as given, which SQLite may
// compare with it again, or the setting it took otherwise.
std::string setting_column(const RecordsCursor& cursor, size_t setting) {
  if (cursor.arguments[setting]) return *cursor.arguments[setting];
  return cursor.settings.value_of(cursor.table_const().kind->settings[setting]);
}

void result_text(sqlite3_context* context, const std::string& text) {
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
  RecordsCursor& cursor = cursor_of(base);
  const RecordsTable& table = cursor.table();
  if (table.function) {
    if (index == table.record_column())
      result_text(context, record_json(cursor));
    else if (index < table.record_column())
      result_text(context, cursor.settings.file);
    else
      result_text(context, setting_column(
                               cursor, static_cast<size_t>(index - table.first_setting_column())));
    return SQLITE_OK;
  }
  const auto at = static_cast<size_t>(index);
  const size_t fields = cursor.rows->columns().size();
  if (at < fields) {
    // SQLite asks only for the columns it said it reads; any other is NULL.
    if (const Cell* cell = cursor.rows->cell_of(cursor.row(), at))
      result_cell(context, cursor.batch.rows, *cell);
  } else if (table.kind->many && at == std::max<size_t>(fields, 1))
    result_text(context, cursor.settings.file);
  else
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(cursor.number()));
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
  *out = static_cast<sqlite3_int64>(cursor_of(base).number());
  return SQLITE_OK;
}

sqlite3_module records_module(decltype(sqlite3_module::xConnect) connect) {
  sqlite3_module module{};
  module.xCreate = connect;
  module.xConnect = connect;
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

const sqlite3_module kFileModule = records_module(connect_file);
const sqlite3_module kFolderModule = records_module(connect_folder);

int create_module(sqlite3* db, const char* name, const sqlite3_module* module,
                  const ModuleData& data) {
  return sqlite3_create_module_v2(db, name, module, new ModuleData(data),
                                  [](void* client) { delete static_cast<ModuleData*>(client); });
}

}  // namespace

int register_records_module(sqlite3* db, const ModuleData& data) {
  const int rc = create_module(db, "qad", &kFileModule, data);
  return rc == SQLITE_OK ? create_module(db, "qad_rows", &kFolderModule, data) : rc;
}

}  // namespace qad::sqlite
