// SQL statements: CREATE TABLE for the records (the table the sqlite format
// makes) and one INSERT per record, in one transaction, for the dialect
// asked for. Rows stand alone, so runs of them may be formatted apart.
#include "pending_text.h"
#include "row_writer.h"
#include "sql_text.h"
#include "stream_end.h"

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
            std::string insert)
      : out_(out),
        pending_(out),
        options_(options),
        columns_(std::move(columns)),
        insert_(std::move(insert)) {}

  void begin(const std::vector<OutColumn>& columns) override {
    columns_ = columns;
    const std::string table = records_table_name(options_.table_name);
    insert_ = "INSERT INTO " +
              quoted_identifier(sql_table_name(table, options_.dialect), options_.dialect) +
              " VALUES (";
    pending_.text() += sql_preamble(options_.dialect);
    pending_.text() += begin_statement(options_.dialect);
    pending_.text() += create_table_sql(table, columns, options_.dialect) + ";\n";
  }

  void row(const std::vector<OutValue>& values) override {
    std::string& text = pending_.text();
    text += insert_;
    ++rows_;
    if (columns_.empty()) text += std::to_string(rows_);
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i) text += ", ";
      append_sql_literal(text, i < values.size() ? values[i] : std::nullopt, columns_[i],
                         options_.dialect);
    }
    text += ");\n";
    pending_.row_done();
  }

  void end() override {
    if (!fragment_) pending_.text() += "COMMIT;\n";
    pending_.write();
    flush_or_fail(out_);
  }

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    auto writer = std::make_unique<SqlWriter>(options_, out, columns_, insert_);
    writer->fragment_ = true;
    return writer;
  }

  void put_fragment(std::string_view text, uint64_t) override { pending_.write(text); }
  // Without fields a row is its record number, which only the whole file counts.
  FragmentWriter* fragments() override { return columns_.empty() ? nullptr : this; }

 private:
  std::ostream& out_;
  PendingText pending_;
  WriterOptions options_;
  std::vector<OutColumn> columns_;
  std::string insert_;
  bool fragment_ = false;  // rows only: no closing
  uint64_t rows_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> make_sql_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<SqlWriter>(options, out);
}

}  // namespace qad::tool
