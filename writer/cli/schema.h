// The schema file of qadwrite: one field a line, "NAME,KIND[,OPTION...]".
//
// KIND is text, text2, number, money, date or time. Options: for number the
// decimals 0..7 or "asstored" (default 0) and "grouped"; for money
// "grouped"; for any kind "left", "right" or "center", and "noname". The line
// is read as CSV, so a quoted name may hold commas. Blank lines and lines
// whose first cell begins with '#' are passed over.
#ifndef QAD_WRITER_CLI_SCHEMA_H
#define QAD_WRITER_CLI_SCHEMA_H

#include <istream>
#include <string>
#include <vector>

#include "qad_writer.h"

namespace qad::writer::cli {

// What --help says of the schema: the kinds and the options, from the
// tables the schema is read by.
std::string schema_help();

// false, with a message naming the line, if a line cannot be understood.
bool parse_schema(std::istream& in, std::vector<Field>& fields, std::string& error);

}  // namespace qad::writer::cli

#endif  // QAD_WRITER_CLI_SCHEMA_H
