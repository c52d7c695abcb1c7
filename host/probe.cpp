/*
 * Turns the block layout found by read_layout into a ProbeResult whose status says whether the
 * filter could open the file. Both entry points go through probe_with, which copies the counts and
 * damage, then checks for the version block, the other structure blocks and a record block, and
 * returns at the first one missing. What lacks one of them goes to damaged() if the layout still
 * counts as a database. Reads of the structure blocks are not checked one by one:
 * stop_on_failed_read looks at the window once they are done, so it must run before the fields and
 * settings are handed out.
 */
#include "probe.h"

#include <algorithm>

#include "block_file.h"
#include "byte_window.h"

namespace qad::host {
namespace {

std::vector<FieldInfo> read_fields(ByteWindow& in, uint32_t block, uint16_t used, bool v4) {
  const uint32_t count = format::descriptor_count(used, v4);
  const uint16_t desc_size = format::descriptor_size(v4);
  std::vector<FieldInfo> fields(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t desc = block + format::kHeaderSize + i * desc_size;
    FieldInfo& field = fields[i];
    field.no_name = in.byte_at(desc + format::kDescNoNameByte2) == format::kNoNameMark2 &&
                    in.byte_at(desc + format::kDescNoNameByte4) == format::kNoNameMark4;
    // The position is kept beside the value because plain_value_patches overlays this byte to
    // switch grouping off.
    field.format_byte_pos = desc + format::kDescFormatByte;
    field.format_byte = static_cast<uint8_t>(in.byte_at(field.format_byte_pos));
    field.decoded = format::decode_field(
        static_cast<uint8_t>(in.byte_at(desc + format::kDescTypeByte)), field.format_byte);
  }
  return fields;
}

// Why the filter would refuse the file, or an empty text when it would not.
std::string missing_block(const Structure& chain, bool v4) {
  // Names count only in the form of the file's version: a version-3 names block does not serve a
  // version-4 file. Only the first block missing is named.
  if (!(v4 ? chain.names_v4 : chain.names_v3)) return "no field names block";
  if (!chain.descriptors) return "no field descriptor block";
  if (!chain.settings) return "no settings block";
  return {};
}

// Runs stand apart only when the columns are read before the first record:
// a view of the file's head and one run then reads as the whole file would.
bool columns_come_first(const Structure& chain, bool v4, uint32_t first) {
  // Dereferences all four positions, so call it only once the version block is known and
  // missing_block has returned an empty text.
  return *chain.version < first && *(v4 ? chain.names_v4 : chain.names_v3) < first &&
         *chain.descriptors < first && *chain.settings < first;
}

// A database the filter cannot open: what its blocks, the chain's or those
// beside it, still tell.
ProbeResult damaged(BlockFile* file, ByteWindow& in, const FileLayout& layout,
                    const std::string& missing, ProbeResult& result) {
  // Fills and moves from the caller's result, so the caller must return at once.
  result.status = ProbeStatus::Damaged;
  result.problem = missing;
  const Structure& chain = layout.chain;
  const Structure& found = layout.found;
  // A block in the chain wins over one found beside it, and the used length must come from the
  // same Structure as the position, since it sets how many descriptors are read.
  if (const std::optional<uint32_t> desc =
          chain.descriptors ? chain.descriptors : found.descriptors)
    result.fields = read_fields(
        in, *desc, chain.descriptors ? chain.descriptors_used : found.descriptors_used, layout.v4);
  if (const std::optional<uint32_t> settings = chain.settings ? chain.settings : found.settings) {
    result.settings_pos = *settings;
    result.settings =
        format::read_settings([&](uint32_t offset) { return in.byte_at(*settings + offset); });
  }
  // Rewinding comes before the check, so the file is back at its start even when the check throws.
  file->seek(file, VW_SEEK_SET, 0);
  stop_on_failed_read(in);
  return std::move(result);
}

ProbeResult probe_with(BlockFile* file, uint32_t run_bytes, bool head_only, unsigned threads) {
  ProbeResult result;
  ByteWindow in(file);
  result.file_size = in.size();
  if (in.size() == 0) {
    result.status = ProbeStatus::Empty;
    result.problem = "the file is empty";
    return result;
  }
  LayoutOptions options;
  options.head_only = head_only;
  options.run_bytes = run_bytes;
  // A reader is asked for here just to learn whether the file can give one; otherwise the walk
  // keeps the options' default threads.
  if (run_bytes && threads > 1 && another_reader(file)) {
    options.threads = threads;
    options.another_reader = [file] { return another_reader(file); };
  }
  FileLayout layout = read_layout(in, options);
  file->seek(file, VW_SEEK_SET, 0);
  result.records = layout.chain_records;
  result.found_records = layout.found_records;
  // Moved out of layout: code below must test result.damage, not layout.damage.
  result.damage = std::move(layout.damage);
  result.not_written = std::move(layout.not_written);
  result.cut_inside = std::move(layout.cut_inside);
  const Structure& chain = layout.chain;
  result.version_from = layout.version_from;
  if (layout.version_from != VersionFrom::Unknown)
    result.version = layout.v4 ? format::kVersion4 : format::kVersion3;
  if (!layout.is_database()) {
    // What the blocks would tell is chance: nothing backs it.
    result.version = 0;
    result.version_from = VersionFrom::Unknown;
  }
  if (!chain.version) {
    if (layout.is_database()) return damaged(file, in, layout, "no version block", result);
    result.problem = in.size() < format::kChainStart + format::kHeaderSize
                         ? "too short to be a database"
                         : "no version block (not a database)";
    return result;
  }
  const bool v4 = layout.v4;
  if (std::string missing = missing_block(chain, v4); !missing.empty()) {
    if (layout.is_database()) return damaged(file, in, layout, missing, result);
    result.problem = missing;
    return result;
  }
  result.fields = read_fields(in, *chain.descriptors, chain.descriptors_used, v4);
  result.settings_pos = *chain.settings;
  result.settings =
      format::read_settings([&](uint32_t offset) { return in.byte_at(*chain.settings + offset); });
  file->seek(file, VW_SEEK_SET, 0);
  // The structure blocks were read again after the walk went past them.
  stop_on_failed_read(in);
  // Records exist but the chain reaches none, so this is damage; with none found either, the file
  // is merely without records.
  if (layout.chain_records == 0 && layout.found_records > 0)
    return damaged(file, in, layout, "no record block in the chain", result);
  if (layout.chain_records == 0) {
    result.status = ProbeStatus::NoRecords;
    result.problem = "the database holds no records";
    return result;
  }
  result.first_record_pos = *layout.first_record;
  // A damaged file is read on one thread: its runs may not read apart.
  if (result.damage.empty() && columns_come_first(chain, v4, result.first_record_pos))
    result.runs = std::move(layout.runs);
  result.status = ProbeStatus::Database;
  return result;
}

}  // namespace

ProbeResult probe(BlockFile* file, uint32_t run_bytes, unsigned threads) {
  return probe_with(file, run_bytes, false, threads);
}

ProbeResult probe_head(BlockFile* file) {
  ProbeResult head = probe_with(file, 0, true, 1);
  // The head alone cannot settle any other status, as a block it lacks may come after the first
  // record; the whole file is probed instead, and that result keeps its record count.
  if (head.status != ProbeStatus::Database) return probe(file);
  // The walk stopped early, so its count is not the file's total.
  head.records = 0;
  return head;
}

const char* field_type_name(uint16_t type) {
  switch (type) {
    case format::TYPE_TEXT: return "text";
    case format::TYPE_TEXT_ALT:
    case format::TYPE_TEXT2: return "text2";
    case format::TYPE_NUMBER: return "number";
    case format::TYPE_MONEY: return "money";
    case format::TYPE_DATE: return "date";
    case format::TYPE_TIME: return "time";
    default: return "other";
  }
}

}  // namespace qad::host
