// The recovery plan of writer-made databases: a broken chain read through the
// plan gives every record, and a plan that cannot be made says why.
#include "recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "broken_chain_test.h"
#include "document.h"
#include "filter_library.h"
#include "qad_writer.h"
#include "temp_dir_test.h"

namespace qad::host {
namespace {

constexpr int kRecords = 20;

writer::Database people() {
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("Age", 0, false)};
  for (int i = 0; i < kRecords; ++i) db.records.push_back({"p" + std::to_string(i), "3"});
  return db;
}

constexpr int kRecordsInChain = 5;

writer::Image chain_broken() { return host::chain_broken(people(), kRecordsInChain); }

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

// The rows a plan gives, read through its view as recover reads them.
std::vector<Row> recovered_rows(const FilterLibrary& filter, const std::string& path,
                                const RecoveryPlan& plan) {
  BlockFilePtr file = open_file(path);
  BlockFilePtr prefixed = recovery_view(plan, file.get());
  BlockFilePtr view = overlay(prefixed.get(), recovery_patches(plan));
  Document document(filter, view.get());
  check_recovered_columns(plan, document.columns().size(), path);
  document.read_only(records_in_view(plan));
  return all_rows(document);
}

std::vector<Row> as_rows(const std::vector<std::vector<std::string>>& records) {
  std::vector<Row> rows;
  for (const auto& record : records) rows.emplace_back(record.begin(), record.end());
  return rows;
}

uint32_t first_record(const writer::Image& image) { return image.record_pos.front(); }

// The chain without its structure blocks: the records from the chain start on.
std::vector<uint8_t> records_only(const writer::Image& image) {
  std::vector<uint8_t> bytes = image.bytes;
  bytes.erase(bytes.begin() + format::kChainStart, bytes.begin() + first_record(image));
  return bytes;
}

struct LostStructureCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&, const writer::Image&)> damage;
  bool own_names;  // the names and types survive: the rows equal the whole file's
};

// Whatever is left of the structure, every record comes out with all its
// fields: by the blocks that survive, else as text by the records' tables.
TEST_F(RecoveryTest, LostStructureBlocksStillGiveEveryFieldOfEveryRecord) {
  const std::vector<LostStructureCase> cases = {
      {"first block zeroed",
       [](std::vector<uint8_t>& bytes, const writer::Image& image) {
         std::fill(bytes.begin() + image.block_pos[0], bytes.begin() + image.block_pos[1], 0);
       },
       true},
      {"first block overwritten with random bytes",
       [](std::vector<uint8_t>& bytes, const writer::Image& image) {
         std::mt19937 random(7);
         for (uint32_t at = image.block_pos[0]; at < image.block_pos[1]; ++at)
           bytes[at] = static_cast<uint8_t>(random());
       },
       true},
      {"every structure block zeroed",
       [](std::vector<uint8_t>& bytes, const writer::Image& image) {
         std::fill(bytes.begin(), bytes.begin() + first_record(image), 0);
       },
       false},
      {"records alone in the chain",
       [](std::vector<uint8_t>& bytes, const writer::Image& image) { bytes = records_only(image); },
       false},
  };
  for (const int version : {3, 4})
    for (const LostStructureCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
      writer::Database db = people();
      db.version = version;
      const writer::Image image = writer::write(db);
      const std::string whole = saved("whole.qad", image);
      writer::Image hit = image;
      c.damage(hit.bytes, image);
      const std::string damaged = saved("hit.qad", hit);

      const RecoveryPlan plan = plan_recovery(damaged);
      EXPECT_FALSE(plan.layout.whole());
      EXPECT_EQ(plan.records.size(), size_t{kRecords});
      const std::vector<Row> rows = recovered_rows(filter(), damaged, plan);
      EXPECT_EQ(rows, c.own_names ? rows_of(whole) : as_rows(db.records));
    }
}

TEST_F(RecoveryTest, StructureMissingFromTheChainIsNamedAsDamage) {
  const std::string damaged =
      saved("records.qad", writer::Image{records_only(writer::write(people())), {}, {}, 0});
  const RecoveryPlan plan = plan_recovery(damaged);
  ASSERT_FALSE(plan.layout.whole());
  std::vector<std::string> missing;
  for (const Damage& d : plan.layout.damage)
    if (d.kind == DamageKind::StructureMissing) missing.push_back(d.what);
  EXPECT_NE(
      std::find(missing.begin(), missing.end(), "no version block in the chain (offset 3584)"),
      missing.end());
  EXPECT_NE(std::find(missing.begin(), missing.end(),
                      "no field descriptor block in the chain (offset 3584)"),
            missing.end());
}

// Records of more fields than one block's length can describe, their
// structure gone: the head made for them bridges its descriptors, in
// version 3 when version 4 cannot describe them, and records that claim
// more than either can describe are refused rather than made a head the
// format cannot hold.
TEST_F(RecoveryTest, WideRecordsWithoutTheirStructureAreReadWhole) {
  for (const size_t wide : {size_t{1100}, writer::max_fields(4) + 1, writer::max_fields(3) + 1}) {
    SCOPED_TRACE(std::to_string(wide) + " fields");
    std::vector<std::vector<std::string>> records;
    std::vector<writer::Block> blocks;
    for (size_t r = 0; r < 3; ++r) {
      std::vector<std::string> values;
      for (size_t i = 0; i < wide; ++i) values.push_back(std::to_string((r + i) % 10));
      blocks.push_back(writer::record_block(values));
      records.push_back(values);
    }
    const std::string damaged = saved("wide.qad", writer::serialize(blocks));
    if (wide > writer::max_fields(3)) {
      try {
        plan_recovery(damaged);
        ADD_FAILURE() << "a plan made";
      } catch (const RecoveryError& error) {
        EXPECT_EQ(error.reason(), RecoveryError::Reason::NothingFound);
        EXPECT_NE(error.detail().find("more than a database can describe (2184)"),
                  std::string::npos)
            << error.detail();
      }
      continue;
    }
    const RecoveryPlan plan = plan_recovery(damaged);
    ASSERT_EQ(plan.layout.fields, wide);
    EXPECT_EQ(recovered_rows(filter(), damaged, plan), as_rows(records));
  }
}

TEST_F(RecoveryTest, APlanWhoseStructureGivesOtherColumnsIsRefused) {
  const std::string damaged = saved("broken.qad", chain_broken());
  const RecoveryPlan plan = plan_recovery(damaged);
  EXPECT_NO_THROW(check_recovered_columns(plan, 2, damaged));
  for (const size_t columns : {size_t{0}, size_t{1}, size_t{3}}) {
    try {
      check_recovered_columns(plan, columns, damaged);
      ADD_FAILURE() << columns << " columns taken";
    } catch (const RecoveryError& error) {
      EXPECT_EQ(error.reason(), RecoveryError::Reason::NothingFound);
      EXPECT_NE(error.detail().find("nothing recovered"), std::string::npos) << error.detail();
    }
  }
}

TEST_F(RecoveryTest, ACopyOfAnotherStructureSaysHowTheyDiffer) {
  const std::string damaged = saved("broken.qad", chain_broken());
  writer::Database other;
  other.version = 3;
  other.fields = {writer::Field::text("A"), writer::Field::text("B"), writer::Field::text("C")};
  other.records = {{"1", "2", "3"}};
  const std::string like = saved("other.qad", writer::write(other));
  try {
    plan_recovery(damaged, like);
    ADD_FAILURE() << "no error";
  } catch (const RecoveryError& error) {
    EXPECT_EQ(error.file(), damaged);
    EXPECT_EQ(error.detail(),
              "its record blocks hold 2 fields, " + like + " has 3, and it is version 4 where " +
                  like + " is version 3: not the same structure, so --like cannot read it");
  }
}

// A file whose chain ends after its structure, with its records written
// from `at` on; a sparse file (it costs no disk) of file_size bytes.
void save_records_at(const std::string& path, const writer::Image& image, uint32_t at,
                     uint64_t file_size) {
  const uint32_t first = first_record(image);
  std::vector<uint8_t> head(image.bytes.begin(), image.bytes.begin() + first);
  head.insert(head.end(), format::kHeaderSize, 0);  // the chain ends after the structure
  const std::vector<uint8_t> records(image.bytes.begin() + first,
                                     image.bytes.begin() + image.end_pos);
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  ASSERT_EQ(::pwrite(fd, records.data(), records.size(), at), ssize_t(records.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(file_size)), 0);
  ::close(fd);
}

// Records the scan finds so near 4 GiB that the recovered structure before
// the file would push them past the last 32-bit position: the view leaves
// out a stretch of the file no record uses, and every record reads exactly
// as written, none left out.
TEST_F(RecoveryTest, RecordsJustBelow4GiBAreReadAsWritten) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  constexpr uint32_t kSlack = 64;
  const writer::Image image = writer::write(people());
  const std::string whole = saved("whole.qad", image);
  const auto records = static_cast<uint32_t>(image.end_pos - first_record(image));
  // The head the plan puts before the file, as a small copy laid out alike
  // shows it: records from just before where it would push them past 4 GiB.
  const std::string small = (dir_ / "small.qad").string();
  save_records_at(small, image, 2 * image.end_pos, 4 * uint64_t{image.end_pos});
  const auto head = static_cast<uint32_t>(plan_recovery(small).head.size());
  struct Placement {
    const char* name;
    uint32_t at;
  };
  const std::vector<Placement> placements = {
      {"records end just before 4 GiB", static_cast<uint32_t>(k4GiB - kSlack - records)},
      {"records around where the head would wrap them", UINT32_MAX - head - records / 2},
  };
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.name);
    const std::string path = (dir_ / "sparse4g.qad").string();
    save_records_at(path, image, p.at, k4GiB);
    const RecoveryPlan plan = plan_recovery(path);
    ASSERT_EQ(plan.head.size(), head);
    EXPECT_EQ(plan.records.size(), size_t{kRecords});
    EXPECT_EQ(plan.from_scan, uint64_t{kRecords});
    EXPECT_TRUE(plan.past_view.empty());
    EXPECT_GT(plan.gap_size, 0u);
    for (const Damage& d : plan.layout.damage) EXPECT_NE(d.kind, DamageKind::ChainWraps) << d.what;
    const std::vector<uint32_t> in_view = records_in_view(plan).positions();
    EXPECT_TRUE(std::is_sorted(in_view.begin(), in_view.end()));
    EXPECT_GT(in_view.front(), head - 1);
    EXPECT_EQ(recovered_rows(filter(), path, plan), rows_of(whole));
  }
}

}  // namespace
}  // namespace qad::host
