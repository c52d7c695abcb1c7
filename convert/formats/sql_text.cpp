/*
 * Turns a planned set of output columns into SQL text for three dialects: names, column types,
 * CREATE TABLE statements and literals. Names come first: each key is cut to the dialect's limit
 * and kept unique, then a record-number name is chosen apart from them, then the fields are
 * divided over as many tables as the dialect's column limit calls for. The resulting SqlTables
 * carries these names, so the CREATE statements and the rows inserted later agree. Literals are
 * built separately, value by value, and depend on the settings the preamble makes. Nothing here
 * keeps state between calls.
 */
#include "sql_text.h"

#include <algorithm>

#include "ascii_case.h"
#include "qad_format.h"
#include "typed_value.h"

namespace qad::tool {
namespace {

constexpr char kDefaultTable[] = "records";
constexpr char kTableSuffix[] = "_data";

constexpr size_t kPostgresNameBytes = 63;
constexpr size_t kMysqlNameCharacters = 64;

// In UTF-8 every byte of a character after its first has the form 10xxxxxx, so counting the other
// bytes counts characters.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// What a name of the dialect may hold at most, in the unit the dialect
// counts: bytes for PostgreSQL, characters for MySQL.
size_t name_room(Dialect dialect) {
  return dialect == Dialect::Postgres ? kPostgresNameBytes : kMysqlNameCharacters;
}

size_t name_units(std::string_view name, Dialect dialect) {
  if (dialect == Dialect::Postgres) return name.size();
  return static_cast<size_t>(
      std::count_if(name.begin(), name.end(), [](char c) { return !is_continuation(c); }));
}

// The longest start of name that takes at most room units, never ending
// inside a character (nor, for MySQL, in a space).
std::string cut_name(std::string_view name, size_t room, Dialect dialect) {
  // end moves only over whole characters, and units is what they cost so far. For PostgreSQL, 62
  // ASCII letters and then a two-byte character would make 64 units, over 63, so the cut stays at
  // 62 bytes.
  size_t end = 0, units = 0;
  while (end < name.size()) {
    size_t next = end + 1;
    while (next < name.size() && is_continuation(name[next])) ++next;
    units += dialect == Dialect::Postgres ? next - end : 1;
    if (units > room) break;
    end = next;
  }
  std::string cut(name.substr(0, end));
  if (dialect == Dialect::Mysql)
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut;
}

}  // namespace

std::string records_table_name(const std::string& asked) {
  const std::string name = asked.empty() ? kDefaultTable : asked;
  // The lowered copy serves the comparison only; the name keeps its case, so QAD_Source becomes
  // QAD_Source_data.
  const std::string key = host::ascii_lowered(name);
  return key == kColumnsTable || key == kSourceTable || key == kRebuildTable ? name + kTableSuffix
                                                                             : name;
}

std::string name_apart(std::string_view wanted, const std::vector<std::string>& keys) {
  std::string name(wanted);
  // Each suffix is put on wanted itself, not on the last try, so every try differs and the loop
  // ends once the finite list of keys is passed. With QAD_ROW among the keys, qad_row becomes
  // qad_row_2.
  for (int suffix = 2;; ++suffix) {
    const bool taken = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
      return host::same_ignoring_ascii_case(key, name);
    });
    if (!taken) return name;
    name = std::string(wanted) + "_" + std::to_string(suffix);
  }
}

std::string quoted_identifier(std::string_view identifier, Dialect dialect) {
  const char quote = dialect == Dialect::Mysql ? '`' : '"';
  std::string out(1, quote);
  for (const char c : identifier) {
    // Doubling keeps a quote inside the name from ending it: a"b is written "a""b" for SQLite and
    // PostgreSQL, and stays a"b between backticks for MySQL.
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}

bool is_typed_number(const OutColumn& column) { return host::is_number_kind(column.kind()); }

std::string column_type(const OutColumn& column, Dialect dialect) {
  const bool number = is_typed_number(column);
  const bool integer = column.kind() == host::ColumnKind::Integer;
  switch (dialect) {
    case Dialect::Sqlite: return !number ? "TEXT" : integer ? "INTEGER" : "REAL";
    // PostgreSQL's REAL is four bytes; its TEXT has no length limit.
    case Dialect::Postgres: return !number ? "TEXT" : integer ? "BIGINT" : "DOUBLE PRECISION";
    // MySQL's TEXT holds 64 KiB.
    case Dialect::Mysql: return !number ? "LONGTEXT" : integer ? "BIGINT" : "DOUBLE";
  }
  return "TEXT";
}

std::string sql_table_name(const std::string& table, Dialect dialect) {
  return dialect == Dialect::Sqlite ? table : cut_name(table, name_room(dialect), dialect);
}

// The names come out in the order of columns, one for each, so a field's index finds its name. Two
// 70-letter keys alike in their first 63 letters give PostgreSQL those 63 letters, then the first
// 61 with _2.
std::vector<std::string> sql_column_names(const std::vector<OutColumn>& columns, Dialect dialect) {
  std::vector<std::string> names;
  const auto taken = [&names](const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&name](const std::string& t) {
      return host::same_ignoring_ascii_case(t, name);
    });
  };
  for (const OutColumn& column : columns) {
    if (dialect == Dialect::Sqlite) {
      // Keys pass unchanged, so here the names are only as distinct as the keys themselves.
      names.push_back(column.key);
      continue;
    }
    const size_t room = name_room(dialect);
    std::string name = cut_name(column.key, room, dialect);
    for (int n = 2; taken(name); ++n) {
      const std::string suffix = "_" + std::to_string(n);
      // The cut starts again from the key with room left for the suffix, so suffixes never pile up
      // and a longer one such as _10 still fits.
      name = cut_name(column.key, room - name_units(suffix, dialect), dialect) + suffix;
    }
    names.push_back(std::move(name));
  }
  return names;
}

namespace {

// These limits count every column of a table, the record number included.
constexpr size_t kSqliteMostColumns = 2000;
constexpr size_t kPostgresMostColumns = 1600;
constexpr size_t kMysqlMostColumns = 1017;

size_t most_columns(Dialect dialect) {
  switch (dialect) {
    case Dialect::Sqlite: return kSqliteMostColumns;
    case Dialect::Postgres: return kPostgresMostColumns;
    case Dialect::Mysql: return kMysqlMostColumns;
  }
  return kSqliteMostColumns;
}

std::string row_column_apart(const std::vector<std::string>& names) {
  std::string name = kRowColumn;
  for (int suffix = 2; std::any_of(
           names.begin(), names.end(),
           [&name](const std::string& n) { return host::same_ignoring_ascii_case(n, name); });
       ++suffix)
    name = std::string(kRowColumn) + "_" + std::to_string(suffix);
  return name;
}

// table_2, ...: the suffix kept whole where the dialect cuts the name.
std::string part_name(const std::string& table, size_t part, Dialect dialect) {
  // part counts from 0, so the second table, part 1, gets _2. Cutting after the suffix was added
  // could lose it and give several tables one name.
  if (part == 0) return sql_table_name(table, dialect);
  const std::string suffix = "_" + std::to_string(part + 1);
  if (dialect == Dialect::Sqlite) return table + suffix;
  return cut_name(table, name_room(dialect) - name_units(suffix, dialect), dialect) + suffix;
}

}  // namespace

SqlTables sql_tables(const std::string& table, const std::vector<OutColumn>& columns,
                     Dialect dialect) {
  SqlTables out;
  out.column_names = sql_column_names(columns, dialect);
  // Needs the finished column names, since cutting and suffixes may have changed them from the
  // keys.
  out.row_column = row_column_apart(out.column_names);
  const size_t limit = most_columns(dialect);
  const bool split = columns.size() > limit;
  // A split table gives one column to the record number: 2500 fields in SQLite make a table of
  // 1999 and one of 501, while exactly 2000 stay in one. The floor of 1 is for no fields at all.
  const size_t per_table = split ? limit - 1 : std::max<size_t>(columns.size(), 1);
  size_t first = 0;
  // The body runs once even without fields, giving a single table with count 0 and the record
  // number.
  do {
    SqlTable part;
    part.name = part_name(table, out.tables.size(), dialect);
    part.first = first;
    part.count = std::min(per_table, columns.size() - first);
    part.row_column = split || columns.empty();
    out.tables.push_back(std::move(part));
    first += per_table;
  } while (first < columns.size());
  return out;
}

std::string create_tables_sql(const SqlTables& tables, const std::vector<OutColumn>& columns,
                              Dialect dialect) {
  std::string sql;
  for (const SqlTable& part : tables.tables) {
    sql += "CREATE TABLE " + quoted_identifier(part.name, dialect) + " (";
    if (part.row_column)
      sql += quoted_identifier(tables.row_column, dialect) + " INTEGER PRIMARY KEY" +
             (part.count ? ", " : "");
    // i is the field's place among all fields, not within the table, as column_names and columns
    // are both indexed that way.
    for (size_t i = part.first; i < part.first + part.count; ++i)
      sql += (i > part.first ? ", " : "") + quoted_identifier(tables.column_names[i], dialect) +
             " " + column_type(columns[i], dialect);
    sql += ");\n";
  }
  return sql;
}

std::string sql_preamble(Dialect dialect) {
  switch (dialect) {
    case Dialect::Postgres:
      // With this setting on, append_quoted_text can write a backslash as it is for PostgreSQL,
      // for which escape_of gives nothing.
      return "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n";
    case Dialect::Mysql: return "SET NAMES utf8mb4;\n";
    case Dialect::Sqlite: break;
  }
  return "";
}

namespace {

// MySQL reads these backslash escapes in its default mode; Control-Z would
// end a script read on Windows, and line ends are kept from a client that
// changes CR LF to LF.
const char* mysql_escape(char c) {
  switch (c) {
    case '\\': return "\\\\";
    case '\0': return "\\0";
    case '\x1A': return "\\Z";
    case '\r': return "\\r";
    case '\n': return "\\n";
    default: return nullptr;
  }
}

// SQLite's shell ends a line at a NUL and drops a CR before a line feed: both
// are spelled out as characters joined in with ||.
const char* sqlite_escape(char c) {
  switch (c) {
    // The replacement closes the string, joins the character and opens the string again, so it
    // only works inside quotes: a, NUL, b becomes 'a'||char(0)||'b'.
    case '\0': return "'||char(0)||'";
    case '\r': return "'||char(13)||'";
    default: return nullptr;
  }
}

const char* escape_of(char c, Dialect dialect) {
  switch (dialect) {
    case Dialect::Sqlite: return sqlite_escape(c);
    case Dialect::Mysql: return mysql_escape(c);
    case Dialect::Postgres: break;
  }
  return nullptr;
}

void append_quoted_text(std::string& out, std::string_view text, Dialect dialect) {
  out += '\'';
  for (const char c : text) {
    // The quote is handled before the dialect's escapes, as all three double it: it's becomes
    // 'it''s'.
    if (c == '\'') {
      out += "''";
    } else if (c == '\0' && dialect == Dialect::Postgres) {
      continue;  // its text cannot hold NUL; the writer warns of those left out
    } else if (const char* escape = escape_of(c, dialect)) {
      out += escape;
    } else {
      out += c;
    }
  }
  out += '\'';
}

}  // namespace

void append_sql_literal(std::string& out, const OutValue& value, const OutColumn& column,
                        Dialect dialect) {
  if (!value) {
    out += "NULL";
    return;
  }
  // Only number columns are parsed, so 007 in a text column stays the string '007'. A number
  // column's value that does not read as a number falls through to a quoted string too.
  if (is_typed_number(column)) {
    const host::TypedValue typed = host::typed_value(column.field_type, std::string_view(*value));
    if (typed.kind == host::ValueKind::Integer || typed.kind == host::ValueKind::Real) {
      // Gets the value's own text, not the parsed number; typed only decides whether it may go out
      // unquoted.
      host::append_number(out, *value);
      return;
    }
  }
  append_quoted_text(out, *value, dialect);
}

}  // namespace qad::tool
