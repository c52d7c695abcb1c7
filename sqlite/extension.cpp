// The entry point SQLite finds by the library's name: libqad_sqlite.so gives
// sqlite3_qadsqlite_init, so that `.load libqad_sqlite` and load_extension()
// need no entry named.
#include "extension.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

SQLITE_EXTENSION_INIT1

namespace qad::sqlite {
namespace {

// The filter installed beside this library, where the packages put both; else
// where QAD_FILTER or the dynamic linker finds it.
std::string filter_beside_extension() {
  Dl_info info{};
  if (std::getenv(host::kFilterEnvVar) ||
      dladdr(reinterpret_cast<void*>(&filter_beside_extension), &info) == 0 || !info.dli_fname)
    return {};
  const std::filesystem::path beside =
      std::filesystem::path(info.dli_fname).parent_path() / QAD_FILTER_SONAME;
  struct stat st {};
  return stat(beside.c_str(), &st) == 0 ? beside.string() : std::string();
}

}  // namespace

int fail(sqlite3_vtab* table, const std::string& message) {
  sqlite3_free(table->zErrMsg);
  table->zErrMsg = sqlite3_mprintf("%s", message.c_str());
  return SQLITE_ERROR;
}

int fail_connect(char** error, const std::string& message) {
  *error = sqlite3_mprintf("%s", message.c_str());
  return SQLITE_ERROR;
}

// Whether the head of the file is a database's, whole or damaged.
std::string text_of(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text ? std::string(text, static_cast<size_t>(sqlite3_value_bytes(value))) : std::string();
}

}  // namespace qad::sqlite

extern "C" __attribute__((visibility("default"))) int sqlite3_qadsqlite_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  using namespace qad;
  sqlite::ModuleData data;
  try {
    data.filter = std::make_shared<const host::FilterLibrary>(
        host::FilterLibrary::load(sqlite::filter_beside_extension()));
  } catch (const std::exception& failure) {
    return sqlite::fail_connect(error, std::string("qad: ") + failure.what());
  }
  int rc = sqlite::register_records_module(db, data);
  if (rc == SQLITE_OK) rc = sqlite::register_files_module(db, data);
  return rc;
}
