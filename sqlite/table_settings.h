// The settings a query gives a database table: the file, and how it is read
// (values, encoding, recover, like), by name as CREATE VIRTUAL TABLE takes
// them or by position as the table-valued function's arguments.
#ifndef QAD_SQLITE_TABLE_SETTINGS_H
#define QAD_SQLITE_TABLE_SETTINGS_H

#include <array>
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

// In the order the table-valued function takes them as arguments.
inline constexpr std::array<const char*, 5> kSettingNames = {"file", "values", "encoding",
                                                             "recover", "like"};
inline constexpr size_t kFileSetting = 0;

struct TableSettings {
  std::string file;
  host::OpenSettings open;
  // As the tool reads texts unless told otherwise.
  tool::Encoding encoding = tool::Encoding::Cp437;

  // Throws SettingError.
  void set(std::string_view name, std::string_view value);
  void set(size_t index, std::string_view value);
  // The setting's value as it is given.
  std::string value_of(size_t index) const;
};

// A module argument, name=value with the value quoted or not; a bare
// argument names the file. Throws SettingError.
void set_from_argument(TableSettings& settings, std::string_view argument);

}  // namespace qad::sqlite

#endif  // QAD_SQLITE_TABLE_SETTINGS_H
