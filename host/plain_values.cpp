#include "plain_values.h"

namespace qad::host {
namespace {

namespace f = qad::format;

// Settings values that the format leaves as "any other value".
constexpr uint8_t kDecimalPoint = 1;
constexpr uint8_t kNoCurrencySymbol = 0;

// The first ungrouped money code; money takes its decimals from the settings.
constexpr uint8_t kPlainMoneyCode = f::kCodePlainBase + f::kMoneyFromGroup;

bool is_grouped(const FieldInfo& field) {
  const uint16_t type = field.decoded.type;
  return (type == f::TYPE_NUMBER || type == f::TYPE_MONEY) && field.decoded.thousands;
}

}  // namespace

uint8_t ungrouped_code(uint8_t code) {
  if (code < f::kCodeGroupedBase) return code;
  const int group = code - f::kCodeGroupedBase;
  if (group >= f::kMoneyFromGroup) return kPlainMoneyCode;
  // The plain code for no decimals is its own: the one below it shows them as stored.
  if (group == 0) return f::kCodeNoDecimals;
  return static_cast<uint8_t>(f::kCodePlainBase + group);
}

std::vector<BytePatch> plain_value_patches(const ProbeResult& probe) {
  if (probe.status != ProbeStatus::Database) return {};
  const uint32_t settings = probe.settings_pos;
  std::vector<BytePatch> patches = {
      {settings + f::kSetDateStyle, f::kDateIso},
      {settings + f::kSetTimeStyle, f::kTime24Hour},
      {settings + f::kSetDecimalStyle, kDecimalPoint},
      {settings + f::kSetCurrencyPos, kNoCurrencySymbol},
  };
  for (const FieldInfo& field : probe.fields) {
    if (!is_grouped(field)) continue;
    const uint8_t code = field.format_byte & f::kFormatCodeMask;
    const uint8_t kept = field.format_byte & static_cast<uint8_t>(~f::kFormatCodeMask);
    patches.push_back({field.format_byte_pos, static_cast<uint8_t>(kept | ungrouped_code(code))});
  }
  return patches;
}

}  // namespace qad::host
