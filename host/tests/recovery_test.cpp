// The recovery plan of writer-made databases: a broken chain read through the
// plan gives every record, and a plan that cannot be made says why.
#include "recovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "document.h"
#include "filter_library.h"
#include "qad_writer.h"
#include "temp_dir_test.h"

namespace qad::host {
namespace {

namespace f = qad::format;

constexpr int kRecords = 20;

writer::Database people() {
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("Age", 0, false)};
  for (int i = 0; i < kRecords; ++i) db.records.push_back({"p" + std::to_string(i), "3"});
  return db;
}

constexpr int kRecordsInChain = 5;
constexpr uint8_t kForeignKind = 0x33;  // a kind the filter reads nothing in

// A foreign block after the first records, its length 0: the chain ends
// there, the other records follow it whole.
writer::Image chain_broken() {
  std::vector<writer::Block> blocks = writer::build_blocks(people());
  auto at = blocks.begin();
  for (int records = 0; records < kRecordsInChain; ++at)
    if (at->kind == f::kKindRecord) ++records;
  writer::Block junk;
  junk.kind = kForeignKind;
  junk.payload.assign(40, 0x5A);
  junk.length = 0;
  blocks.insert(at, junk);
  return writer::serialize(blocks);
}

std::vector<Row> all_rows(Document& document) {
  std::vector<Row> rows;
  document.read_rows([&](Row& row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

class RecoveryTest : public TempDirTest {
 protected:
  static const FilterLibrary& filter() {
    static const FilterLibrary library = FilterLibrary::load(QAD_FILTER_PATH);
    return library;
  }

  std::string saved(const std::string& name, const writer::Image& image) {
    const std::string path = (dir_ / name).string();
    EXPECT_TRUE(writer::save(image, path));
    return path;
  }

  std::vector<Row> rows_of(const std::string& path) {
    BlockFilePtr file = open_file(path);
    Document document(filter(), file.get());
    return all_rows(document);
  }
};

TEST_F(RecoveryTest, ABrokenChainReadThroughThePlanGivesEveryRecordInFileOrder) {
  const std::string whole = saved("whole.qad", writer::write(people()));
  const std::string broken = saved("broken.qad", chain_broken());
  ASSERT_EQ(rows_of(broken).size(), size_t{kRecordsInChain});

  const RecoveryPlan plan = plan_recovery(broken);
  EXPECT_EQ(plan.from_chain, uint64_t{kRecordsInChain});
  EXPECT_EQ(plan.from_scan, uint64_t{kRecords - kRecordsInChain});
  EXPECT_EQ(plan.structure_from, "the file's own blocks");
  EXPECT_FALSE(plan.layout.whole());
  BlockFilePtr file = open_file(broken);
  BlockFilePtr view = recovery_view(plan, file.get());
  Document document(filter(), view.get());
  document.read_only(records_in_view(plan));
  EXPECT_EQ(all_rows(document), rows_of(whole));
}

struct FailureCase {
  const char* name;
  // Makes the files in dir; returns {path, like}.
  std::function<std::pair<std::string, std::string>()> files;
  RecoveryError::Reason reason;
  bool about_like;  // the error names like rather than path
  const char* detail;
};

TEST_F(RecoveryTest, APlanThatCannotBeMadeSaysWhyAndOfWhichFile) {
  const std::vector<FailureCase> cases = {
      {"missing file",
       [this] {
         return std::pair{(dir_ / "missing.qad").string(), std::string()};
       },
       RecoveryError::Reason::CannotRead, false, "cannot open: No such file or directory"},
      {"missing copy",
       [this] {
         return std::pair{saved("b.qad", chain_broken()), (dir_ / "missing.qad").string()};
       },
       RecoveryError::Reason::CannotRead, true, "cannot open: No such file or directory"},
      {"no record block",
       [this] {
         writer::Image noise;
         noise.bytes.assign(1 << 14, 0xA5);
         return std::pair{saved("noise.qad", noise), std::string()};
       },
       RecoveryError::Reason::NothingFound, false,
       "no record block can be found; nothing recovered"},
      {"copy damaged itself",
       [this] {
         const std::string broken = saved("b.qad", chain_broken());
         return std::pair{broken, broken};
       },
       RecoveryError::Reason::LikeNotWhole, true, nullptr},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [path, like] = c.files();
    try {
      plan_recovery(path, like);
      ADD_FAILURE() << "no error";
    } catch (const RecoveryError& error) {
      const std::string& named = c.about_like ? like : path;
      EXPECT_EQ(error.reason(), c.reason);
      EXPECT_EQ(error.file(), named);
      if (c.detail) {
        EXPECT_EQ(error.detail(), c.detail);
      }
      EXPECT_EQ(std::string(error.what()).rfind(named + ": ", 0), 0u) << error.what();
      EXPECT_NE(std::string(error.what()).find(error.detail()), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace qad::host
