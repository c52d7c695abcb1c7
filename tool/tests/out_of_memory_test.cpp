// Memory running out is an error like any other: one line naming the file,
// its own exit code, and no output file or temporary file left behind.
#include <gtest/gtest.h>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

constexpr int kExitMemory = 6;
// Address space for qad: room for its libraries and a small file, far too
// little for the table of every row below.
constexpr int kAddressSpaceKiB = 64 * 1024;

// About 6 MB of short values: a table of every row (a wide table is
// measured over all of them) holds over 100 MB in strings.
writer::Database many_short_values() {
  writer::Database db;
  for (int f = 0; f < 12; ++f) db.fields.push_back(Field::text("F" + std::to_string(f)));
  for (int i = 0; i < 200000; ++i) {
    std::vector<std::string> record;
    for (int f = 0; f < 12; ++f) record.push_back(std::to_string(i % (f + 7)));
    db.records.push_back(std::move(record));
  }
  return db;
}

RunResult export_table_limited(const std::string& db, const TempDir& dir) {
  return run_shell("ulimit -v " + std::to_string(kAddressSpaceKiB) + " && QAD_FILTER=" +
                       shell_quoted(QAD_FILTER_PATH) + " " + shell_quoted(QAD_BINARY) + " export " +
                       shell_quoted(db) + " -f table --wide -o out.txt",
                   dir);
}

TEST(OutOfMemory, IsOneLineItsExitCodeAndLeavesNoFile) {
  TempDir dir;
  const std::string small = save_db(dir, "small.qad", one_text_field({"a", "b"}));
  if (export_table_limited(small, dir).code != 0)
    GTEST_SKIP() << "this build of qad (sanitizers?) needs more address space to start";
  std::filesystem::remove(dir.path("out.txt"));
  const std::string db = save_db(dir, "big.qad", many_short_values());
  const std::vector<std::string> before = dir.entries();
  const RunResult run = export_table_limited(db, dir);
  EXPECT_EQ(run.code, kExitMemory) << run.err;
  const std::vector<std::string> lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind("qad: " + db + ": out of memory", 0), 0u) << lines[0];
  EXPECT_EQ(dir.entries(), before);
}

}  // namespace
}  // namespace qad::tool::testing
