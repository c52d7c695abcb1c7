// SQL statements: CREATE TABLE for the records (the tables the sqlite format
// makes) and one INSERT per record and table, in one transaction, for the
// dialect asked for. Rows of one table stand alone, so runs of them may be
// formatted apart.
#include "flush_or_fail.h"
#include "pending_text.h"
#include "row_writer.h"
#include "sql_text.h"

namespace qad::tool {
namespace {

const char* begin_statement(Dialect dialect) {
  return dialect == Dialect::Mysql ? "START TRANSACTION;\n" : "BEGIN;\n";
}

class SqlWriter : public RowWriter, public FragmentWriter {
 public:
  SqlWriter(const WriterOptions& options, std::ostream& out)
      : out_(out), pending_(out), options_(options) {}
  SqlWriter(const WriterOptions& options, std::ostream& out, std::vector<OutColumn> columns,
            SqlTables tables, std::vector<std::string> inserts)
      : out_(out),
        pending_(out),
        options_(options),
        columns_(std::move(columns)),
        tables_(std::move(tables)),
        inserts_(std::move(inserts)) {}

  void begin(const std::vector<OutColumn>& columns) override {
    columns_ = columns;
    tables_ = sql_tables(records_table_name(options_.table_name), columns, options_.dialect);
    for (const SqlTable& table : tables_.tables)
      inserts_.push_back("INSERT INTO " + quoted_identifier(table.name, options_.dialect) +
                         " VALUES (");
    pending_.text() += sql_preamble(options_.dialect);
    pending_.text() += begin_statement(options_.dialect);
    pending_.text() += create_tables_sql(tables_, columns, options_.dialect);
  }

  void row(const std::vector<OutValue>& values) override {
    std::string& text = pending_.text();
    ++rows_;
    for (size_t t = 0; t < tables_.tables.size(); ++t) {
      const SqlTable& table = tables_.tables[t];
      text += inserts_[t];
      if (table.row_column) text += std::to_string(rows_) + (table.count ? ", " : "");
      for (size_t i = table.first; i < table.first + table.count; ++i) {
        if (i > table.first) text += ", ";
        append_sql_literal(text, i < values.size() ? values[i] : std::nullopt, columns_[i],
                           options_.dialect);
      }
      text += ");\n";
    }
    pending_.row_done();
  }

  void end() override {
    if (!fragment_) pending_.text() += "COMMIT;\n";
    pending_.write();
    flush_or_fail(out_);
  }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    auto writer = std::make_unique<SqlWriter>(options_, out, columns_, tables_, inserts_);
    writer->fragment_ = true;
    return writer;
  }

  void put_fragment(std::string_view text, uint64_t) override {
    pending_.write(text);
    fail_unless_written(out_);
  }
  // A row that holds its record number (no fields, or fields over several
  // tables) needs the count that only the whole file keeps.
  FragmentWriter* fragments() override {
    return tables_.tables.empty() || tables_.tables.front().row_column ? nullptr : this;
  }

 private:
  std::ostream& out_;
  PendingText pending_;
  WriterOptions options_;
  std::vector<OutColumn> columns_;
  SqlTables tables_;
  std::vector<std::string> inserts_;  // "INSERT INTO name VALUES (" of each table
  bool fragment_ = false;             // rows only: no closing
  uint64_t rows_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> make_sql_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<SqlWriter>(options, out);
}

}  // namespace qad::tool
