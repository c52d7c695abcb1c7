// libFuzzer target: a plain value of any field type read as a typed value,
// as every typed output format reads it. The first byte is the field type,
// the rest the value. A broken promise aborts, so that the fuzzer keeps the
// input.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "typed_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size <= qad::fuzz::kTypedTypeByte) return 0;
  const uint16_t type = data[qad::fuzz::kTypedTypeByte];
  const std::string_view text(reinterpret_cast<const char *>(data + qad::fuzz::kTypedTextFrom),
                              size - qad::fuzz::kTypedTextFrom);
  const std::string problem = qad::fuzz::typed_value_problem(type, text);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_typed: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
