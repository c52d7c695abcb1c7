// SQL as the sqlite format, the sql format and qad schema write it, for each
// dialect: quoted identifiers, literals, the records' table name and the one
// decision of each column's type.
#ifndef QAD_TOOL_SQL_TEXT_H
#define QAD_TOOL_SQL_TEXT_H

#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "row_writer.h"

namespace qad::tool {

// The tables the sqlite format writes beside the records' table, and the
// one it rebuilds a table through.
inline constexpr char kColumnsTable[] = "qad_columns";
inline constexpr char kSourceTable[] = "qad_source";
inline constexpr char kRebuildTable[] = "qad_rebuild";
// The record number: the one column of a table of a database without fields.
inline constexpr char kRowColumn[] = "qad_row";

// The name asked for ("records" when none), with "_data" added when it would
// take the name of a table qad writes beside it.
std::string records_table_name(const std::string& asked);

// wanted, or wanted_2, wanted_3 ... : the first that no key takes, compared
// as SQL compares names (ASCII letters in either case), for a column qad adds
// beside the fields' own.
std::string name_apart(std::string_view wanted, const std::vector<std::string>& keys);

// "name" (SQLite, PostgreSQL) or `name` (MySQL), the quote doubled inside.
std::string quoted_identifier(std::string_view identifier, Dialect dialect = Dialect::Sqlite);

// A column of the Integer or Real kind: its values are stored as numbers.
bool is_typed_number(const OutColumn& column);

// The column's declared type, the one decision every SQL writer follows:
// its kind (host::column_kind) in the dialect's words, an integer, a real or
// text (dates and times are text). (The sqlite format declares a column
// without a type after the fact when it meets a number that a real would
// round.)
std::string column_type(const OutColumn& column, Dialect dialect);

// PostgreSQL cuts a name at 63 bytes and MySQL refuses one of more than 64
// characters (or one that ends in a space): the table's name cut to fit the
// dialect, and the columns' keys cut to fit and kept unique, by the suffixes
// of the naming rule ("_2", "_3", ...) within the limit. SQLite's names
// have no limit and stay as they are.
std::string sql_table_name(const std::string& table, Dialect dialect);
std::vector<std::string> sql_column_names(const std::vector<OutColumn>& columns, Dialect dialect);

// The records' tables: one, or, for more fields than a table of the
// dialect holds (SQLite 2000 columns, PostgreSQL 1600, MySQL's InnoDB
// 1017), one for each run of as many fields as leave room for the record
// number, named table, table_2, ..., each with that number first, as the
// sqlite format writes them. A table without fields holds the number alone.
struct SqlTable {
  std::string name;  // as the dialect takes it, by sql_table_name
  size_t first = 0;  // its first field
  size_t count = 0;  // its fields
  bool row_column = false;
};
struct SqlTables {
  std::vector<SqlTable> tables;
  std::string row_column;                 // named apart from every field's column
  std::vector<std::string> column_names;  // of every field, by sql_column_names
};
SqlTables sql_tables(const std::string& table, const std::vector<OutColumn>& columns,
                     Dialect dialect);

// CREATE TABLE for each of the records' tables, each ending in ";\n".
std::string create_tables_sql(const SqlTables& tables, const std::vector<OutColumn>& columns,
                              Dialect dialect);

// What a script of the dialect sets before its first statement, so that its
// strings read as they are written whatever the session's settings: UTF-8,
// and (PostgreSQL) a backslash as a plain character.
std::string sql_preamble(Dialect dialect);

// Appends a value as a literal: NULL, a plain number of a typed number or
// money column as a number, else a string with ' doubled. A NUL never goes
// out as it is: SQLite's is char(0) joined in with ||, MySQL's \0 (and,
// as its default mode reads backslash escapes, backslash is doubled and
// Control-Z is \Z); PostgreSQL's text cannot hold one, and it is left out.
void append_sql_literal(std::string& out, const OutValue& value, const OutColumn& column,
                        Dialect dialect);

}  // namespace qad::tool

#endif  // QAD_TOOL_SQL_TEXT_H
