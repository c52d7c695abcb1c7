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

// "name" (SQLite, PostgreSQL) or `name` (MySQL), the quote doubled inside.
std::string quoted_identifier(std::string_view identifier, Dialect dialect = Dialect::Sqlite);

// A number or money column of plain values, stored as numbers.
bool is_typed_number(const OutColumn& column);

// The column's declared type, the one decision every SQL writer follows: a
// number or money field of plain values is an integer (no decimal places) or
// a real, anything else text, in the dialect's words. (The sqlite format
// declares a column without a type after the fact when it meets a number
// that a real would round.)
std::string column_type(const OutColumn& column, Dialect dialect);

// CREATE TABLE for the records, without the closing ";"; without columns,
// a table of the record number alone.
std::string create_table_sql(const std::string& table, const std::vector<OutColumn>& columns,
                             Dialect dialect);

// Appends a value as a literal: NULL, a plain number of a typed number or
// money column as a number, else a string with ' doubled (and, for MySQL, whose default mode
// reads backslash escapes, backslash and NUL escaped too).
void append_sql_literal(std::string& out, const OutValue& value, const OutColumn& column,
                        Dialect dialect);

}  // namespace qad::tool

#endif  // QAD_TOOL_SQL_TEXT_H
