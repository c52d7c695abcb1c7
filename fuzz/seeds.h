// Files made by our writer that start the fuzzers off: both versions, every
// field type and display setting, names over several blocks, more than 200
// fields, foreign and kind-31 blocks, lying headers and truncated files.
// The parallel-read test and the leak cycles read the same documents.
#ifndef QAD_FUZZ_SEEDS_H
#define QAD_FUZZ_SEEDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace qad::fuzz {

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Inputs of fuzz_document: database files, some with host choices in the
// bytes before the chain start (see HostPlan::from_prefix).
std::vector<Seed> document_seeds();

// Inputs of fuzz_stream: programs of takes and seeks over small files.
std::vector<Seed> stream_seeds();

// Inputs of fuzz_typed: a field type byte, then a plain value (see
// typed_checks.h): values of every type, dates and times of the calendar and
// beside it, and runs of digits longer than any part or integer holds.
std::vector<Seed> typed_seeds();

}  // namespace qad::fuzz

#endif  // QAD_FUZZ_SEEDS_H
