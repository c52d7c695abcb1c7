// Open, read and close cycles for valgrind (scripts/leaks.sh): every seed
// document, and inputs whose open fails (empty, not a database, truncated at
// many points), each read to the end and released, several times over.
// Valgrind reports what was not released and any read of memory the filter
// never wrote; this program exits nonzero when a promise of the filter broke
// or an open did not give the result its input calls for.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "document_run.h"
#include "qad_format.h"
#include "qad_writer.h"
#include "seeds.h"
#include "vwqad.h"

namespace {

using qad::fuzz::HostPlan;

constexpr int kDefaultCycles = 3;
// Truncations of a good document, every this many bytes from the chain start.
constexpr size_t kTruncationStep = 61;
constexpr size_t kChainStart = qad::format::kChainStart;

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
  bool opens;
};

std::vector<Input> inputs() {
  std::vector<Input> all;
  for (qad::fuzz::Seed &seed : qad::fuzz::document_seeds()) {
    const bool opens = qad::fuzz::run_document(seed.bytes, {}).open_result == 0;
    all.push_back({seed.name, std::move(seed.bytes), opens});
  }
  all.push_back({"empty", {}, false});
  all.push_back({"zeros before the chain start", std::vector<uint8_t>(kChainStart, 0), false});
  all.push_back({"text", std::vector<uint8_t>(8000, 'x'), false});
  // Truncated inside the chain: a cut opens once it keeps the kind byte of
  // the first record block's header, the last byte the open reads.
  qad::writer::Database db;
  db.version = 3;
  db.fields = {qad::writer::Field::text("NAME"), qad::writer::Field::date("WHEN")};
  db.records = {{"Ann", "1995/03/05"}, {std::string(300, 'b'), "2004-11-23"}};
  const qad::writer::Image image = qad::writer::write(db);
  const size_t last_byte_of_open = image.record_pos.front() + qad::format::kHeaderKind;
  for (size_t keep = kChainStart; keep < image.bytes.size(); keep += kTruncationStep) {
    std::vector<uint8_t> cut(image.bytes.begin(), image.bytes.begin() + static_cast<long>(keep));
    all.push_back({"cut at " + std::to_string(keep), std::move(cut), keep > last_byte_of_open});
  }
  return all;
}

}  // namespace

int main(int argc, char **argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : kDefaultCycles;
  const std::vector<Input> all = inputs();
  const HostPlan plan{.stop_every = 2, .rereads = 2, .section_twice = true, .restore = true};
  int opened = 0, refused = 0, broken = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    for (const Input &input : all) {
      const qad::fuzz::RunResult result = qad::fuzz::run_document(input.bytes, plan);
      const int32_t wanted = input.opens ? VW_RESULT_OK : VW_RESULT_NOT_A_DATABASE;
      if (!result.problem.empty() || result.open_result != wanted) {
        std::fprintf(stderr, "leak_cycles: %s: open %d, %s\n", input.name.c_str(),
                     result.open_result, result.problem.c_str());
        ++broken;
      }
      ++(result.open_result == 0 ? opened : refused);
    }
  }
  std::printf("leak_cycles: %d cycles, %d documents read, %d opens refused, %d broken\n", cycles,
              opened, refused, broken);
  return broken == 0 ? 0 : 1;
}
