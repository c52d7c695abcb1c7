// doctor's words and map on writer-made files.
#include <gtest/gtest.h>

#include <algorithm>

#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

constexpr int kExitIncomplete = 5;
// The strip is drawn in half pixels of its 1160; each run of them is one
// rectangle in the strip and at most one in the bar of missed blocks below.
constexpr size_t kStripCells = 2 * 1160;
constexpr char kDamagedFill[] = "fill=\"#c0392b\"";

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

writer::Database names(int records) {
  writer::Database db;
  db.fields = {writer::Field::text("Name")};
  for (int i = 0; i < records; ++i) db.records.push_back({"n"});
  return db;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A record block whose data start is off is damaged where it lies.
void spoil(writer::Image& image, size_t record) {
  image.bytes[image.record_pos[record] + format::kHeaderSize + format::kRecDataStart] ^= 0x40;
}

// Thousands of tiny blocks, drawn alike or not: the map keeps its bounded
// size, and a damaged block shows however small it is beside the others.
TEST(DoctorMap, StaysBoundedForManyTinyBlocksAndShowsEveryDamage) {
  constexpr int kRecords = 30000;
  struct Case {
    const char* name;
    std::vector<size_t> spoiled;
  };
  std::vector<size_t> every_other;
  for (size_t r = 0; r < kRecords; r += 2) every_other.push_back(r);
  const std::vector<Case> cases = {{"every_other_damaged", every_other},
                                   {"one_damaged_in_the_middle", {kRecords / 2}}};
  for (const Case& c : cases) {
    TempDir dir;
    writer::Image image = writer::write(names(kRecords));
    for (const size_t r : c.spoiled) spoil(image, r);
    write_file(dir.path("many.qad"), as_text(image.bytes));
    const RunResult run = run_qad({"doctor", "many.qad", "--map", "map.svg"}, dir);
    EXPECT_EQ(run.code, kExitIncomplete) << c.name << run.err;
    const std::string svg = read_file(dir.path("map.svg"));
    EXPECT_LE(count_of(svg, "<rect"), 2 * kStripCells) << c.name;
    EXPECT_GE(count_of(svg, kDamagedFill), 2u) << c.name;  // in the strip and in the legend
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7) << c.name;
  }
}

// Where the version was read, in words, also when its block is lost.
TEST(Doctor, SaysWhereTheVersionCameFrom) {
  TempDir dir;
  writer::Image image = writer::write(names(20));
  write_file(dir.path("whole.qad"), as_text(image.bytes));
  std::fill(image.bytes.begin() + image.block_pos[0], image.bytes.begin() + image.block_pos[1], 0);
  write_file(dir.path("lost.qad"), as_text(image.bytes));
  const RunResult whole = run_qad({"doctor", "whole.qad"}, dir);
  EXPECT_NE(whole.out.find("  version 4 (read from the version block)\n"), std::string::npos)
      << whole.out;
  const RunResult lost = run_qad({"doctor", "lost.qad"}, dir);
  EXPECT_EQ(lost.code, kExitIncomplete);
  EXPECT_NE(lost.out.find("lost.qad: damaged\n  version 4 (no version block is left: told by "
                          "the kind of the field names block)\n"),
            std::string::npos)
      << lost.out;
  const RunResult json = run_qad({"doctor", "--json", "whole.qad", "lost.qad"}, dir);
  write_file(dir.path("doctor.json"), json.out);
  const RunResult parsed =
      run_shell("/usr/bin/python3 -c " +
                    shell_quoted("import json; print([(d['version'], d['version_from']) for d in "
                                 "json.load(open('doctor.json'))])"),
                dir);
  EXPECT_EQ(parsed.out, "[(4, 'version block'), (4, 'names block')]\n") << parsed.err;
}

}  // namespace
}  // namespace qad::tool::testing
