// What a typed value promises, checked for any text of any field type: the
// kind is one its field type allows, the text is kept as given, a date or a
// time is one of the calendar and the clock, and its ISO form reads back as
// the same value. fuzz_typed runs it on what the fuzzer makes; the regression
// tests on the seeds.
#ifndef QAD_FUZZ_TYPED_CHECKS_H
#define QAD_FUZZ_TYPED_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qad::fuzz {

// The input of fuzz_typed: the field type, then the plain value's bytes.
inline constexpr size_t kTypedTypeByte = 0;
inline constexpr size_t kTypedTextFrom = 1;

// The promise broken by reading text as a value of field_type; empty when
// all hold.
std::string typed_value_problem(uint16_t field_type, std::string_view text);

}  // namespace qad::fuzz

#endif  // QAD_FUZZ_TYPED_CHECKS_H
