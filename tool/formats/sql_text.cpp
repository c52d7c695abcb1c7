/*
 * Builds SQL text from names, column descriptions and values, and runs none of it. One predicate,
 * is_typed_number, decides both a column's declared type and whether its values may be written
 * unquoted, so the two must keep sharing it. Identifiers and string literals are escaped by
 * separate rules that depend on the dialect.
 */
#include "sql_text.h"

#include "qad_format.h"
#include "typed_value.h"

namespace qad::tool {
namespace {

constexpr char kDefaultTable[] = "records";
constexpr char kTableSuffix[] = "_data";

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string records_table_name(const std::string& asked) {
  const std::string name = asked.empty() ? kDefaultTable : asked;
  const std::string key = lowered(name);
  // Compares in lower case but keeps the caller's spelling: "QAD_Source" becomes
  // "QAD_Source_data".
  return key == kColumnsTable || key == kSourceTable || key == kRebuildTable ? name + kTableSuffix
                                                                             : name;
}

std::string quoted_identifier(std::string_view identifier, Dialect dialect) {
  const char quote = dialect == Dialect::Mysql ? '`' : '"';
  std::string out(1, quote);
  for (const char c : identifier) {
    // Doubling keeps the name from ending early: in SQLite a"b becomes "a""b", while in MySQL the
    // double quote passes unchanged.
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}

bool is_typed_number(const OutColumn& column) {
  return column.typed &&
         (column.field_type == format::TYPE_NUMBER || column.field_type == format::TYPE_MONEY);
}

std::string column_type(const OutColumn& column, Dialect dialect) {
  const bool number = is_typed_number(column);
  const bool integer = number && column.decimals == 0;
  switch (dialect) {
    case Dialect::Sqlite: return !number ? "TEXT" : integer ? "INTEGER" : "REAL";
    // PostgreSQL's REAL is four bytes; its TEXT has no length limit.
    case Dialect::Postgres: return !number ? "TEXT" : integer ? "BIGINT" : "DOUBLE PRECISION";
    // MySQL's TEXT holds 64 KiB.
    case Dialect::Mysql: return !number ? "LONGTEXT" : integer ? "BIGINT" : "DOUBLE";
  }
  // Reached only by a dialect value outside the enumerators above.
  return "TEXT";
}

std::string create_table_sql(const std::string& table, const std::vector<OutColumn>& columns,
                             Dialect dialect) {
  std::string sql = "CREATE TABLE " + quoted_identifier(table, dialect) + " (";
  if (columns.empty()) sql += quoted_identifier(kRowColumn, dialect) + " INTEGER PRIMARY KEY";
  for (size_t i = 0; i < columns.size(); ++i)
    sql += (i ? ", " : "") + quoted_identifier(columns[i].key, dialect) + " " +
           column_type(columns[i], dialect);
  return sql + ")";
}

void append_sql_literal(std::string& out, const OutValue& value, const OutColumn& column,
                        Dialect dialect) {
  if (!value) {
    out += "NULL";
    return;
  }
  if (is_typed_number(column)) {
    const host::TypedValue typed = host::typed_value(column.field_type, std::string_view(*value));
    // A value of a number column that does not parse as a number falls through to the quoted
    // string below.
    if (typed.kind == host::ValueKind::Integer || typed.kind == host::ValueKind::Real) {
      host::append_number(out, *value);
      return;
    }
  }
  out += '\'';
  for (const char c : *value) {
    if (c == '\'') out += '\'';
    if (dialect == Dialect::Mysql && c == '\\') out += '\\';
    // The backslash and zero stand in for the NUL byte, so the raw byte is skipped.
    if (dialect == Dialect::Mysql && c == '\0') {
      out += "\\0";
      continue;
    }
    out += c;
  }
  out += '\'';
}

}  // namespace qad::tool
