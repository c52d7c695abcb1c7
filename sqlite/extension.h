// What the extension's tables share: the filter, loaded once when the
// extension is, and the helpers every table's methods use.
#ifndef QAD_SQLITE_EXTENSION_H
#define QAD_SQLITE_EXTENSION_H

#include <sqlite3ext.h>

#include <memory>
#include <string>

#include "filter_library.h"

namespace qad::sqlite {

// Given to each module as its client data.
struct ModuleData {
  std::shared_ptr<const host::FilterLibrary> filter;
};

// Sets the table's error message (one line) and returns SQLITE_ERROR.
int fail(sqlite3_vtab* table, const std::string& message);
// Sets *error for xCreate and xConnect and returns SQLITE_ERROR.
int fail_connect(char** error, const std::string& message);
// Text of a value; empty for NULL.
std::string text_of(sqlite3_value* value);

// Registers "qad" and "qad_rows" (each a table-valued function and a module
// of CREATE VIRTUAL TABLE) and "qad_files".
int register_records_module(sqlite3* db, const ModuleData& data);
int register_files_module(sqlite3* db, const ModuleData& data);

}  // namespace qad::sqlite

#endif  // QAD_SQLITE_EXTENSION_H
