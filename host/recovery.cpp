#include "recovery.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "qad_writer.h"

namespace qad::host {
namespace {

namespace f = qad::format;

// The longest block a header can describe.
constexpr uint32_t kMaxBlock = 0x7FFF;

struct OpenedLayout {
  BlockFilePtr file;
  std::unique_ptr<ByteWindow> in;
  FileLayout layout;
};

OpenedLayout read_file_layout(const std::string& path, std::optional<uint32_t> fields) {
  OpenedLayout opened;
  try {
    opened.file = open_file(path);
    opened.in = std::make_unique<ByteWindow>(opened.file.get());
  } catch (const std::system_error& error) {
    throw RecoveryError(RecoveryError::Reason::CannotRead, path,
                        "cannot open: " + error.code().message());
  } catch (const std::runtime_error& error) {
    throw RecoveryError(RecoveryError::Reason::CannotRead, path, error.what());
  }
  LayoutOptions options;
  options.list_blocks = true;
  options.fields = fields;
  opened.layout = read_layout(*opened.in, options);
  return opened;
}

// The block at pos, its used part only, its length made to match, so that
// blocks copied one after another make a chain.
void append_block(std::vector<uint8_t>& head, ByteWindow& in, uint32_t pos) {
  f::HeaderBytes header;
  if (!in.read(pos, header.data(), header.size())) return;
  const uint32_t used =
      std::clamp<uint32_t>(f::parse_header(pos, header).used, f::kHeaderSize, kMaxBlock);
  const uint8_t* bytes = in.span(pos, used);
  if (!bytes) return;
  const size_t at = head.size();
  head.insert(head.end(), bytes, bytes + used);
  head[at + f::kHeaderLength] = static_cast<uint8_t>(used);
  head[at + f::kHeaderLength + 1] = static_cast<uint8_t>(used >> 8);
}

// A database of `fields` text fields named field_1, field_2, ..., with the
// settings of a new database, as the writer makes it: the blocks that the
// file has lost are taken from it.
std::vector<uint8_t> made_structure(uint32_t fields, bool v4) {
  writer::Database db;
  db.version = v4 ? f::kVersion4 : f::kVersion3;
  for (uint32_t i = 1; i <= fields; ++i)
    db.fields.push_back(writer::Field::text("field_" + std::to_string(i)));
  db.records.push_back(std::vector<std::string>(fields));
  return writer::write(db).bytes;
}

class HeadBuilder {
 public:
  // With own_blocks false, every block is made.
  HeadBuilder(ByteWindow& source, const FileLayout& layout, bool own_blocks)
      : source_(source), layout_(layout), own_blocks_(own_blocks), head_(f::kChainStart, 0) {}

  // The source's own block of a kind, from the chain or beside it; else
  // the made one.
  void add(std::optional<uint32_t> chain, std::optional<uint32_t> found, uint8_t made_kind) {
    if (own_blocks_ && (chain || found)) {
      append_block(head_, source_, chain ? *chain : *found);
      if (!chain) took_found_ = true;
      return;
    }
    made_ = true;
    if (!made_bytes_) made_bytes_ = made_structure(*layout_.fields, layout_.v4);
    append_made(made_kind);
  }

  void add_record(ByteWindow& file, uint32_t pos) { append_block(head_, file, pos); }

  std::vector<uint8_t> finish() {
    head_.insert(head_.end(), f::kHeaderSize, 0);  // a length of 0 ends the chain
    return std::move(head_);
  }

  bool made() const { return made_; }
  bool took_found() const { return took_found_; }

 private:
  void append_made(uint8_t kind) {
    const std::vector<uint8_t>& bytes = *made_bytes_;
    for (uint32_t pos = f::kChainStart; pos + f::kHeaderSize <= bytes.size();) {
      f::HeaderBytes header;
      std::copy_n(bytes.begin() + pos, header.size(), header.begin());
      const f::BlockHeader h = f::parse_header(pos, header);
      if (h.length <= 0) return;
      if (h.kind == kind) {
        head_.insert(head_.end(), bytes.begin() + pos, bytes.begin() + pos + h.length);
        return;
      }
      pos += static_cast<uint32_t>(h.length);
    }
  }

  ByteWindow& source_;
  const FileLayout& layout_;
  bool own_blocks_;
  std::vector<uint8_t> head_;
  std::optional<std::vector<uint8_t>> made_bytes_;
  bool made_ = false;
  bool took_found_ = false;
};

void build_head(ByteWindow& source, const FileLayout& layout, RecoveryPlan& plan,
                ByteWindow& file) {
  HeadBuilder head(source, layout, layout.fields_from != FieldsFrom::Records);
  const Structure& chain = layout.chain;
  const Structure& found = layout.found;
  head.add(chain.version, found.version, f::kKindVersion);
  if (layout.v4)
    head.add(chain.names_v4, found.names_v4, f::kKindNamesV4);
  else
    head.add(chain.names_v3, found.names_v3, f::kKindNamesV3);
  head.add(chain.descriptors, found.descriptors, f::kKindDescriptors);
  head.add(chain.settings, found.settings, f::kKindSettings);
  head.add_record(file, plan.records.front());
  plan.head = head.finish();
  if (head.made())
    plan.structure_from +=
        ", and what it lacks made up: fields named field_1, field_2, ... "
        "read as text, the settings of a new database";
  else if (head.took_found())
    plan.structure_from += ", blocks the chain does not reach among them";
}

void list_records(const FileLayout& layout, RecoveryPlan& plan) {
  for (const LayoutBlock& block : layout.blocks) {
    const f::BlockHeader& h = block.header;
    const bool chain_record =
        block.in_chain && h.kind == f::kKindRecord && block.fault == f::RecordFault::None;
    if (!chain_record && block.in_chain) continue;
    plan.records.push_back(h.pos);
    ++(block.in_chain ? plan.from_chain : plan.from_scan);
    if (h.length < static_cast<int32_t>(h.used) && h.used <= kMaxBlock)
      plan.lost_lengths.emplace_back(h.pos, h.used);
  }
}

// What the chain start on holds that no block read accounts for.
void list_unreadable(const FileLayout& layout, RecoveryPlan& plan) {
  uint64_t covered_to = f::kChainStart;
  for (const LayoutBlock& block : layout.blocks) {
    const bool read = !block.in_chain || block.header.kind != f::kKindRecord ||
                      block.fault == f::RecordFault::None;
    if (!read) continue;
    if (block.header.pos > covered_to)
      plan.unreadable.emplace_back(static_cast<uint32_t>(covered_to), block.header.pos);
    covered_to = std::max(covered_to, block.header.used_end());
  }
  const uint64_t end_mark =
      layout.stop.reason == f::ChainEnd::EndMark ? uint64_t{layout.stop.pos} + f::kHeaderSize : 0;
  if (layout.file_size > std::max(covered_to, end_mark))
    plan.unreadable.emplace_back(static_cast<uint32_t>(covered_to), layout.file_size);
}

// The one-line message of an error: the file, then why; a copy that cannot
// lend its structure says what it was wanted for.
std::string recovery_message(RecoveryError::Reason reason, const std::string& file,
                             const std::string& detail) {
  if (reason == RecoveryError::Reason::LikeNotWhole)
    return file + ": not a whole database, so not one to read the damaged file by: " + detail;
  return file + ": " + detail;
}

}  // namespace

RecoveryError::RecoveryError(Reason reason, std::string file, std::string detail)
    : std::runtime_error(recovery_message(reason, file, detail)),
      reason_(reason),
      file_(std::move(file)),
      detail_(std::move(detail)) {}

RecoveryPlan plan_recovery(const std::string& path, const std::string& like) {
  RecoveryPlan plan;
  std::optional<OpenedLayout> healthy;
  if (!like.empty()) {
    healthy = read_file_layout(like, std::nullopt);
    if (!healthy->layout.whole() || !healthy->layout.fields)
      throw RecoveryError(RecoveryError::Reason::LikeNotWhole, like,
                          healthy->layout.damage.empty() ? std::string("no field descriptor block")
                                                         : healthy->layout.damage.front().what);
  }
  OpenedLayout own = read_file_layout(path, healthy ? healthy->layout.fields : std::nullopt);
  plan.layout = std::move(own.layout);
  // Fields counted from the records are made whole, as version 4.
  if (healthy)
    plan.layout.v4 = healthy->layout.v4;
  else if (plan.layout.fields_from == FieldsFrom::Records)
    plan.layout.v4 = true;
  else if (!plan.layout.chain.version && plan.layout.found.version)
    plan.layout.v4 = own.in->byte_at(*plan.layout.found.version + f::kVersionByte) == f::kVersion4;
  list_records(plan.layout, plan);
  list_unreadable(plan.layout, plan);
  if (plan.records.empty() || !plan.layout.fields)
    throw RecoveryError(RecoveryError::Reason::NothingFound, path,
                        "no record block can be found; nothing recovered");
  if (healthy) {
    plan.structure_from = "the fields, names and settings of " + like;
    build_head(*healthy->in, healthy->layout, plan, *own.in);
  } else {
    plan.structure_from =
        plan.layout.fields_from == FieldsFrom::Records
            ? "the record blocks themselves (" + std::to_string(*plan.layout.fields) + " fields)"
            : "the file's own blocks";
    build_head(*own.in, plan.layout, plan, *own.in);
  }
  return plan;
}

BlockFilePtr recovery_view(const RecoveryPlan& plan, BlockFile* file) {
  return prefixed(plan.head, file);
}

std::vector<BytePatch> recovery_patches(const RecoveryPlan& plan) {
  const auto shift = static_cast<uint32_t>(plan.head.size());
  std::vector<BytePatch> patches;
  for (const auto& [pos, used] : plan.lost_lengths) {
    const uint32_t at = shift + pos + f::kHeaderLength;
    patches.push_back({at, static_cast<uint8_t>(used)});
    patches.push_back({at + 1, static_cast<uint8_t>(used >> 8)});
  }
  return patches;
}

std::vector<uint32_t> records_in_view(const RecoveryPlan& plan) {
  const auto shift = static_cast<uint32_t>(plan.head.size());
  std::vector<uint32_t> positions;
  positions.reserve(plan.records.size());
  for (const uint32_t pos : plan.records) positions.push_back(shift + pos);
  return positions;
}

}  // namespace qad::host
