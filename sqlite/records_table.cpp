// The "qad" module: a database file's records as a table.
//
// As a table-valued function, qad('customers.qad', ...) takes the settings as
// arguments (hidden columns), and, since a function's columns are fixed
// before any file is named, gives each record as one JSON object keyed by the
// column names. CREATE VIRTUAL TABLE c USING qad(file='customers.qad', ...)
// reads the file once to declare its columns: the fields, named and typed as
// the sqlite format names and types them.
//
// Every query opens the file again, so that a file changed or gone between
// queries is read as it is now (or named in the error); rowid is the
// record's number, and WHERE rowid = N reads that record alone.
#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "database_rows.h"
#include "extension.h"
#include "sql_text.h"

SQLITE_EXTENSION_INIT3

namespace qad::sqlite {
namespace {

// Rows read from the filter in one go.
constexpr size_t kBatchRows = 256;
// The function's one column, then the settings as hidden columns.
constexpr int kRecordColumn = 0;
constexpr int kFirstSettingColumn = 1;
constexpr int kSettings = static_cast<int>(kSettingNames.size());
// idxNum: a bit for each setting given, and one for rowid = N.
constexpr int kRowidBit = 1 << kSettings;
// Costs that make SQLite prefer reading one record to reading them all.
constexpr double kOneRecordCost = 1;
constexpr double kAllRecordsCost = 1e6;
constexpr double kNoFileCost = 1e12;

struct RecordsTable {
  sqlite3_vtab base{};  // first, where SQLite looks for it
  std::shared_ptr<const host::FilterLibrary> filter;
  bool function = false;
  TableSettings settings;         // of CREATE VIRTUAL TABLE
  std::vector<std::string> keys;  // the columns it declared
};

struct RecordsCursor {
  sqlite3_vtab_cursor base{};
  TableSettings settings;
  std::unique_ptr<DatabaseRows> rows;
  RowBatch batch;
  size_t at = 0;
  bool eof = true;
  bool one_record = false;  // WHERE rowid = N: the batch is all there is
  std::string json;         // the function's record column, made when asked for

  RecordsTable& table() { return *reinterpret_cast<RecordsTable*>(base.pVtab); }
  const CellRow& row() const { return batch.rows[at]; }
  uint64_t number() const { return batch.first_number + at; }
};

RecordsTable& table_of(sqlite3_vtab* vtab) { return *reinterpret_cast<RecordsTable*>(vtab); }
RecordsCursor& cursor_of(sqlite3_vtab_cursor* cursor) {
  return *reinterpret_cast<RecordsCursor*>(cursor);
}

std::string function_schema() {
  std::string sql = "CREATE TABLE x(record TEXT";
  for (const char* name : kSettingNames) sql += ", " + tool::quoted_identifier(name) + " HIDDEN";
  return sql + ")";
}

std::string table_schema(const DatabaseRows& rows) {
  const std::vector<std::string> types = rows.declared_types();
  std::string sql;
  for (size_t i = 0; i < rows.columns().size(); ++i)
    sql += (i ? ", " : "") + tool::quoted_identifier(rows.columns()[i].key) + " " + types[i];
  // A database without fields: a table of its record number alone.
  if (sql.empty()) sql = tool::quoted_identifier(tool::kRowColumn) + " INTEGER";
  return "CREATE TABLE x(" + sql + ")";
}

std::vector<std::string> keys_of(const DatabaseRows& rows) {
  std::vector<std::string> keys;
  for (const tool::OutColumn& column : rows.columns()) keys.push_back(column.key);
  return keys;
}

int connect(sqlite3* db, void* client, int argc, const char* const* argv, sqlite3_vtab** out,
            char** error) {
  const auto& data = *static_cast<const ModuleData*>(client);
  auto table = std::make_unique<RecordsTable>();
  table->filter = data.filter;
  // The module's own name: the table-valued function.
  table->function = argc == 3 && std::string(argv[0]) == argv[2];
  std::string schema = function_schema();
  if (!table->function) {
    try {
      for (int i = 3; i < argc; ++i) set_from_argument(table->settings, argv[i]);
      DatabaseRows rows(*table->filter, table->settings);
      schema = table_schema(rows);
      table->keys = keys_of(rows);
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

int disconnect(sqlite3_vtab* vtab) {
  delete &table_of(vtab);
  return SQLITE_OK;
}

// Which equality constraint gives each setting and rowid; -1 for none.
struct Chosen {
  int setting[kSettingNames.size()];
  int rowid = -1;
};

int best_index(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  const RecordsTable& table = table_of(vtab);
  Chosen chosen{};
  for (int& c : chosen.setting) c = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    const int setting = constraint.iColumn - kFirstSettingColumn;
    const bool is_setting = table.function && setting >= 0 && setting < kSettings;
    // A setting known only from another table is given in another plan.
    if (is_setting && !constraint.usable) return SQLITE_CONSTRAINT;
    if (!constraint.usable) continue;
    if (is_setting) chosen.setting[setting] = i;
    if (constraint.iColumn == -1) chosen.rowid = i;
  }
  int argument = 0;
  int idx = 0;
  for (int s = 0; s < kSettings; ++s) {
    if (chosen.setting[s] < 0) continue;
    info->aConstraintUsage[chosen.setting[s]].argvIndex = ++argument;
    info->aConstraintUsage[chosen.setting[s]].omit = 1;
    idx |= 1 << s;
  }
  if (chosen.rowid >= 0) {
    info->aConstraintUsage[chosen.rowid].argvIndex = ++argument;
    info->aConstraintUsage[chosen.rowid].omit = 1;
    idx |= kRowidBit;
    info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
  }
  info->idxNum = idx;
  const bool no_file = table.function && chosen.setting[kFileSetting] < 0;
  info->estimatedCost = no_file             ? kNoFileCost
                        : chosen.rowid >= 0 ? kOneRecordCost
                                            : kAllRecordsCost;
  info->estimatedRows = chosen.rowid >= 0 ? 1 : static_cast<sqlite3_int64>(kAllRecordsCost);
  return SQLITE_OK;
}

int open_cursor(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = &(new RecordsCursor)->base;
  return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* cursor) {
  delete &cursor_of(cursor);
  return SQLITE_OK;
}

// The record numbered by value alone; none for a value that is no integer.
void read_one(RecordsCursor& cursor, sqlite3_value* value) {
  cursor.batch.count = 0;
  if (sqlite3_value_numeric_type(value) != SQLITE_INTEGER) return;
  const sqlite3_int64 number = sqlite3_value_int64(value);
  if (number <= 0) return;
  if (cursor.batch.rows.empty()) cursor.batch.rows.resize(1);
  if (cursor.rows->read_record(static_cast<uint64_t>(number), cursor.batch.rows[0])) {
    cursor.batch.count = 1;
    cursor.batch.first_number = static_cast<uint64_t>(number);
  }
}

void check_columns(const RecordsTable& table, const DatabaseRows& rows) {
  if (keys_of(rows) != table.keys)
    throw RowsError("qad: " + table.settings.file +
                    ": its fields are not those the table was made with: drop the table and "
                    "create it again");
}

int filter(sqlite3_vtab_cursor* base, int idx, const char*, int argc, sqlite3_value** argv) {
  RecordsCursor& cursor = cursor_of(base);
  RecordsTable& table = cursor.table();
  cursor.settings = table.settings;
  cursor.rows.reset();
  cursor.eof = true;
  cursor.at = 0;
  cursor.one_record = (idx & kRowidBit) != 0;
  try {
    int argument = 0;
    for (int s = 0; s < kSettings && argument < argc; ++s)
      if (idx & (1 << s)) cursor.settings.set(static_cast<size_t>(s), text_of(argv[argument++]));
    cursor.rows = std::make_unique<DatabaseRows>(*table.filter, cursor.settings);
    if (!table.function) check_columns(table, *cursor.rows);
    if (cursor.one_record && argument < argc)
      read_one(cursor, argv[argument]);
    else
      cursor.rows->read_batch(cursor.batch, kBatchRows);
  } catch (const std::exception& failure) {
    cursor.rows.reset();
    return fail(base->pVtab, error_text(cursor.settings.file, failure));
  }
  cursor.eof = cursor.batch.count == 0;
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base) {
  RecordsCursor& cursor = cursor_of(base);
  if (++cursor.at < cursor.batch.count) return SQLITE_OK;
  cursor.at = 0;
  if (cursor.one_record) {
    cursor.eof = true;
    return SQLITE_OK;
  }
  try {
    cursor.eof = !cursor.rows->read_batch(cursor.batch, kBatchRows);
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

void append_json_cell(std::string& out, const Cell& cell) {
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
    case CellKind::Text: append_json_string(out, cell.text); return;
  }
}

// The record as one JSON object, keyed by the column names.
const std::string& record_json(RecordsCursor& cursor) {
  std::string& json = cursor.json;
  json = "{";
  const std::vector<tool::OutColumn>& columns = cursor.rows->columns();
  const CellRow& row = cursor.row();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) json += ',';
    append_json_string(json, columns[i].key);
    json += ':';
    append_json_cell(json, row[i]);
  }
  return json += '}';
}

void result_cell(sqlite3_context* context, const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Null: return sqlite3_result_null(context);
    case CellKind::Integer: return sqlite3_result_int64(context, cell.integer);
    case CellKind::Real: return sqlite3_result_double(context, cell.real);
    case CellKind::Text:
      return sqlite3_result_text64(context, cell.text.data(), cell.text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
  }
}

void result_text(sqlite3_context* context, const std::string& text) {
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
  RecordsCursor& cursor = cursor_of(base);
  if (cursor.table().function) {
    if (index == kRecordColumn)
      result_text(context, record_json(cursor));
    else
      result_text(context,
                  cursor.settings.value_of(static_cast<size_t>(index - kFirstSettingColumn)));
    return SQLITE_OK;
  }
  const CellRow& row = cursor.row();
  const auto at = static_cast<size_t>(index);
  if (at < row.size())
    result_cell(context, row[at]);
  else
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(cursor.number()));
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
  *out = static_cast<sqlite3_int64>(cursor_of(base).number());
  return SQLITE_OK;
}

sqlite3_module records_module() {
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

const sqlite3_module kRecordsModule = records_module();

}  // namespace

int register_records_module(sqlite3* db, const ModuleData& data) {
  return sqlite3_create_module_v2(db, "qad", &kRecordsModule, new ModuleData(data),
                                  [](void* client) { delete static_cast<ModuleData*>(client); });
}

}  // namespace qad::sqlite
