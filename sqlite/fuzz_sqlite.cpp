// libFuzzer target: fuzzed bytes opened as a database file through the
// SQLite extension, by the table-valued function (plain and shown values,
// with and without recovery, one record by its rowid) and by a virtual table
// of the file's own columns. Every query must give rows or an error of one
// line starting "qad:"; anything else is a finding.
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int sqlite3_qadsqlite_init(sqlite3* db, char** error, const sqlite3_api_routines* api);

namespace {

constexpr const char* kQueries[] = {
    "SELECT count(*), sum(length(record)) FROM qad(?1)",
    "SELECT count(*), sum(length(record)) FROM qad(?1, 'shown', 'auto', '1')",
    "SELECT record FROM qad(?1) WHERE rowid = 2",
};

[[noreturn]] void finding(const char* what, const char* message) {
  std::fprintf(stderr, "%s: %s\n", what, message);
  std::abort();
}

// An error must be one line of ours; SQLite's own "no such table" after a
// table that could not be made is not.
void check_error(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  if (std::strncmp(message, "qad: ", std::strlen("qad: ")) != 0 || std::strchr(message, '\n'))
    finding("not one line of ours", message);
}

void run(sqlite3* db, const char* sql, const std::string& path) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    check_error(db);
    return;
  }
  sqlite3_bind_text(statement, 1, path.c_str(), -1, SQLITE_STATIC);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) check_error(db);
  sqlite3_finalize(statement);
}

struct Harness {
  sqlite3* db = nullptr;
  int fd = -1;
  std::string path;

  Harness() {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(sqlite3_qadsqlite_init));
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) finding("cannot open", sqlite3_errmsg(db));
    fd = memfd_create("fuzzed.qad", 0);
    if (fd < 0) finding("cannot make", "memfd");
    path = "/proc/self/fd/" + std::to_string(fd);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  if (ftruncate(harness.fd, 0) != 0 ||
      pwrite(harness.fd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  for (const char* sql : kQueries) run(harness.db, sql, harness.path);
  const std::string create =
      "CREATE VIRTUAL TABLE temp.t USING qad(file='" + harness.path + "', encoding='auto')";
  if (sqlite3_exec(harness.db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    check_error(harness.db);
    return 0;
  }
  run(harness.db, "SELECT * FROM t", harness.path);
  run(harness.db, "SELECT * FROM t WHERE rowid = 1", harness.path);
  sqlite3_exec(harness.db, "DROP TABLE temp.t", nullptr, nullptr, nullptr);
  return 0;
}
