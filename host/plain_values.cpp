#include "plain_values.h"

#include "typed_value.h"

namespace qad::host {
namespace {

// A kind the filter passes over (not a record, names, settings, descriptor
// or version block).
constexpr uint8_t kHiddenKind = 0;
// Settings values that the format leaves as "any other value".
constexpr uint8_t kDecimalPoint = 1;
constexpr uint8_t kNoCurrencySymbol = 0;

// The first ungrouped money code; money takes its decimals from the settings.
constexpr uint8_t kPlainMoneyCode = format::kCodePlainBase + format::kMoneyFromGroup;

bool is_grouped(const FieldInfo& field) {
  const uint16_t type = field.decoded.type;
  return (type == format::TYPE_NUMBER || type == format::TYPE_MONEY) && field.decoded.thousands;
}

}  // namespace

std::vector<BytePatch> hidden_record_patches(const ProbeResult& probe) {
  std::vector<BytePatch> patches;
  for (const BlockPositions::Run& run : probe.not_written.runs())
    patches.push_back({run.first + format::kHeaderKind, kHiddenKind, run.step, run.count});
  return patches;
}

uint8_t ungrouped_code(uint8_t code) {
  if (code < format::kCodeGroupedBase) return code;
  const int group = code - format::kCodeGroupedBase;
  if (group >= format::kMoneyFromGroup) return kPlainMoneyCode;
  // The plain code for no decimals is its own: the one below it shows them as stored.
  if (group == 0) return format::kCodeNoDecimals;
  return static_cast<uint8_t>(format::kCodePlainBase + group);
}

std::vector<BytePatch> plain_value_patches(const ProbeResult& probe) {
  if (probe.status != ProbeStatus::Database) return {};
  const uint32_t settings = probe.settings_pos;
  std::vector<BytePatch> patches = {
      {settings + format::kSetDateStyle, format::kDateIso},
      {settings + format::kSetTimeStyle, format::kTime24Hour},
      {settings + format::kSetDecimalStyle, kDecimalPoint},
      {settings + format::kSetCurrencyPos, kNoCurrencySymbol},
  };
  for (const FieldInfo& field : probe.fields) {
    if (!is_grouped(field)) continue;
    const uint8_t code = field.format_byte & format::kFormatCodeMask;
    const uint8_t kept = field.format_byte & static_cast<uint8_t>(~format::kFormatCodeMask);
    patches.push_back({field.format_byte_pos, static_cast<uint8_t>(kept | ungrouped_code(code))});
  }
  return patches;
}

bool needs_finishing(uint16_t field_type) {
  return field_type == format::TYPE_DATE || field_type == format::TYPE_TIME;
}

void finish_plain_value(uint16_t field_type, std::string& value) {
  const TypedValue typed = typed_value(field_type, std::string_view(value));
  std::string iso;
  if (typed.kind == ValueKind::Date)
    append_iso_date(iso, typed.date);
  else if (typed.kind == ValueKind::Time)
    append_iso_time(iso, typed.time);
  else
    return;
  if (iso != value) value = iso;
}

namespace {

bool is_number_field(uint16_t type) {
  return type == format::TYPE_NUMBER || type == format::TYPE_MONEY;
}

}  // namespace

PlainFinish::PlainFinish(const ProbeResult& probe) {
  for (size_t i = 0; i < probe.fields.size(); ++i) {
    const uint16_t type = probe.fields[i].decoded.type;
    if (needs_finishing(type) || is_number_field(type)) fields_.push_back({i, type});
  }
}

// A number, money, date or time that the filter made empty (stored bytes
// that hold no digits, as in a zeroed record) is no value, as an empty
// field is: typed columns stay typed.
void PlainFinish::finish(Row& row, const Field& field) {
  if (field.position >= row.size() || !row[field.position]) return;
  std::string& value = *row[field.position];
  if (value.empty())
    row[field.position].reset();
  else if (needs_finishing(field.type))
    finish_plain_value(field.type, value);
}

void PlainFinish::apply(Row& row) const {
  for (const Field& field : fields_) finish(row, field);
}

void PlainFinish::apply(Row& row, const std::vector<bool>& columns) const {
  for (const Field& field : fields_)
    if (field.position >= columns.size() || columns[field.position]) finish(row, field);
}

}  // namespace qad::host
