// The descriptor bytes of each kind of field.
#include <stdexcept>
#include <utility>

#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer {

namespace {

// Decimal places a format code can carry before its codes turn into money.
constexpr int kMaxDecimals = format::kMoneyFromGroup - 1;

Field numeric_family(std::string name, uint8_t format_code) {
  Field field;
  field.name = std::move(name);
  field.type_byte = format::kNibbleNumeric;
  field.format_byte = format_code & format::kFormatCodeMask;
  return field;
}

uint8_t number_code(int decimals, bool grouped) {
  if (decimals == format::kDecimalsAsStored && !grouped) return format::kCodeAsStored;
  if (decimals < 0 || decimals > kMaxDecimals)
    throw std::invalid_argument("number decimals must be 0..7, or as stored when not grouped");
  if (grouped) return static_cast<uint8_t>(format::kCodeGroupedBase + decimals);
  // The plain code for 0 places would be the "as stored" code, so 0 has its own.
  if (decimals == 0) return format::kCodeNoDecimals;
  return static_cast<uint8_t>(format::kCodePlainBase + decimals);
}

}  // namespace

Field Field::text(std::string name) {
  Field field;
  field.name = std::move(name);
  field.type_byte = format::kNibbleText;
  return field;
}

Field Field::text2(std::string name) {
  Field field = text(std::move(name));
  field.type_byte = format::kNibbleText2;
  return field;
}

Field Field::number(std::string name, int decimals, bool grouped) {
  return numeric_family(std::move(name), number_code(decimals, grouped));
}

Field Field::money(std::string name, bool grouped) {
  const int base = grouped ? format::kCodeGroupedBase : format::kCodePlainBase;
  return numeric_family(std::move(name), static_cast<uint8_t>(base + format::kMoneyFromGroup));
}

Field Field::date(std::string name) { return numeric_family(std::move(name), format::kCodeDate); }

// The time codes are those with all of kCodeTimeBits set; the mask itself is the first.
Field Field::time(std::string name) {
  return numeric_family(std::move(name), format::kCodeTimeBits);
}

Field Field::numeric(std::string name, uint8_t format_code) {
  return numeric_family(std::move(name), format_code);
}

Field& Field::align(uint8_t align_bits) {
  format_byte = static_cast<uint8_t>((format_byte & ~format::kFormatAlignMask) |
                                     (align_bits & format::kFormatAlignMask));
  return *this;
}

Field& Field::unnamed() {
  no_name = true;
  return *this;
}

}  // namespace qad::writer
