// libFuzzer target: qad's output writers, fed columns and rows of hostile
// values (any bytes, controls, markup, quotes, bytes that are not UTF-8).
// Each output is read back by its format's own rules and must give exactly
// the values written: CSV by RFC 4180, TSV by its escapes, JSON and JSON
// Lines by a JSON parser, the SQL of each dialect by that dialect's string
// rules (one statement per record, no NUL) and SQLite's script by SQLite
// itself, Markdown cell by cell with
// every character Markdown gives a meaning to escaped, the HTML page's rows
// by a JSON parser, and a workbook cell's text as XML. A format that must be
// UTF-8 is, and a text repaired is warned of. A broken promise aborts, so
// that the fuzzer keeps the input.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_case.h"
#include "field_names.h"
#include "markup_text.h"
#include "qad_format.h"
#include "row_writer.h"
#include "sheet_xml.h"
#include "sql_text.h"
#include "text_repair.h"
#include "typed_value.h"
#include "utf8_text.h"
#include "warnings_seen.h"

namespace {

using qad::tool::Dialect;
using qad::tool::Format;
using qad::tool::OutColumn;
using qad::tool::OutValue;
using Row = std::vector<OutValue>;

// These limits bound the work of one input: 1 + byte % 4 gives 1 to 4 columns, and a table stops
// at 12 rows however much input is left.
constexpr size_t kMaxColumns = 4;
constexpr size_t kMaxRows = 12;
constexpr size_t kMaxHeader = 80;  // past PostgreSQL's 63 bytes and MySQL's 64 characters
constexpr size_t kMaxValue = 48;
// As a length byte this marks a null; other length bytes are taken modulo kMaxValue + 1.
constexpr uint8_t kNullMark = 0xFF;
constexpr uint16_t kTypes[] = {qad::format::TYPE_TEXT,   qad::format::TYPE_TEXT2,
                               qad::format::TYPE_NUMBER, qad::format::TYPE_MONEY,
                               qad::format::TYPE_DATE,   qad::format::TYPE_TIME};

[[noreturn]] void fail(const std::string& format, const std::string& problem) {
  std::fprintf(stderr, "fuzz_writers: %s: %s\n", format.c_str(), problem.c_str());
  std::abort();
}

void check(bool holds, const std::string& format, const std::string& problem) {
  if (!holds) fail(format, problem);
}

// The fuzzer's bytes, taken from the front.
class Bytes {
 public:
  // Borrows the input without copying it, so the data must outlive this object.
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ == size_; }
  // Past the end it gives zeros, so that any input, however short, decodes to some table.
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string text(size_t length) {
    // at_ never passes size_, so the difference cannot wrap; a text longer than the input left is
    // cut short.
    length = std::min(length, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Table {
  std::vector<OutColumn> columns;
  std::vector<Row> rows;
};

// Turns the input into a table: a column count, then for each column a kind byte, a header length
// and the header, then rows of length-prefixed values until the input or kMaxRows runs out.
Table take_table(Bytes& in) {
  Table table;
  const size_t count = 1 + in.byte() % kMaxColumns;
  std::vector<std::string> headers;
  for (size_t i = 0; i < count; ++i) {
    OutColumn column;
    const uint8_t kind = in.byte();
    // One byte carries the type, the typed flag and the decimals: 0x92 is 146, and 146 % 6 picks
    // TYPE_NUMBER, its top bit sets typed, and bits 4 and 5 give 1 decimal.
    column.field_type = kTypes[kind % std::size(kTypes)];
    column.typed = (kind & 0x80) != 0;
    column.decimals = (kind >> 4) & 0x3;
    column.header = in.text(in.byte() % (kMaxHeader + 1));
    headers.push_back(column.header);
    table.columns.push_back(column);
  }
  // The keys depend on all the headers together, so they are made only after the last one is read.
  const std::vector<std::string> keys = qad::host::unique_keys(headers);
  for (size_t i = 0; i < count; ++i) table.columns[i].key = keys[i];
  // A row starts only while input is left, so each takes at least one byte. If the input ends
  // inside a row, its remaining values read a length of 0 and become empty texts, not nulls.
  while (!in.empty() && table.rows.size() < kMaxRows) {
    Row row;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t length = in.byte();
      // 0xFF gives a null, 0 an empty text, and 60 a text of 60 % 49 = 11 bytes.
      row.push_back(length == kNullMark ? OutValue() : OutValue(in.text(length % (kMaxValue + 1))));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

// The texts as a writer held to the rules gets them.
std::string repaired(std::string text, const qad::tool::TextRules& rules) {
  // NULs go first, and the order shows in the result: C3 00 A9 without its NUL is one valid
  // character, while repaired first, C3 would stand alone as a broken byte.
  if (rules.no_nul) std::erase(text, '\0');
  if (rules.utf8) qad::tool::make_valid_utf8(text);
  return text;
}

Table repaired(Table table, const qad::tool::TextRules& rules) {
  // The keys stay as they were, and a null stays null.
  for (OutColumn& column : table.columns) column.header = repaired(column.header, rules);
  for (Row& row : table.rows)
    for (OutValue& value : row)
      if (value) value = repaired(*value, rules);
  return table;
}

bool needs_repair(const Table& table, const qad::tool::TextRules& rules) {
  // A text counts as broken exactly when the repair would change it, so this test and the expected
  // texts cannot drift apart.
  const auto breaks = [&rules](const std::string& text) { return repaired(text, rules) != text; };
  for (const OutColumn& column : table.columns)
    if (breaks(column.header)) return true;
  for (const Row& row : table.rows)
    for (const OutValue& value : row)
      if (value && breaks(*value)) return true;
  return false;
}

std::unique_ptr<qad::tool::RowWriter> make_writer(Format format,
                                                  const qad::tool::WriterOptions& options,
                                                  std::ostream& out, const std::string& name) {
  std::unique_ptr<qad::tool::RowWriter> writer;
  switch (format) {
    case Format::Csv: writer = qad::tool::make_csv_writer(options, out); break;
    case Format::Tsv: writer = qad::tool::make_tsv_writer(options, out); break;
    case Format::Json: writer = qad::tool::make_json_writer(out); break;
    case Format::Jsonl: writer = qad::tool::make_jsonl_writer(out); break;
    case Format::Sql: writer = qad::tool::make_sql_writer(options, out); break;
    case Format::Markdown: writer = qad::tool::make_markdown_writer(options, out); break;
    case Format::Html: writer = qad::tool::make_html_writer(options, out); break;
    default: fail(name, "no stream writer");
  }
  // The wrapper goes around a writer only when the format has rules; CheckingHost plays no part
  // here, so what reaches the format's writer is already repaired.
  const qad::tool::TextRules rules = qad::tool::text_rules(format, options.dialect);
  if (rules.any()) writer = qad::tool::repair_texts(std::move(writer), rules, options.title);
  return writer;
}

// The rows from first on formatted apart, as another thread formats a run of
// them, and joined in.
void write_apart(qad::tool::RowWriter& writer, const Table& table, size_t first) {
  // Null when the format cannot take fragments; then all rows go straight to the writer and the
  // comparison in write still holds.
  qad::tool::FragmentWriter* fragments = writer.fragments();
  for (size_t r = 0; r < table.rows.size(); ++r) {
    if (r < first || !fragments) {
      writer.row(table.rows[r]);
      continue;
    }
    std::ostringstream run;
    const std::unique_ptr<qad::tool::RowWriter> fragment = fragments->fragment_writer(run);
    // Takes all the rows that are left, hence the return below: with 5 rows and first = 2, rows 0
    // and 1 go straight and one fragment carries 3.
    for (size_t i = r; i < table.rows.size(); ++i) fragment->row(table.rows[i]);
    // The fragment has to be ended before its text is taken, so that whatever its writer still
    // adds at the end is in the run.
    fragment->end();
    fragments->put_fragment(run.str(), table.rows.size() - r);
    return;
  }
}

// Writes the table with the format's writer, held to its rules as qad holds
// it, and checks that a repair was warned of, and that rows formatted apart
// from the row first on give the same text.
std::string write(const Table& table, Format format, Dialect dialect, const std::string& name,
                  size_t first) {
  qad::tool::WriterOptions options;
  options.title = "fuzz";
  // load_into_sqlite selects from this name, so the two must change together.
  options.table_name = "t";
  options.dialect = dialect;
  std::ostringstream out, apart_out;
  const std::unique_ptr<qad::tool::RowWriter> writer = make_writer(format, options, out, name);
  const std::unique_ptr<qad::tool::RowWriter> apart = make_writer(format, options, apart_out, name);
  const qad::tool::TextRules rules = qad::tool::text_rules(format, dialect);
  // The count covers the first writer alone: it is compared before the second one begins, whose
  // own warnings would otherwise blur the result.
  const size_t warned = qad::fuzz::warnings_seen();
  writer->begin(table.columns);
  for (const Row& row : table.rows) writer->row(row);
  writer->end();
  const bool repair = rules.any() && needs_repair(table, rules);
  // Tested both ways: a repair without a warning fails, and so does a warning for a table that
  // needed no repair.
  check(repair == (qad::fuzz::warnings_seen() > warned), name,
        "a repair not warned of, or the reverse");
  apart->begin(table.columns);
  write_apart(*apart, table, first);
  apart->end();
  const std::string text = out.str();
  check(apart_out.str() == text, name, "rows formatted apart differ");
  if (rules.utf8) check(qad::tool::is_valid_utf8(text), name, "not UTF-8");
  return text;
}

// Gives one part more than there are separators: "a\nb\n" splits into "a", "b" and an empty part.
// Callers use that empty last part as proof that the text ends with a line end.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

// The rows as a reader should read them back: the header first, nulls empty.
std::vector<std::vector<std::string>> as_texts(const Table& table) {
  std::vector<std::vector<std::string>> rows(1);
  for (const OutColumn& column : table.columns) rows[0].push_back(column.header);
  for (const Row& row : table.rows) {
    rows.emplace_back();
    // A null and an empty text are expected to read back alike, as CSV and TSV are compared here
    // by text only.
    for (const OutValue& value : row) rows.back().push_back(value.value_or(""));
  }
  return rows;
}

// RFC 4180, line ends LF.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
  // Reads one character at a time: quoted says the position is inside quotes, was_quoted that the
  // current field has had its quotes. The line a,"x""y" gives the fields a and x"y.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, was_quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"')
        field += c;
      else if (i + 1 < text.size() && text[i + 1] == '"')
        field += '"', ++i;
      else
        quoted = false;
    } else if (c == '"') {
      // Quotes may open only at the very start of a field, and only once in it.
      check(field.empty() && !was_quoted, "csv", "a quote inside an unquoted field");
      quoted = was_quoted = true;
    } else if (c == ',' || c == '\n') {
      row.push_back(field);
      field.clear();
      was_quoted = false;
      // A moved-from vector has no promised contents, so it is cleared before the next row uses
      // it.
      if (c == '\n') rows.push_back(std::move(row)), row.clear();
    } else {
      // After the closing quote only a comma or a line end may follow.
      check(!was_quoted, "csv", "text after a closing quote");
      field += c;
    }
  }
  // Each finished line empties field and row, so anything left over means the text stopped inside
  // a line.
  check(!quoted && field.empty() && row.empty(), "csv", "the last line does not end");
  return rows;
}

std::vector<std::vector<std::string>> read_tsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  // Splitting before decoding works because a tab or line end inside a value must be escaped; a
  // raw one would show up as an extra field or row.
  std::vector<std::string> lines = split(text, '\n');
  check(lines.back().empty(), "tsv", "the last line does not end");
  // The empty part after the last line end is no row.
  lines.pop_back();
  for (const std::string& line : lines) {
    rows.emplace_back();
    for (const std::string& field : split(line, '\t')) {
      std::string value;
      for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
          value += field[i];
          continue;
        }
        check(i + 1 < field.size(), "tsv", "a lone backslash");
        // Moves onto the letter, so an escaped backslash is used up as a pair: the five characters
        // a\\tb read as a, a backslash, t and b, with no tab.
        const char letter = field[++i];
        check(std::string_view("tnr\\").find(letter) != std::string_view::npos, "tsv",
              "an unknown escape");
        value += letter == 't' ? '\t' : letter == 'n' ? '\n' : letter == 'r' ? '\r' : '\\';
      }
      rows.back().push_back(value);
    }
  }
  return rows;
}

// A plain number of a number or money column, which goes out as a number.
bool written_as_number(const OutColumn& column, const OutValue& value) {
  // The checkers share this test to tell which values are expected bare and which as strings. In a
  // typed number or money column, a value that does not parse as Integer or Real is still expected
  // as text.
  if (!value || !column.typed || !qad::tool::is_typed_number(column)) return false;
  const qad::host::ValueKind kind =
      qad::host::typed_value(column.field_type, std::string_view(*value)).kind;
  return kind == qad::host::ValueKind::Integer || kind == qad::host::ValueKind::Real;
}

void check_json_row(const nlohmann::ordered_json& object, const Table& table, size_t r,
                    const std::string& name) {
  // Equal keys would fall together into one, so the size also shows whether the columns' keys are
  // distinct.
  check(object.is_object() && object.size() == table.columns.size(), name,
        "not one key a field, each its own");
  // The ordered JSON type keeps the keys as they were written, so counting along gives the column
  // each value belongs to.
  size_t i = 0;
  for (const auto& [key, got] : object.items()) {
    const OutValue& value = table.rows[r][i];
    if (!value)
      check(got.is_null(), name, "null is not null");
    else if (written_as_number(table.columns[i], value))
      check(got.is_number(), name, "a number as text");
    else
      check(got.is_string() && got.get<std::string>() == *value, name, "a value changed");
    ++i;
  }
}

void check_json(const Table& table, const std::string& text) {
  // With exceptions off, bad JSON gives a discarded value, which is no array, so the check below
  // reports it instead of an exception ending the run.
  const nlohmann::ordered_json array = nlohmann::ordered_json::parse(text, nullptr, false);
  check(array.is_array() && array.size() == table.rows.size(), "json", "not one object a record");
  for (size_t r = 0; r < table.rows.size(); ++r) check_json_row(array[r], table, r, "json");
}

void check_jsonl(const Table& table, const std::string& text) {
  std::vector<std::string> lines = split(text, '\n');
  // The extra part is the empty one after the last line end. A raw line end inside a value would
  // also break this count.
  check(lines.back().empty() && lines.size() == table.rows.size() + 1, "jsonl",
        "not one line a record");
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(lines[r], nullptr, false);
    check(!object.is_discarded(), "jsonl", "a line is not JSON");
    check_json_row(object, table, r, "jsonl");
  }
}

// An SQL script read by its dialect's rules: the statements, each with its
// string literals decoded and its other words.
struct Statement {
  std::vector<std::string> strings;
  std::vector<std::string> identifiers;
  std::string words;  // everything outside quotes
};

// The string starting at text[at] (a quote), by the dialect's rules; at ends
// past it. SQLite's NUL and CR come as '...'||char(N)||'...'.
std::string read_string(const std::string& text, size_t& at, Dialect dialect,
                        const std::string& name) {
  std::string value;
  ++at;
  for (;;) {
    check(at < text.size(), name, "a string does not end");
    const char c = text[at];
    // The doubled quote has to be tried before the single one, or the first of the pair would end
    // the string.
    if (c == '\'' && at + 1 < text.size() && text[at + 1] == '\'') {
      value += '\'';
      at += 2;
    } else if (c == '\'') {
      ++at;
      // Only SQLite's script joins pieces, so in the other dialects a closing quote is the end of
      // the value.
      if (dialect != Dialect::Sqlite || text.compare(at, 7, "||char(") != 0) return value;
      const size_t close = text.find(")||'", at);
      check(close != std::string::npos, name, "a char() not joined on");
      // The 7 is the length of "||char(". For '||char(13)||' the code between is 13, a carriage
      // return.
      const std::string code = text.substr(at + 7, close - at - 7);
      check(code == "0" || code == "13", name, "a char() of another character");
      value += static_cast<char>(std::stoi(code));
      // Skips the four characters )||' and so lands inside the next literal; the loop goes on
      // adding to the same value.
      at = close + 4;
    } else if (c == '\\' && dialect == Dialect::Mysql) {
      check(at + 1 < text.size(), name, "a string ends in a backslash");
      const char letter = text[at + 1];
      static constexpr std::string_view kLetters = "0nrZ\\";
      check(kLetters.find(letter) != std::string_view::npos, name, "an escape qad does not write");
      value += letter == '0'   ? '\0'
               : letter == 'n' ? '\n'
               : letter == 'r' ? '\r'
               : letter == 'Z' ? '\x1A'
                               : '\\';
      at += 2;
    } else {
      // Line ends the client could change, and Control-Z, are escaped.
      if (dialect == Dialect::Mysql) check(c != '\n' && c != '\x1A', name, "a raw line end or ^Z");
      // A carriage return must come as an escape in MySQL and as char(13) in SQLite; only
      // PostgreSQL's literals may hold it raw.
      check(c != '\r' || dialect == Dialect::Postgres, name, "a raw carriage return");
      value += c;
      ++at;
    }
  }
}

std::vector<Statement> read_sql(const std::string& text, Dialect dialect, const std::string& name) {
  // MySQL quotes names with backticks, the other two with double quotes.
  const char quote = dialect == Dialect::Mysql ? '`' : '"';
  // There is always one open statement to add to, and each semicolon opens the next. Semicolons
  // inside strings and names are used up by their own branches, so they do not split anything.
  std::vector<Statement> statements(1);
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '\'') {
      statements.back().strings.push_back(read_string(text, at, dialect, name));
    } else if (c == quote) {
      std::string identifier;
      // A doubled quote stands for one in the name; the loop stops on the closing quote, and the
      // step after it moves past.
      for (++at;; ++at) {
        check(at < text.size(), name, "a name does not end");
        if (text[at] != quote)
          identifier += text[at];
        else if (at + 1 < text.size() && text[at + 1] == quote)
          identifier += quote, ++at;
        else
          break;
      }
      ++at;
      statements.back().identifiers.push_back(identifier);
    } else if (c == ';') {
      statements.emplace_back();
      ++at;
    } else {
      statements.back().words += c;
      ++at;
    }
  }
  // What follows the last semicolon may be line ends only; that open piece is then dropped,
  // leaving finished statements alone.
  check(statements.back().words.find_first_not_of('\n') == std::string::npos, name,
        "text after the last statement");
  statements.pop_back();
  return statements;
}

size_t characters(const std::string& text) {
  // Counts the bytes that do not continue a UTF-8 character, so C3 A9 counts as one.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void check_sql(const Table& table, const std::string& text, Dialect dialect) {
  const std::string name = dialect == Dialect::Sqlite     ? "sql sqlite"
                           : dialect == Dialect::Postgres ? "sql postgres"
                                                          : "sql mysql";
  check(text.find('\0') == std::string::npos, name, "a NUL in the script");
  const std::vector<Statement> statements = read_sql(text, dialect, name);
  // Statements before BEGIN: with MySQL and 5 rows there are 1 + 5 + 3 = 9, CREATE TABLE is at
  // index 2 and the inserts start at 3.
  const size_t preamble = dialect == Dialect::Postgres ? 2 : dialect == Dialect::Mysql ? 1 : 0;
  // The settings, BEGIN, CREATE TABLE, the INSERTs and COMMIT.
  check(statements.size() == preamble + table.rows.size() + 3, name, "not one statement a record");
  const Statement& create = statements[preamble + 1];
  // The first name is the table's own, which is why the columns below are counted from 1.
  check(create.identifiers.size() == table.columns.size() + 1, name, "not one column a field");
  for (size_t i = 1; i < create.identifiers.size(); ++i) {
    const std::string& column = create.identifiers[i];
    // PostgreSQL's limit counts bytes and MySQL's counts characters, so the two are measured
    // differently.
    if (dialect == Dialect::Postgres) check(column.size() <= 63, name, "a name PostgreSQL cuts");
    if (dialect == Dialect::Mysql) check(characters(column) <= 64, name, "a name MySQL refuses");
    // Names are compared in lower case because databases may treat names that differ only in ASCII
    // case as one column.
    for (size_t j = 1; j < i; ++j)
      check(qad::host::ascii_lowered(column) != qad::host::ascii_lowered(create.identifiers[j]),
            name, "two columns of one name");
  }
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const Statement& insert = statements[preamble + 2 + r];
    // Nulls and numbers stand outside quotes and give no string, so the remaining values must
    // match the insert's strings in number and order.
    std::vector<std::string> expected;
    for (size_t i = 0; i < table.columns.size(); ++i) {
      const OutValue& value = table.rows[r][i];
      if (value && !written_as_number(table.columns[i], value)) expected.push_back(*value);
    }
    check(insert.strings == expected, name, "the strings are not the values");
  }
}

// SQLite runs the script: it makes the records' table alone, and every
// text comes back as it was.
void load_into_sqlite(const Table& table, const std::string& script) {
  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db) == SQLITE_OK, "sql sqlite", "no database to load into");
  char* error = nullptr;
  // The script is passed as a C string, so a NUL would end it early; check_sql runs before this
  // and rules that out.
  const int loaded = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  // The message is copied before SQLite's buffer is freed; it stays null when the script ran well.
  const std::string why = error ? error : "";
  sqlite3_free(error);
  check(loaded == SQLITE_OK, "sql sqlite", "the script fails: " + why);
  sqlite3_stmt* tables = nullptr;
  // The database began empty, so a count other than 1 means the script made something besides the
  // records' table, as a value that left its literal could.
  sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &tables, nullptr);
  check(sqlite3_step(tables) == SQLITE_ROW && sqlite3_column_int(tables, 0) == 1, "sql sqlite",
        "a table more than the records'");
  sqlite3_finalize(tables);
  sqlite3_stmt* rows = nullptr;
  // The inserts run in the order of the records and rowids grow with them, so row r is record r.
  sqlite3_prepare_v2(db, "SELECT * FROM \"t\" ORDER BY rowid", -1, &rows, nullptr);
  size_t r = 0;
  for (; sqlite3_step(rows) == SQLITE_ROW; ++r) {
    check(r < table.rows.size(), "sql sqlite", "more rows than records");
    for (size_t i = 0; i < table.columns.size(); ++i) {
      const OutValue& value = table.rows[r][i];
      const int c = static_cast<int>(i);
      if (!value) {
        check(sqlite3_column_type(rows, c) == SQLITE_NULL, "sql sqlite", "null is not NULL");
      } else if (!qad::tool::is_typed_number(table.columns[i])) {
        // A null pointer here is read as an empty text. The length comes from SQLite and not from
        // a terminator, because a text may hold NULs.
        const auto* text = static_cast<const char*>(sqlite3_column_blob(rows, c));
        const std::string got = text ? std::string(text, sqlite3_column_bytes(rows, c)) : "";
        check(sqlite3_column_type(rows, c) == SQLITE_TEXT && got == *value, "sql sqlite",
              "a text changed");
      }
    }
  }
  // Every statement must be finalized before sqlite3_close, which refuses to close a database with
  // open ones.
  sqlite3_finalize(rows);
  sqlite3_close(db);
  // The loop catches rows too many; this catches rows too few.
  check(r == table.rows.size(), "sql sqlite", "not one row a record");
}

constexpr std::string_view kMarkdownEscaped = "\\`*_[]<>&|~!$#";

// One line of cells: each character Markdown gives a meaning to is escaped,
// and the unescaped "|" are the borders of its cells.
void check_markdown_line(const std::string& line, size_t columns) {
  size_t borders = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const auto byte = static_cast<unsigned char>(c);
    // Applies to each character the loop stops on, before any branch is chosen.
    check(byte >= 0x20 && byte != 0x7F, "markdown", "a control character as it is");
    if (c == '\\') {
      // The escaped character is skipped with its backslash, so an escaped "|" is not counted as a
      // border.
      check(i + 1 < line.size() && kMarkdownEscaped.find(line[i + 1]) != std::string_view::npos,
            "markdown", "a backslash that escapes nothing");
      ++i;
    } else if (line.compare(i, 4, "<br>") == 0) {
      // The loop adds one more, which makes the four characters of <br>. This branch and the next
      // must come before the last one, since < and & are in kMarkdownEscaped.
      i += 3;
    } else if (line.compare(i, 3, "&#x") == 0) {
      const size_t end = line.find(';', i);
      // Leaves room for two digits at most: in &#x1F; the semicolon is 5 past the start.
      check(end != std::string::npos && end - i <= 5, "markdown", "a broken reference");
      i = end;
    } else if (c == '|') {
      ++borders;
    } else {
      check(kMarkdownEscaped.find(c) == std::string_view::npos, "markdown",
            "a character Markdown reads, unescaped");
    }
  }
  // Borders stand on both sides of each cell, so a line of two cells has three.
  check(borders == columns + 1, "markdown", "not one cell a field");
}

void check_markdown(const Table& table, const std::string& text) {
  std::vector<std::string> lines = split(text, '\n');
  // The three extra are the header line, the line below it and the empty part after the last line
  // end.
  check(lines.back().empty() && lines.size() == table.rows.size() + 3, "markdown",
        "not one line a record");
  lines.pop_back();
  for (size_t i = 0; i < lines.size(); ++i)
    if (i != 1) check_markdown_line(lines[i], table.columns.size());
}

void check_html(const Table& table, const std::string& text) {
  static constexpr std::string_view kStart =
      "<script class=\"qad-rows\" type=\"application/json\">";
  // The rows may be spread over several pieces, so this index runs on from one to the next.
  size_t rows = 0, scripts = 0;
  // Counts every script element, the pieces included, for the last check of this function.
  for (size_t at = text.find("<script"); at != std::string::npos; at = text.find("<script", at + 1))
    ++scripts;
  size_t pieces = 0;
  for (size_t at = text.find(kStart); at != std::string::npos; at = text.find(kStart, at)) {
    ++pieces;
    at += kStart.size();
    // A value holding </script> as it is would end the piece here, and the cut text would then
    // fail to parse as JSON.
    const size_t end = text.find("</script>", at);
    check(end != std::string::npos, "html", "a piece of rows does not end");
    const std::string piece = text.substr(at, end - at);
    // Inside a script element, <!-- can change where an HTML parser sees the element end, so it
    // must not occur even within a JSON string.
    check(piece.find("<!--") == std::string::npos, "html", "a comment opens inside the rows");
    const nlohmann::json list = nlohmann::json::parse(piece, nullptr, false);
    check(list.is_array(), "html", "a piece of rows is not JSON");
    for (const nlohmann::json& row : list) {
      check(rows < table.rows.size(), "html", "more rows than records");
      for (size_t i = 0; i < table.columns.size(); ++i) {
        const OutValue& value = table.rows[rows][i];
        check(value ? row[i] == *value : row[i].is_null(), "html", "a value changed");
      }
      ++rows;
    }
  }
  check(rows == table.rows.size(), "html", "not one row a record");
  // One script besides the pieces is expected; a <script that came raw from a title, header or
  // value would raise the count.
  check(scripts == pieces + 1, "html", "a script element not of qad's");
}

// XML character data: well-formed UTF-8 of characters XML allows, markup
// only as references; decoded, the text it was made of.
void check_sheet_text(const std::string& text) {
  std::string xml;
  qad::tool::append_markup_text(xml, text, qad::tool::Markup::Sheet);
  check(qad::tool::is_valid_utf8(xml), "xlsx", "a cell's text is not UTF-8");
  std::string decoded;
  // The only references accepted; any other & in the output is a failure. A carriage return needs
  // one because an XML parser turns a raw one into a line feed.
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&#13;", '\r'}};
  for (size_t i = 0; i < xml.size(); ++i) {
    const auto byte = static_cast<unsigned char>(xml[i]);
    // Bytes of multi-byte characters are above 0x20 and pass, so this tests control characters
    // only; a raw carriage return fails here.
    check(byte >= 0x20 || byte == '\t' || byte == '\n', "xlsx", "a character XML forbids");
    // These are the UTF-8 bytes of the two code points XML does not allow, though they are valid
    // UTF-8.
    check(xml.compare(i, 3, "\xEF\xBF\xBE") != 0 && xml.compare(i, 3, "\xEF\xBF\xBF") != 0, "xlsx",
          "U+FFFE or U+FFFF");
    check(xml[i] != '<' && xml[i] != '>', "xlsx", "markup in a cell's text");
    if (xml[i] != '&') {
      decoded += xml[i];
      continue;
    }
    const auto known =
        std::find_if(std::begin(kReferences), std::end(kReferences),
                     [&](const auto& r) { return xml.compare(i, r.first.size(), r.first) == 0; });
    check(known != std::end(kReferences), "xlsx", "an unknown reference");
    decoded += known->second;
    // The loop's own step adds the last one: &#13; is 5 long, so i moves by 4 here.
    i += known->first.size() - 1;
  }
  // _xHHHH_ is the character HHHH, as a spreadsheet reads it.
  std::string read;
  for (size_t i = 0; i < decoded.size(); ++i) {
    // Reads four characters from the given index without a bound of its own; the length test in
    // the condition below must come before it.
    const auto hex = [&](size_t from) {
      return std::all_of(decoded.begin() + from, decoded.begin() + from + 4,
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    if (decoded.compare(i, 2, "_x") == 0 && i + 7 <= decoded.size() && decoded[i + 6] == '_' &&
        hex(i + 2)) {
      const unsigned code =
          static_cast<unsigned>(std::stoul(decoded.substr(i + 2, 4), nullptr, 16));
      // Escapes are accepted only where needed. The underscore is among them so that a text that
      // looks like an escape survives: _x005F_x000D_ reads as the plain text _x000D_, not as a
      // carriage return.
      check(code < 0x20 || code == '_' || code >= 0xFFFE, "xlsx", "an escape of a plain character");
      // The check above leaves U+FFFE and U+FFFF as the only codes not written as a single byte.
      if (code < 0x80)
        read += static_cast<char>(code);
      else
        read += code == 0xFFFE ? "\xEF\xBF\xBE" : "\xEF\xBF\xBF";
      // With the loop's step this passes the seven characters of one escape.
      i += 6;
    } else {
      read += decoded[i];
    }
  }
  check(read == text, "xlsx", "a cell's text does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const Table table = take_table(in);
  // Half the rows go straight and half as a fragment, so the join is tested too: 5 rows split into
  // 2 and 3. A single row goes wholly into the fragment.
  const size_t first = table.rows.size() / 2;
  const auto rules = [](Format format, Dialect dialect = Dialect::Sqlite) {
    return qad::tool::text_rules(format, dialect);
  };
  // Compared with the table as taken and not a repaired one: CSV and TSV must carry any bytes
  // through unchanged.
  check(read_csv(write(table, Format::Csv, Dialect::Sqlite, "csv", first)) == as_texts(table),
        "csv", "the rows do not read back");
  check(read_tsv(write(table, Format::Tsv, Dialect::Sqlite, "tsv", first)) == as_texts(table),
        "tsv", "the rows do not read back");
  // The expected table for the four formats that follow, which are thereby all held to the repair
  // JSON gets. The writers themselves are given the unrepaired table, so their own repair is
  // tested.
  const Table utf8 = repaired(table, rules(Format::Json));
  check_json(utf8, write(table, Format::Json, Dialect::Sqlite, "json", first));
  check_jsonl(utf8, write(table, Format::Jsonl, Dialect::Sqlite, "jsonl", first));
  check_markdown(utf8, write(table, Format::Markdown, Dialect::Sqlite, "markdown", first));
  check_html(utf8, write(table, Format::Html, Dialect::Sqlite, "html", first));
  for (const Dialect dialect : {Dialect::Sqlite, Dialect::Postgres, Dialect::Mysql}) {
    const std::string script = write(table, Format::Sql, dialect, "sql", first);
    // The rules depend on the dialect, so the expected texts are made anew for each.
    check_sql(repaired(table, rules(Format::Sql, dialect)), script, dialect);
    if (dialect == Dialect::Sqlite) load_into_sqlite(table, script);
  }
  // The cell text must come out as valid UTF-8 and decode to its source, so it is tried on the
  // repaired values.
  for (const Row& row : utf8.rows)
    for (const OutValue& value : row)
      if (value) check_sheet_text(*value);
  return 0;
}
