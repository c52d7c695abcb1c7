// SQLite: one table of the records, one column per field, and two small
// tables that keep what the records alone would lose: qad_columns (each
// field's stored name, column name, type and alignment) and qad_source (the
// file's version and display settings). Everything is written in one
// transaction; identifiers are always quoted and values always bound.
#include <sqlite3.h>

#include "probe.h"
#include "row_writer.h"
#include "tool_error.h"

namespace qad::tool {
namespace {

constexpr char kColumnsTable[] = "qad_columns";
constexpr char kSourceTable[] = "qad_source";

std::string quoted_identifier(const std::string& identifier) {
  std::string out = "\"";
  for (const char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Owns one prepared statement, finalized exactly once because copying is disabled. It keeps a
// plain pointer to the connection, so it must be destroyed before that connection is closed.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const OutValue& value) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so callers may pass temporaries such as
    // std::to_string(i + 1). Parameter indexes start at 1.
    const int rc = value ? sqlite3_bind_text(stmt_, index, value->data(),
                                             static_cast<int>(value->size()), SQLITE_TRANSIENT)
                         : sqlite3_bind_null(stmt_, index);
    check(rc);
  }
  void run() {
    // These statements return no rows, so anything but SQLITE_DONE is an error. The reset makes
    // the statement ready for the next row; it leaves bindings in place, hence the separate
    // clearing to NULL.
    if (sqlite3_step(stmt_) != SQLITE_DONE) check(sqlite3_errcode(db_));
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
      throw ToolError(kExitOutput, std::string("SQLite: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
    throw ToolError(kExitOutput, std::string("SQLite: ") + sqlite3_errmsg(db));
}

// A count of 3 gives "?,?,?".
std::string placeholders(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += i ? ",?" : "?";
  return out;
}

class SqliteWriter : public RowWriter {
 public:
  SqliteWriter(const WriterOptions& options, const std::string& path) : options_(options) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails, and the message belongs to it,
      // so the text is copied before the close. A null handle means that none could be allocated.
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw ToolError(kExitOutput, "SQLite: " + message);
    }
    // The file is a temporary one renamed when complete: no journal file is needed beside it.
    exec("PRAGMA journal_mode=MEMORY");
    exec("BEGIN");
  }

  // The statement goes first, since sqlite3_close refuses a connection that still has one. Without
  // a prior end() the open transaction is rolled back; after end() the handle is null and closing
  // it does nothing.
  ~SqliteWriter() override {
    insert_.reset();
    sqlite3_close(db_);
  }

  void begin(const std::vector<OutColumn>& columns) override {
    // The name is settled first because the steps below read table_. The INSERT is prepared last,
    // as preparing it needs the table to exist.
    table_ = data_table_name();
    create_data_table(columns);
    write_columns_table(columns);
    write_source_table();
    insert_ =
        std::make_unique<Statement>(db_, "INSERT INTO " + quoted_identifier(table_) + " VALUES (" +
                                             placeholders(columns.size()) + ")");
    column_count_ = columns.size();
  }

  void row(const std::vector<OutValue>& values) override {
    // Binds every column whatever the row's length: with three columns and two values the third
    // becomes NULL, and values beyond the columns are ignored.
    for (size_t i = 0; i < column_count_; ++i)
      insert_->bind(static_cast<int>(i + 1), i < values.size() ? values[i] : std::nullopt);
    insert_->run();
  }

  void end() override {
    // Finalized before the close below, which would otherwise fail as busy.
    insert_.reset();
    exec("COMMIT");
    if (sqlite3_close(db_) != SQLITE_OK) throw ToolError(kExitOutput, "SQLite: cannot close");
    db_ = nullptr;
  }

 private:
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // SQLite allocates the message, so it is copied into a string before being freed.
      const std::string text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw ToolError(kExitOutput, "SQLite: " + text);
    }
  }

  // The records' table must not take the name of a metadata table.
  std::string data_table_name() const {
    const std::string name = options_.table_name.empty() ? "records" : options_.table_name;
    const std::string key = lowered(name);
    // The comparison ignores ASCII case, as SQLite does for table names: "QAD_COLUMNS" becomes
    // "QAD_COLUMNS_data".
    return key == kColumnsTable || key == kSourceTable ? name + "_data" : name;
  }

  void create_data_table(const std::vector<OutColumn>& columns) {
    std::string sql = "CREATE TABLE " + quoted_identifier(table_) + " (";
    // Values are bound as text, and the declared type decides how they are stored: under NUMERIC
    // the text "42" becomes the integer 42, while text that is no number stays text.
    for (size_t i = 0; i < columns.size(); ++i)
      sql += (i ? ", " : "") + quoted_identifier(columns[i].key) +
             (columns[i].numeric ? " NUMERIC" : " TEXT");
    exec(sql + ")");
  }

  void write_columns_table(const std::vector<OutColumn>& columns) {
    exec(std::string("CREATE TABLE ") + kColumnsTable +
         " (position INTEGER, name_as_stored TEXT, column_name TEXT, field_type TEXT, "
         "alignment TEXT)");
    Statement insert(db_, std::string("INSERT INTO ") + kColumnsTable + " VALUES (?,?,?,?,?)");
    for (size_t i = 0; i < columns.size(); ++i) {
      const OutColumn& column = columns[i];
      // Positions count from 1; the text bound here is stored as an integer through the column's
      // INTEGER type.
      insert.bind(1, std::to_string(i + 1));
      insert.bind(2, column.header);
      insert.bind(3, column.key);
      insert.bind(4, std::string(host::field_type_name(column.field_type)));
      insert.bind(5, std::string(host::align_name(column.align)));
      insert.run();
    }
  }

  void write_source_table() {
    exec(std::string("CREATE TABLE ") + kSourceTable + " (name TEXT, value TEXT)");
    Statement insert(db_, std::string("INSERT INTO ") + kSourceTable + " VALUES (?,?)");
    // The first row records the table name really used, including an added "_data", so that a
    // reader can find the records.
    insert.bind(1, std::string("table"));
    insert.bind(2, table_);
    insert.run();
    for (const auto& [name, value] : options_.source_facts) {
      insert.bind(1, name);
      insert.bind(2, value);
      insert.run();
    }
  }

  WriterOptions options_;
  // Null once end() has closed the connection.
  sqlite3* db_ = nullptr;
  std::string table_;
  std::unique_ptr<Statement> insert_;
  size_t column_count_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> make_sqlite_writer(const WriterOptions& options,
                                              const std::string& path) {
  return std::make_unique<SqliteWriter>(options, path);
}

}  // namespace qad::tool
