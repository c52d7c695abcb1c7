/*
 * Stands in for the host that receives the filter's output calls, checking their order and
 * arguments and folding what is handed over into FNV-1a digests. Calls move phase_ from InSection
 * to Columns to Records, and a new section may open again after records. One digest runs over
 * everything, while others cover the section's columns and each single record, so runs can be
 * compared as a whole or record by record. A broken rule is noted through fail(), which by itself
 * does not stop the run.
 */
#include "checking_host.h"

#include <cstring>

#include "output_routines.h"

namespace qad::fuzz {
namespace {

// Bounds the host relies on: out_text's 251 characters and the NUL, and the
// column name's 39 bytes and the NUL.
constexpr size_t kTextBound = 252;
constexpr size_t kColumnNameBound = VW_COLUMN_NAME_SIZE;
constexpr uint16_t kColumnDefSize = 60;
constexpr uint32_t kColumnCellWidth = 15;
constexpr uint16_t kLastAlign = VW_ALIGN_CENTER;

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// Tags keep calls with the same payload apart in the digest.
enum Tag : uint8_t { kSection = 1, kBegin, kColumn, kEnd, kText, kNull, kFirst, kMore, kBreak };

// memchr stops at the first NUL, so a short text need not have `bound` readable bytes behind it.
bool terminated_within(const char *text, size_t bound) {
  return std::memchr(text, '\0', bound) != nullptr;
}

}  // namespace

void CheckingHost::attach(QadProc *proc, VwSetSoRtnFn set_so_rtn, VwSetUserFn set_user) {
  host::register_output_routines(*this, proc, set_so_rtn, set_user);
}

// The first problem is the one kept, since later ones may merely follow from it.
void CheckingHost::fail(const std::string &what) {
  if (problem_.empty()) problem_ = what;
}

// Leaves the phase, the column count and the section digest alone, so records can be delivered
// again without their columns. digest_ and the break counts run on too.
void CheckingHost::restart_records() {
  records_.clear();
  record_digest_ = 0;
  values_in_record_ = 0;
  after_record_break_ = false;
  ended_ = false;
}

void CheckingHost::mix_bytes(const void *bytes, size_t n) {
  // The phase picks the second digest, so the order of setting phase_ and mixing decides where a
  // tag lands.
  uint64_t &part = phase_ == Phase::Records ? record_digest_ : section_digest_;
  const auto *p = static_cast<const unsigned char *>(bytes);
  for (size_t k = 0; k < n; ++k) {
    digest_ = (digest_ ^ p[k]) * kFnvPrime;
    part = (part ^ p[k]) * kFnvPrime;
  }
}

void CheckingHost::mix(uint64_t value) { mix_bytes(&value, sizeof value); }

void CheckingHost::section_kind(int32_t kind) {
  if (phase_ == Phase::InSection || phase_ == Phase::Columns) fail("section inside a section");
  if (kind != SO_SECTION_DATABASE) fail("section kind " + std::to_string(kind));
  phase_ = Phase::InSection;
  section_digest_ = kFnvOffset;
  section_columns_ = 0;
  mix(kSection);
}

void CheckingHost::columns_begin() {
  if (phase_ != Phase::InSection) fail("columns begin outside a section");
  phase_ = Phase::Columns;
  mix(kBegin);
}

void CheckingHost::column_def(const ColumnDef *column) {
  if (phase_ != Phase::Columns) fail("column outside the column list");
  if (!column) return fail("null column definition");
  if (!terminated_within(column->name, kColumnNameBound)) fail("column name without its NUL");
  if (column->size != kColumnDefSize) fail("column size " + std::to_string(column->size));
  if (column->cell_width != kColumnCellWidth) fail("column cell width");
  if (column->value_kind != VW_VALUE_KIND_TEXT && column->value_kind != VW_VALUE_KIND_OTHER)
    fail("column value kind " + std::to_string(column->value_kind));
  if (column->value_kind == VW_VALUE_KIND_OTHER && column->subtype != VW_SUBTYPE_OTHER)
    fail("column subtype " + std::to_string(column->subtype));
  if (column->align > kLastAlign) fail("column align " + std::to_string(column->align));
  ++section_columns_;
  mix(kColumn);
  mix_bytes(column->name, std::strlen(column->name));
  mix(column->value_kind);
  mix(column->align);
}

void CheckingHost::columns_end() {
  if (phase_ != Phase::Columns) fail("columns end without a begin");
  // Mixed before the phase changes; afterwards the tag would count towards the first record's
  // digest.
  mix(kEnd);
  phase_ = Phase::Records;
  columns_ = section_columns_;
}

bool CheckingHost::is_kept(int field) const {
  // A field beyond the end of `kept` counts as kept, so an empty list keeps all. With {1, 0},
  // field 1 is dropped and field 2 is kept.
  return field < 0 || static_cast<size_t>(field) >= kept.size() || kept[field] != 0;
}

bool CheckingHost::value_seen() {
  if (phase_ != Phase::Records) fail("a value before the columns");
  if (in_long_text_) fail("a value while a long text still had chunks to come");
  if (ended_) fail("a value after the end break");
  const bool kept_field = is_kept(values_in_record_);
  // Dropped fields count as well, because record_break compares this number with all the columns.
  ++values_in_record_;
  after_record_break_ = false;
  return kept_field;
}

void CheckingHost::field_text(const char *text) {
  const bool kept_field = value_seen();
  if (!kept_field && kept_by_filter && text) fail("a field not selected handed over with a text");
  if (!text) {
    if (kept_field) mix(kNull);
    return;
  }
  if (!terminated_within(text, kTextBound)) return fail("field text without its NUL");
  if (!kept_field) return;
  mix(kText);
  mix_bytes(text, std::strlen(text));
}

void CheckingHost::long_text(bool first, const char *text, int32_t count, int32_t more) {
  if (first) {
    // Only the first chunk counts as a value; its verdict holds for the chunks that follow.
    long_text_kept_ = value_seen();
    if (!long_text_kept_ && kept_by_filter) fail("a field not selected handed over in chunks");
  } else if (!in_long_text_) {
    fail("a further chunk without a first one");
  }
  if (!text) return fail("null chunk");
  // A count of 251 puts the NUL at index 251, the last within the bound; 252 is refused before
  // text[count] is read.
  if (count < 0 || static_cast<size_t>(count) >= kTextBound)
    return fail("chunk count " + std::to_string(count));
  // A stored text may hold NUL bytes; the chunk must still end at its count.
  if (text[count] != '\0') fail("chunk not ended at its count " + std::to_string(count));
  if (more != 0 && more != 1) fail("more flag " + std::to_string(more));
  in_long_text_ = more == 1;
  if (!long_text_kept_) return;
  // Tag, count and flag go in too, so the same text cut at other places gives another digest.
  mix(first ? kFirst : kMore);
  mix(static_cast<uint64_t>(count));
  mix(static_cast<uint64_t>(more));
  mix_bytes(text, static_cast<size_t>(count));
}

int32_t CheckingHost::record_break(int32_t kind, uint32_t position) {
  ++breaks_;
  if (phase_ != Phase::Records) fail("a break before the columns");
  if (in_long_text_) fail("a break while a long text still had chunks to come");
  if (ended_) fail("a break after the end break");
  mix(kBreak);
  mix(static_cast<uint64_t>(kind));
  mix(position);
  if (kind == SO_BREAK_END) {
    if (position != 0) fail("end break with position " + std::to_string(position));
    if (!after_record_break_) fail("end break not right after a record break");
    ended_ = true;
    return end_break_zero ? 0 : 1;
  }
  if (kind != SO_BREAK_RECORD) return fail("break kind " + std::to_string(kind)), 1;
  if (values_in_record_ != columns_)
    fail("record of " + std::to_string(values_in_record_) + " values for " +
         std::to_string(columns_) + " columns");
  // The break's tag, kind and position are already mixed in, so equal values at different
  // positions differ in digest.
  records_.push_back({position, record_digest_});
  record_digest_ = 0;
  values_in_record_ = 0;
  after_record_break_ = true;
  ++record_breaks_;
  // With stop_every 3, record breaks 3, 6 and 9 return 1; 0 turns this off and avoids the
  // division.
  return stop_every != 0 && record_breaks_ % stop_every == 0 ? 1 : 0;
}

}  // namespace qad::fuzz
