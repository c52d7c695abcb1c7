// libFuzzer target: one whole document read as a host reads it. The input is
// the file; its bytes before the chain start, which the filter never reads,
// choose how the host drives it. A broken promise aborts, so that the fuzzer
// keeps the input.
#include <cstdio>
#include <cstdlib>

#include "document_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const qad::fuzz::RunResult result =
      qad::fuzz::run_document(bytes, qad::fuzz::HostPlan::from_prefix(data, size));
  if (!result.problem.empty()) {
    std::fprintf(stderr, "fuzz_document: %s\n", result.problem.c_str());
    std::abort();
  }
  return 0;
}
