// SQLite: one table of the records, one column per field, and two small
// tables that keep what the records alone would lose: qad_columns (each
// field's stored name, column name, type and alignment) and qad_source (the
// file's version and display settings). Everything is written in one
// transaction; identifiers are always quoted and values always bound.
//
// Plain values are stored as what they are: numbers and money as INTEGER or
// REAL in columns declared so, dates and times as ISO text. A value of a
// number column that a REAL cannot hold exactly (more digits than a double
// keeps, or not a number at all) is stored as TEXT, unchanged; its column is
// then declared without a type, since a REAL column would round it.
//
// A table holds at most SQLite's column limit (2000): the fields past it go
// to further tables, name_2, name_3, ..., each with a qad_row column that
// joins it to the first by record number. A database without fields gets a
// table of its qad_row alone, one row per record.
//
// The rows of a large file may be read and typed on several threads (as
// fragments); this writer inserts them, in file order, on its own.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "pending_text.h"
#include "qad_format.h"
#include "row_writer.h"
#include "sql_text.h"
#include "sqlite_descriptor.h"
#include "tool_error.h"
#include "typed_value.h"

namespace qad::tool {
namespace {

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The text must stay where it is until run().
  void bind_text(int index, std::string_view text) {
    check(
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
  }
  // Bytes that no column affinity converts: how an exact text passes a REAL column.
  void bind_bytes(int index, std::string_view bytes) {
    check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_STATIC));
  }
  void bind_integer(int index, int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
  void bind_real(int index, double value) { check(sqlite3_bind_double(stmt_, index, value)); }
  void bind_null(int index) { check(sqlite3_bind_null(stmt_, index)); }
  void run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) check(sqlite3_errcode(db_));
    sqlite3_reset(stmt_);
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
      throw OutputError(std::string("SQLite: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
    throw OutputError(std::string("SQLite: ") + sqlite3_errmsg(db));
}

// Rows go in several to a statement: each run of a statement (a statement
// transaction, a cursor opened and closed) costs about as much as inserting
// a short row, so fewer runs leave more of the inserting thread to the rows.
constexpr size_t kRowsPerInsert = 64;

// Threads that read and type the rows for the one that inserts them: on 1M
// mixed rows the readers spend 1.5 s of thread time on what the inserting
// thread takes in 0.66 s, so about 2.3 of them keep it busy; past 4 the
// others only wait, or take CPUs from it on a busy machine.
constexpr unsigned kMostRowThreads = 4;

// One table of the records: the columns [first, first + count) and, when
// the records span several tables or have no field, the record number.
struct TablePart {
  std::string name;
  size_t first = 0;
  size_t count = 0;
  bool row_column = false;
  std::unique_ptr<Statement> insert;       // one row
  std::unique_ptr<Statement> insert_many;  // rows_per_insert rows
  std::vector<bool> untyped;               // columns that met a value only TEXT keeps

  int values() const { return static_cast<int>(count + (row_column ? 1 : 0)); }
};

// "(?,?,?),(?,?,?)": rows of values placeholders.
std::string placeholders(size_t values, size_t rows) {
  std::string row = "(";
  for (size_t i = 0; i < values; ++i) row += i ? ",?" : "?";
  row += ")";
  std::string out;
  for (size_t r = 0; r < rows; ++r) out += (r ? "," : "") + row;
  return out;
}

// Rows as the threads that read them hand them to the thread that inserts:
// per value a tag, then an integer or a real (8 bytes), or a length (4 bytes)
// and the text. Reading and typing the values is done on those threads;
// binding them is all that is left to the inserting one.
enum class Cell : char { Null, Integer, Real, Text, Exact };

template <typename T>
void append_raw(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T take_raw(std::string_view& in) {
  T value;
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return value;
}

void append_text_cell(std::string& out, Cell cell, std::string_view text) {
  out += static_cast<char>(cell);
  append_raw(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Exact: a number column's value that only TEXT keeps as it stands.
void append_cell(std::string& out, const OutColumn& column, const OutValue& value) {
  if (!value) {
    out += static_cast<char>(Cell::Null);
    return;
  }
  if (!is_typed_number(column)) return append_text_cell(out, Cell::Text, *value);
  const host::TypedValue typed = host::typed_value(column.field_type, std::string_view(*value));
  if (typed.kind == host::ValueKind::Integer) {
    out += static_cast<char>(Cell::Integer);
    append_raw(out, typed.integer);
  } else if (typed.kind == host::ValueKind::Real) {
    out += static_cast<char>(Cell::Real);
    append_raw(out, typed.real);
  } else {
    append_text_cell(out, Cell::Exact, *value);
  }
}

void append_row(std::string& out, const std::vector<OutColumn>& columns,
                const std::vector<OutValue>& values) {
  static const OutValue kMissing;
  for (size_t i = 0; i < columns.size(); ++i)
    append_cell(out, columns[i], i < values.size() ? values[i] : kMissing);
}

// The rows of a run read on another thread, encoded for put_fragment.
class RowEncoder : public RowWriter {
 public:
  RowEncoder(const std::vector<OutColumn>& columns, std::ostream& out)
      : columns_(columns), pending_(out) {}
  void begin(const std::vector<OutColumn>&) override {}
  void row(const std::vector<OutValue>& values) override {
    append_row(pending_.text(), columns_, values);
    pending_.row_done();
  }
  void end() override { pending_.write(); }

 private:
  const std::vector<OutColumn>& columns_;
  PendingText pending_;
};

class SqliteWriter : public RowWriter, public FragmentWriter {
 public:
  SqliteWriter(const WriterOptions& options, int file) : options_(options) {
    if (open_sqlite_on_descriptor(file, &db_) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw OutputError("SQLite: " + message);
    }
    // The file is an empty temporary one, put in place only when complete: a
    // failure leaves nothing to roll back to, so it needs no journal and no
    // waits for the disk before the end.
    exec("PRAGMA journal_mode=OFF");
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA locking_mode=EXCLUSIVE");
    exec("PRAGMA page_size=65536");
    exec("PRAGMA cache_size=-65536");
    exec("BEGIN");
  }

  ~SqliteWriter() override {
    parts_.clear();
    sqlite3_close(db_);
  }

  void begin(const std::vector<OutColumn>& columns) override {
    columns_ = columns;
    plan_parts(data_table_name());
    create_parts();
    write_columns_table();
    write_source_table();
  }

  // Rows that come one at a time are gathered into as many as one statement takes.
  void row(const std::vector<OutValue>& values) override {
    append_row(encoded_, columns_, values);
    if (++encoded_rows_ == rows_per_insert_) put_encoded_rows();
  }

  FragmentWriter* fragments() override { return this; }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<RowEncoder>(columns_, out);
  }

  unsigned fragment_threads(unsigned jobs) const override { return sqlite_row_threads(jobs); }

  // The rows are bound where they are: a statement is run before the
  // fragment's bytes go away, so the rows of one run never span two fragments.
  void put_fragment(std::string_view rows, uint64_t count) override {
    for (; count >= rows_per_insert_; count -= rows_per_insert_) insert_rows(rows);
    for (; count > 0; --count) insert_row(rows);
  }

  void end() override {
    put_encoded_rows();
    for (TablePart& part : parts_) {
      part.insert.reset();
      part.insert_many.reset();
      rebuild_if_untyped(part);
    }
    exec("COMMIT");
    parts_.clear();
    if (sqlite3_close(db_) != SQLITE_OK) throw OutputError("SQLite: cannot close");
    db_ = nullptr;
  }

 private:
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw OutputError("SQLite: " + text);
    }
  }

  std::string data_table_name() const { return records_table_name(options_.table_name); }

  // A record-number column named apart from every field's column.
  std::string row_column_name() const {
    std::vector<std::string> keys;
    for (const OutColumn& column : columns_) keys.push_back(column.key);
    return name_apart(kRowColumn, keys);
  }

  void plan_parts(const std::string& table) {
    const size_t limit = static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_COLUMN, -1));
    const bool split = columns_.size() > limit;
    const size_t per_part = split ? limit - 1 : std::max<size_t>(columns_.size(), 1);
    row_column_ = row_column_name();
    size_t first = 0;
    do {
      TablePart part;
      part.name = parts_.empty() ? table : table + "_" + std::to_string(parts_.size() + 1);
      part.first = first;
      part.count = std::min(per_part, columns_.size() - first);
      part.row_column = split || columns_.empty();
      part.untyped.assign(part.count, false);
      parts_.push_back(std::move(part));
      first += per_part;
    } while (first < columns_.size());
  }

  std::string column_declarations(const TablePart& part) const {
    std::string sql;
    if (part.row_column) sql = quoted_identifier(row_column_) + " INTEGER PRIMARY KEY";
    for (size_t i = 0; i < part.count; ++i) {
      const OutColumn& column = columns_[part.first + i];
      const std::string type = part.untyped[i] ? "" : column_type(column, Dialect::Sqlite);
      sql += (sql.empty() ? "" : ", ") + quoted_identifier(column.key) + (type.empty() ? "" : " ") +
             type;
    }
    return sql;
  }

  // As many rows a statement as its bound values allow, at most kRowsPerInsert.
  size_t rows_per_insert() const {
    const auto most_values =
        static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
    size_t rows = kRowsPerInsert;
    for (const TablePart& part : parts_)
      rows = std::min(rows, most_values / static_cast<size_t>(part.values()));
    return std::max<size_t>(rows, 1);
  }

  std::unique_ptr<Statement> insert_statement(const TablePart& part, size_t rows) {
    return std::make_unique<Statement>(db_, "INSERT INTO " + quoted_identifier(part.name) +
                                                " VALUES " + placeholders(part.values(), rows));
  }

  void create_parts() {
    for (TablePart& part : parts_)
      exec("CREATE TABLE " + quoted_identifier(part.name) + " (" + column_declarations(part) + ")");
    rows_per_insert_ = rows_per_insert();
    for (TablePart& part : parts_) {
      part.insert = insert_statement(part, 1);
      part.insert_many = insert_statement(part, rows_per_insert_);
    }
  }

  void put_encoded_rows() {
    put_fragment(encoded_, encoded_rows_);
    encoded_.clear();
    encoded_rows_ = 0;
  }

  // Takes rows_per_insert_ encoded rows off the front of rows, one statement a part.
  void insert_rows(std::string_view& rows) {
    for (size_t r = 0; r < rows_per_insert_; ++r) {
      ++rows_;
      for (TablePart& part : parts_)
        bind_row(part, *part.insert_many, static_cast<int>(r) * part.values(), rows);
    }
    for (TablePart& part : parts_) part.insert_many->run();
  }

  void insert_row(std::string_view& rows) {
    ++rows_;
    for (TablePart& part : parts_) {
      bind_row(part, *part.insert, 0, rows);
      part.insert->run();
    }
  }

  // Binds one encoded row's values for the part's columns, taken off the
  // front of rows, from the value after first on.
  void bind_row(TablePart& part, Statement& insert, int first, std::string_view& rows) {
    int index = first + 1;
    if (part.row_column) insert.bind_integer(index++, static_cast<int64_t>(rows_));
    for (size_t i = 0; i < part.count; ++i, ++index) bind_cell(part, insert, i, index, rows);
  }

  void bind_cell(TablePart& part, Statement& insert, size_t i, int index, std::string_view& rows) {
    const auto cell = static_cast<Cell>(rows.front());
    rows.remove_prefix(1);
    switch (cell) {
      case Cell::Null: return insert.bind_null(index);
      case Cell::Integer: return insert.bind_integer(index, take_raw<int64_t>(rows));
      case Cell::Real: return insert.bind_real(index, take_raw<double>(rows));
      case Cell::Text:
      case Cell::Exact: break;
    }
    const auto size = take_raw<uint32_t>(rows);
    const std::string_view text = rows.substr(0, size);
    rows.remove_prefix(size);
    if (cell == Cell::Text) return insert.bind_text(index, text);
    part.untyped[i] = true;
    insert.bind_bytes(index, text);
  }

  // A table with columns that met values only TEXT keeps is made again with
  // those columns declared without a type, the values turned to TEXT.
  void rebuild_if_untyped(const TablePart& part) {
    bool any = false;
    for (const bool untyped : part.untyped) any = any || untyped;
    if (!any) return;
    exec(std::string("CREATE TABLE ") + kRebuildTable + " (" + column_declarations(part) + ")");
    std::string select = part.row_column ? quoted_identifier(row_column_) : "";
    for (size_t i = 0; i < part.count; ++i) {
      const std::string name = quoted_identifier(columns_[part.first + i].key);
      const std::string value = part.untyped[i]
                                    ? "CASE WHEN typeof(" + name + ") = 'blob' THEN CAST(" + name +
                                          " AS TEXT) ELSE " + name + " END"
                                    : name;
      select += (select.empty() ? "" : ", ") + value;
    }
    exec(std::string("INSERT INTO ") + kRebuildTable + " SELECT " + select + " FROM " +
         quoted_identifier(part.name) + " ORDER BY rowid");
    exec("DROP TABLE " + quoted_identifier(part.name));
    exec(std::string("ALTER TABLE ") + kRebuildTable + " RENAME TO " +
         quoted_identifier(part.name));
  }

  void write_columns_table() {
    exec(std::string("CREATE TABLE ") + kColumnsTable +
         " (position INTEGER, name_as_stored TEXT, column_name TEXT, field_type TEXT, "
         "alignment TEXT)");
    Statement insert(db_, std::string("INSERT INTO ") + kColumnsTable + " VALUES (?,?,?,?,?)");
    for (size_t i = 0; i < columns_.size(); ++i) {
      const OutColumn& column = columns_[i];
      insert.bind_integer(1, static_cast<int64_t>(i + 1));
      insert.bind_text(2, column.header);
      insert.bind_text(3, column.key);
      insert.bind_text(4, host::field_type_name(column.field_type));
      insert.bind_text(5, host::align_name(column.align));
      insert.run();
    }
  }

  void write_source_table() {
    exec(std::string("CREATE TABLE ") + kSourceTable + " (name TEXT, value TEXT)");
    Statement insert(db_, std::string("INSERT INTO ") + kSourceTable + " VALUES (?,?)");
    auto fact = [&](std::string_view name, std::string_view value) {
      insert.bind_text(1, name);
      insert.bind_text(2, value);
      insert.run();
    };
    fact("table", parts_.front().name);
    for (size_t i = 1; i < parts_.size(); ++i) fact("more_columns_table", parts_[i].name);
    if (parts_.front().row_column) fact("row_column", row_column_);
    for (const auto& [name, value] : options_.source_facts) fact(name, value);
  }

  WriterOptions options_;
  sqlite3* db_ = nullptr;
  std::vector<OutColumn> columns_;
  std::vector<TablePart> parts_;
  std::string row_column_;
  size_t rows_per_insert_ = 1;
  std::string encoded_;  // rows not yet inserted, when rows come one at a time
  size_t encoded_rows_ = 0;
  uint64_t rows_ = 0;
};

}  // namespace

unsigned sqlite_row_threads(unsigned jobs) { return std::min(jobs, kMostRowThreads); }

std::unique_ptr<RowWriter> make_sqlite_writer(const WriterOptions& options, int file) {
  return std::make_unique<SqliteWriter>(options, file);
}

}  // namespace qad::tool
