// The settings a query gives a database table: the file, and how it is read
// (values, encoding, recover, like), by name as CREATE VIRTUAL TABLE takes
// them or by position as the table-valued function's arguments.
#ifndef QAD_SQLITE_TABLE_SETTINGS_H
#define QAD_SQLITE_TABLE_SETTINGS_H

#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "opened_database.h"
#include "options.h"

namespace qad::sqlite {

// A setting that is unknown or has a value it cannot take: one line.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The settings of a table of one file and of a table of the files of a
// folder, in the order the table-valued functions take them as arguments.
using SettingNames = std::span<const char* const>;
inline constexpr std::array<const char*, 5> kFileSettings = {"file", "values", "encoding",
                                                             "recover", "like"};
inline constexpr std::array<const char*, 5> kFolderSettings = {"dir", "pattern", "values",
                                                               "encoding", "recover"};

struct TableSettings {
  std::string file;
  std::string dir;
  std::string pattern = "*";
  host::OpenSettings open;
  // As the tool reads texts unless told otherwise.
  tool::Encoding encoding = tool::Encoding::Cp437;

  // Sets the setting named, one of names; throws SettingError.
  void set(SettingNames names, std::string_view name, std::string_view value);
  // The setting's value as it is given.
  std::string value_of(std::string_view name) const;
};

// A module argument, name=value with the value quoted or not; a bare
// argument is the first setting (the file, the folder). Throws SettingError.
void set_from_argument(TableSettings& settings, SettingNames names, std::string_view argument);

// The table-valued function's argument at position (0 for the first): the
// setting of that position, or, after the first, the one it names as
// name=value ('encoding=cp850'). Throws SettingError.
void set_from_function_argument(TableSettings& settings, SettingNames names, size_t position,
                                std::string_view value);

}  // namespace qad::sqlite

#endif  // QAD_SQLITE_TABLE_SETTINGS_H
