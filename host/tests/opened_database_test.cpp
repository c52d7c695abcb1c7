// Opening a database the one way every front end opens one: a damaged file
// read through its plan alike however the plan came, a second pass that
// reads what the first reads, and errors that carry what each front end
// says of them.
#include "opened_database.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "broken_chain_test.h"
#include "qad_blocks.h"
#include "qad_writer.h"
#include "temp_dir_test.h"

namespace qad::host {
namespace {

// Writes small databases with the test writer, opens them through OpenedDatabase and compares
// rows, flags and error facts. The first test takes the rows of an undamaged file as the standard,
// then reads a broken copy unrecovered, recovered, through a second pass and through a plan handed
// over. The second test opens paths that must fail and checks the OpenError thrown for each.
constexpr int kRecords = 30;
constexpr int kRecordsInChain = 7;

// Loaded on the first call and kept until the program ends, so it outlives the databases the tests
// open with it.
const FilterLibrary& filter() {
  static const FilterLibrary library = FilterLibrary::load(QAD_FILTER_PATH);
  return library;
}

// Every row differs in both columns: row 0 is "p0", 20 and row 29 is "p29", 49. A lost, repeated
// or misplaced row therefore shows when row lists are compared.
writer::Database people() {
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::number("Age", 0, false)};
  for (int i = 0; i < kRecords; ++i)
    db.records.push_back({"p" + std::to_string(i), std::to_string(20 + i)});
  return db;
}

// The host:: is needed: unqualified lookup would stop at this function, which takes no arguments
// and hides the outer one.
writer::Image chain_broken() { return host::chain_broken(people(), kRecordsInChain); }

class OpenedDatabaseTest : public TempDirTest {
 protected:
  // EXPECT_TRUE, because gtest's ASSERT macros cannot be used in a function that returns a value;
  // after a failed save the path is still returned.
  std::string saved(const std::string& name, const writer::Image& image) {
    const std::string path = (dir_ / name).string();
    EXPECT_TRUE(writer::save(image, path));
    return path;
  }
};

TEST_F(OpenedDatabaseTest, ADamagedFileReadsAlikeByItsOwnPlanAGivenPlanAndASecondPass) {
  const std::string whole = saved("whole.qad", writer::write(people()));
  const std::string broken = saved("broken.qad", chain_broken());
  OpenedDatabase as_whole(filter(), whole);
  const std::vector<Row> expected = all_rows(as_whole.document());

  // Not asked to recover, the filter reads the chain, and the damage is said.
  OpenedDatabase unrecovered(filter(), broken);
  EXPECT_FALSE(unrecovered.recovered());
  EXPECT_EQ(all_rows(unrecovered.document()).size(), size_t{kRecordsInChain});
  EXPECT_TRUE(unrecovered.damage_summary().starts_with("damaged: the chain ends"))
      << unrecovered.damage_summary();

  OpenSettings recover;
  recover.recover = true;
  OpenedDatabase planned(filter(), broken, recover);
  ASSERT_TRUE(planned.recovered());
  // All 30 records count here, the 7 the chain reaches and the 23 after the break.
  EXPECT_EQ(planned.probe().records, uint64_t{kRecords});
  EXPECT_EQ(planned.damage_summary(), unrecovered.damage_summary());
  // Opened before the first document is read, so both are live at once; reading one to its end
  // must not shorten the other.
  const std::unique_ptr<OpenedRun> again = planned.open_again();
  EXPECT_EQ(all_rows(planned.document()), expected);
  EXPECT_EQ(all_rows(again->document()), expected);

  // recover stays unset: the plan alone has to bring about recovery.
  OpenSettings given;
  given.plan = planned.plan();
  OpenedDatabase by_plan(filter(), broken, given);
  EXPECT_TRUE(by_plan.recovered());
  EXPECT_EQ(all_rows(by_plan.document()), expected);
}

TEST_F(OpenedDatabaseTest, ErrorsCarryTheFileTheReasonAndWhatTheProbeFound) {
  const std::string missing = (dir_ / "missing.qad").string();
  const std::string empty = (dir_ / "empty.qad").string();
  // Creates a file of zero length. With parentheses instead of braces this would declare a
  // variable named empty.
  std::ofstream{empty};
  const std::string folder = dir_.string();
  std::vector<writer::Block> blocks = writer::build_blocks(people());
  // Dropped before serializing, so the remaining blocks are laid out without a gap.
  std::erase_if(blocks, [](const writer::Block& b) { return b.kind == format::kKindDescriptors; });
  const std::string no_descriptors = saved("nodesc.qad", writer::serialize(blocks));

  struct Case {
    const char* name;
    std::string path;
    OpenError::Kind kind;
    int error;  // the system's errno, or 0
    std::optional<ProbeStatus> status;
    bool damage_found;
  };
  const std::vector<Case> cases = {
      {"missing", missing, OpenError::Kind::CannotRead, ENOENT, std::nullopt, false},
      {"folder", folder, OpenError::Kind::CannotRead, EISDIR, std::nullopt, false},
      {"empty", empty, OpenError::Kind::NotADatabase, 0, ProbeStatus::Empty, false},
      {"no descriptors", no_descriptors, OpenError::Kind::Damaged, 0, ProbeStatus::Damaged, true},
  };
  for (const Case& c : cases) {
    try {
      OpenedDatabase opened(filter(), c.path);
      // Reached only if nothing was thrown; the failure is not fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << c.name << ": opened";
    } catch (const OpenError& error) {
      const OpenFacts& facts = error.facts();
      EXPECT_EQ(error.kind(), c.kind) << c.name;
      EXPECT_TRUE(std::string(error.what()).starts_with(c.path + ": ")) << error.what();
      EXPECT_EQ(facts.file, c.path) << c.name;
      EXPECT_EQ(facts.code.value(), c.error) << c.name;
      EXPECT_EQ(facts.status, c.status) << c.name;
      EXPECT_EQ(facts.offset.has_value(), c.damage_found) << c.name;
      if (c.damage_found) {
        EXPECT_TRUE(std::string(error.what()).starts_with(c.path + ": damaged: " + facts.finding))
            << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace qad::host
