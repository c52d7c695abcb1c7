#include "recovery.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "made_structure.h"

namespace qad::host {
namespace {

// The longest block a header can describe.
constexpr uint32_t kMaxBlock = format::kMaxBlockLength;

// The head is copied and the view fitted from reads after the layout's walk:
// one of them refused leaves the plan without bytes it needs, and the file
// is one that cannot be read.
void stop_on_failed_read_of(const std::string& path, const ByteWindow& in) {
  if (in.failed_at())
    throw RecoveryError(RecoveryError::Reason::CannotRead, path,
                        in.failure_text() + kUnreadableAdvice);
}

struct OpenedLayout {
  BlockFilePtr file;
  std::unique_ptr<ByteWindow> in;
  FileLayout layout;
};

// A block the layout hands over, with the window it reads the file through.
using BlockVisit = std::function<void(ByteWindow&, const FileLayout&, const LayoutBlock&)>;

OpenedLayout read_file_layout(const std::string& path, std::optional<uint32_t> fields,
                              const BlockVisit& on_block = {}) {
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
  options.fields = fields;
  if (on_block)
    options.on_block = [&](const FileLayout& layout, const LayoutBlock& block) {
      on_block(*opened.in, layout, block);
    };
  try {
    opened.layout = read_layout(*opened.in, options);
  } catch (const LayoutReadError& error) {
    throw RecoveryError(RecoveryError::Reason::CannotRead, path, error.what());
  }
  return opened;
}

// The block at pos, its used part only, its length made to match, so that
// blocks copied one after another make a chain.
void append_block(std::vector<uint8_t>& head, ByteWindow& in, uint32_t pos) {
  format::HeaderBytes header;
  if (!in.read(pos, header.data(), header.size())) return;
  // A block the end of the file cuts is copied as far as it goes.
  const uint32_t used =
      std::clamp<uint32_t>(format::parse_header(pos, header).used, format::kHeaderSize,
                           std::min<uint64_t>(kMaxBlock, in.size() - pos));
  const uint8_t* bytes = in.span(pos, used);
  if (!bytes) return;
  const size_t at = head.size();
  head.insert(head.end(), bytes, bytes + used);
  head[at + format::kHeaderLength] = static_cast<uint8_t>(used);
  head[at + format::kHeaderLength + 1] = static_cast<uint8_t>(used >> 8);
}

// The descriptor block at pos, all its used bytes: descriptors too many for
// one block's length are bridged as a new file's are.
void append_descriptors(std::vector<uint8_t>& head, ByteWindow& in, uint32_t pos, bool v4) {
  format::HeaderBytes header;
  if (!in.read(pos, header.data(), header.size())) return;
  const uint32_t used =
      std::max<uint32_t>(format::parse_header(pos, header).used, format::kHeaderSize);
  const uint8_t* bytes = in.span(pos, used);
  if (!bytes) return;
  const size_t at = head.size();
  head.insert(head.end(), bytes, bytes + used);
  format::bridge_descriptors(head.data() + at, used, format::descriptor_size(v4));
}

// The version-3 names block at pos and the blocks its names run on into,
// each whole: a block that the names run on from ends at a marker that its
// used length does not cover.
void append_names_v3(std::vector<uint8_t>& head, ByteWindow& in, uint32_t pos) {
  for (;;) {
    format::HeaderBytes header;
    if (!in.read(pos, header.data(), header.size())) return;
    const format::BlockHeader h = format::parse_header(pos, header);
    const uint32_t size = std::clamp<uint32_t>(
        std::max<uint32_t>(h.used, h.length > 0 ? static_cast<uint32_t>(h.length) : 0),
        format::kHeaderSize, std::min<uint64_t>(kMaxBlock, in.size() - pos));
    const uint8_t* bytes = in.span(pos, size);
    if (!bytes) return;
    const size_t at = head.size();
    head.insert(head.end(), bytes, bytes + size);
    head[at + format::kHeaderLength] = static_cast<uint8_t>(size);
    head[at + format::kHeaderLength + 1] = static_cast<uint8_t>(size >> 8);
    const std::optional<uint32_t> next = format::next_header_pos(h);
    if (!next || !in.read(*next, header.data(), header.size())) return;
    const format::BlockHeader follow = format::parse_header(*next, header);
    if (follow.kind != format::kKindNamesV3 || follow.block_class < format::kNamesV3MinClass)
      return;
    pos = *next;
  }
}

// The layout the head is made in: the one the layout read from the blocks
// left. Fields counted from the records alone are made whole, as version 4
// (or 3, which describes a few more fields).
bool layout_is_v4(const FileLayout& layout) {
  if (layout.fields_from == FieldsFrom::Records) return *layout.fields <= format::max_fields(true);
  return layout.version_from == VersionFrom::Unknown || layout.v4;
}

// The descriptor block holds as many descriptors of the head's layout as
// the records have fields.
bool descriptors_fit(const Structure& s, const FileLayout& layout) {
  return layout.fields && format::descriptor_count(s.descriptors_used, layout.v4) == *layout.fields;
}

std::string made_part(uint8_t kind, const FileLayout& layout) {
  switch (kind) {
    case format::kKindVersion: {
      const std::string version = layout.v4 ? "version 4" : "version 3";
      if (layout.fields_from == FieldsFrom::Records || layout.version_from == VersionFrom::Unknown)
        return version;
      return version + " (as " + version_from_text(layout.version_from) + " tells)";
    }
    case format::kKindNamesV3:
    case format::kKindNamesV4: return "fields named field_1, field_2, ...";
    case format::kKindDescriptors: return "every field read as text";
    default: return "the settings of a new database";
  }
}

class HeadBuilder {
 public:
  // With own_blocks false, every block is made.
  HeadBuilder(ByteWindow& source, const FileLayout& layout, bool own_blocks)
      : source_(source), layout_(layout), own_blocks_(own_blocks), head_(format::kChainStart, 0) {}

  // The source's own block of a kind, from the chain or beside it; else
  // the made one.
  void add(std::optional<uint32_t> chain, std::optional<uint32_t> found, uint8_t made_kind) {
    if (own_blocks_ && (chain || found)) {
      const uint32_t pos = chain ? *chain : *found;
      if (made_kind == format::kKindNamesV3)
        append_names_v3(head_, source_, pos);
      else if (made_kind == format::kKindDescriptors)
        append_descriptors(head_, source_, pos, layout_.v4);
      else
        append_block(head_, source_, pos);
      if (!chain) took_found_ = true;
      return;
    }
    made_.push_back(made_kind);
    const std::vector<uint8_t> made = made_blocks(made_kind, *layout_.fields, layout_.v4);
    head_.insert(head_.end(), made.begin(), made.end());
  }

  void add_record(ByteWindow& file, uint32_t pos) { append_block(head_, file, pos); }

  std::vector<uint8_t> finish() {
    head_.insert(head_.end(), format::kHeaderSize, 0);  // a length of 0 ends the chain
    return std::move(head_);
  }

  // What the blocks made up give, for a person: "fields named field_1, ...".
  std::string made_text() const {
    std::string text;
    for (const uint8_t kind : made_) {
      if (!text.empty()) text += ", ";
      text += made_part(kind, layout_);
    }
    return text;
  }
  bool took_found() const { return took_found_; }

 private:
  ByteWindow& source_;
  const FileLayout& layout_;
  bool own_blocks_;
  std::vector<uint8_t> head_;
  std::vector<uint8_t> made_;  // kinds of the blocks made up, in chain order
  bool took_found_ = false;
};

void build_head(ByteWindow& source, const FileLayout& layout, RecoveryPlan& plan,
                ByteWindow& file) {
  HeadBuilder head(source, layout, layout.fields_from != FieldsFrom::Records);
  const Structure& chain = layout.chain;
  const Structure& found = layout.found;
  head.add(chain.version, found.version, format::kKindVersion);
  if (layout.v4)
    head.add(chain.names_v4, found.names_v4, format::kKindNamesV4);
  else
    head.add(chain.names_v3, found.names_v3, format::kKindNamesV3);
  const auto fitting = [&layout](const Structure& s) {
    return descriptors_fit(s, layout) ? s.descriptors : std::nullopt;
  };
  head.add(fitting(chain), fitting(found), format::kKindDescriptors);
  head.add(chain.settings, found.settings, format::kKindSettings);
  uint32_t first = 0;
  BlockPositions::Cursor(plan.records).next(first);
  head.add_record(file, first);
  plan.head = head.finish();
  const std::string made = head.made_text();
  if (!made.empty())
    plan.structure_from += ", and what it lacks made up: " + made;
  else if (head.took_found())
    plan.structure_from += ", blocks the chain does not reach among them";
}

// A record that would read past its own bytes (the end of the file cuts its
// offset table) is no row, as export leaves it out.
bool is_not_written(const FileLayout& layout, uint32_t pos) {
  return layout.not_written.contains(pos);
}

// The file bytes the filter may read of a listed record block: from its
// header to the end of its block or of its used bytes, whichever is further.
uint64_t span_end(const format::BlockHeader& h, uint64_t file_size) {
  const uint64_t length = h.length > 0 ? static_cast<uint64_t>(h.length) : 0;
  const uint64_t size = std::max<uint64_t>({length, h.used, format::kHeaderSize});
  return std::min(file_size, uint64_t{h.pos} + size);
}

// The header of a block the layout listed, read again.
format::BlockHeader header_at(ByteWindow& in, uint32_t pos) {
  format::HeaderBytes header{};
  in.read(pos, header.data(), header.size());
  return format::parse_header(pos, header);
}

// Takes the layout's blocks as it hands them over, in file order: the chain
// records that fit their block, the one the end of the file cuts (whose
// fields within the file are read as they are) and the records found beside
// the chain; and what the chain start on holds that no block read accounts
// for.
class RecordLister {
 public:
  explicit RecordLister(RecoveryPlan& plan) : plan_(plan) {}

  void take(ByteWindow& in, const FileLayout& layout, const LayoutBlock& block) {
    if (layout.fields) {
      cut_found_by(in, block, *layout.fields);
      take_record(in, layout, block);
    }
    note_covered(block);
  }

  // Once every block is taken.
  void finish(const FileLayout& layout) {
    const uint64_t end_mark = layout.stop.reason == format::ChainEnd::EndMark
                                  ? uint64_t{layout.stop.pos} + format::kHeaderSize
                                  : 0;
    if (layout.file_size > std::max(covered_to_, end_mark))
      plan_.unreadable.emplace_back(static_cast<uint32_t>(covered_to_), layout.file_size);
  }

 private:
  // A record cut short as the export of the file would cut it: by the end
  // of the file, or (found by the layout) by damage inside it.
  static std::optional<CutRecord> chain_cut(ByteWindow& in, const FileLayout& layout,
                                            const LayoutBlock& block) {
    const format::BlockHeader& h = block.header;
    if (block.fault == format::RecordFault::CutShort && !is_not_written(layout, h.pos))
      return cut_record_at(in, h.pos, *layout.fields);
    if (block.fault != format::RecordFault::None) return std::nullopt;
    const auto inside =
        std::lower_bound(layout.cut_inside.begin(), layout.cut_inside.end(), h.pos,
                         [](const CutInside& cut, uint32_t pos) { return cut.record < pos; });
    if (inside == layout.cut_inside.end() || inside->record != h.pos) return std::nullopt;
    return cut_record_inside(in, h.pos, *layout.fields, inside->intact_end,
                             inside->by_zeros ? CutBy::Zeros : CutBy::Block);
  }

  // A record found beside the chain is cut by the next one found when that
  // one starts inside its used bytes, as a chain record is (see
  // FileLayout::cut_inside). The chain's own blocks do not cut it: a chain
  // that lost its way lands anywhere.
  void cut_found_by(ByteWindow& in, const LayoutBlock& next, uint32_t fields) {
    if (!last_found_ || next.in_chain) return;
    if (next.header.pos >= last_found_->used_end()) {
      last_found_.reset();
      return;
    }
    if (const std::optional<CutRecord> cut =
            cut_record_inside(in, last_found_->pos, fields, next.header.pos, CutBy::Block))
      add_cut(in, *cut, plan_.records.size() - 1);
    last_found_.reset();
  }

  void add_cut(ByteWindow& in, const CutRecord& cut, size_t index) {
    plan_.cut.emplace_back(cut, index);
    const std::vector<BytePatch> patches = cut_record_patches(in, cut);
    plan_.cut_patches.insert(plan_.cut_patches.end(), patches.begin(), patches.end());
  }

  void take_record(ByteWindow& in, const FileLayout& layout, const LayoutBlock& block) {
    // What the layout lists beside the chain are record blocks, some whose
    // kind byte was hit.
    const format::BlockHeader& h = block.header;
    std::optional<CutRecord> cut;
    if (block.in_chain) {
      if (h.kind != format::kKindRecord) return;
      cut = chain_cut(in, layout, block);
      if (block.fault != format::RecordFault::None && !cut) return;
    }
    if (cut) add_cut(in, *cut, plan_.records.size());
    if (block.in_chain)
      last_found_.reset();
    else
      last_found_ = h;
    plan_.records.push_back(h.pos);
    ++(block.in_chain ? plan_.from_chain : plan_.from_scan);
    if (h.length < static_cast<int32_t>(h.used) && h.used <= kMaxBlock)
      plan_.lost_lengths.emplace_back(h.pos, h.used);
  }

  void note_covered(const LayoutBlock& block) {
    const bool read = !block.in_chain || block.header.kind != format::kKindRecord ||
                      block.fault == format::RecordFault::None ||
                      block.fault == format::RecordFault::CutShort;
    if (!read) return;
    if (block.header.pos > covered_to_)
      plan_.unreadable.emplace_back(static_cast<uint32_t>(covered_to_), block.header.pos);
    covered_to_ = std::max(covered_to_, block.header.used_end());
  }

  RecoveryPlan& plan_;
  std::optional<format::BlockHeader>
      last_found_;  // the last record taken, when found beside the chain
  uint64_t covered_to_ = format::kChainStart;
};

// A structure block the chain lacks is damage, whatever else the layout
// says: the records are read by blocks found beside the chain or made up.
void note_lost_structure(FileLayout& layout) {
  const Structure& chain = layout.chain;
  const std::pair<bool, const char*> blocks[] = {
      {chain.version.has_value(), "version"},
      {(layout.v4 ? chain.names_v4 : chain.names_v3).has_value(), "field names"},
      {chain.descriptors.has_value(), "field descriptor"},
      {chain.settings.has_value(), "settings"},
  };
  for (const auto& [in_chain, block] : blocks) {
    if (in_chain) continue;
    const std::string what = std::string("no ") + block + " block in the chain (offset " +
                             std::to_string(format::kChainStart) + ")";
    const bool known = std::any_of(layout.damage.begin(), layout.damage.end(),
                                   [&what](const Damage& d) { return d.what == what; });
    if (!known)
      layout.damage.push_back({DamageKind::StructureMissing, format::kChainStart, 1, what});
  }
}

// The copy to read by finds no record in the damaged file: when the file's
// record blocks read by a structure of their own, say how the two differ.
void refuse_other_structure(const std::string& path, const std::string& like,
                            const FileLayout& healthy) {
  const OpenedLayout alone = read_file_layout(path, std::nullopt);
  const FileLayout& own = alone.layout;
  if (own.fields == healthy.fields || !own.fields) return;
  std::string detail = "its record blocks hold " + std::to_string(*own.fields) + " fields, " +
                       like + " has " + std::to_string(*healthy.fields);
  const std::optional<uint32_t> version = own.chain.version ? own.chain.version : own.found.version;
  if (version) {
    const int own_version = alone.in->byte_at(*version + format::kVersionByte) == format::kVersion4
                                ? format::kVersion4
                                : format::kVersion3;
    stop_on_failed_read_of(path, *alone.in);
    const int like_version = healthy.v4 ? format::kVersion4 : format::kVersion3;
    if (own_version != like_version)
      detail += ", and it is version " + std::to_string(own_version) + " where " + like +
                " is version " + std::to_string(like_version);
  }
  throw RecoveryError(RecoveryError::Reason::NothingFound, path,
                      detail + ": not the same structure, so --like cannot read it");
}

// The one-line message of an error: the file, then why; a copy that cannot
// lend its structure says what it was wanted for.
std::string recovery_message(RecoveryError::Reason reason, const std::string& file,
                             const std::string& detail) {
  if (reason == RecoveryError::Reason::LikeNotWhole)
    return file + ": not a whole database, so not one to read the damaged file by: " + detail;
  return file + ": " + detail;
}

// The last position the view can show, plus one: positions are 32-bit.
constexpr uint64_t kViewEnd = UINT32_MAX;

// Where a file position is in the view: after the head, and earlier by the
// gap when it lies past it.
uint64_t view_pos(const RecoveryPlan& plan, uint64_t pos) { return view_shift(plan)(pos); }

// The longest stretch of the file that no listed record block uses: the
// bytes before the first one too, as the head holds what the filter needs
// of them.
std::pair<uint64_t, uint64_t> longest_free_stretch(const RecoveryPlan& plan, ByteWindow& in) {
  std::pair<uint64_t, uint64_t> best{0, 0};  // from, size
  uint64_t free_from = 0;
  const auto consider = [&](uint64_t to) {
    if (to > free_from && to - free_from > best.second) best = {free_from, to - free_from};
  };
  BlockPositions::Cursor records(plan.records);
  for (uint32_t pos = 0; records.next(pos);) {
    consider(pos);
    free_from = std::max(free_from, span_end(header_at(in, pos), plan.layout.file_size));
  }
  consider(plan.layout.file_size);
  return best;
}

// Record blocks past the view's end are not read: they leave the plan and
// are named in its damage, so that they are never missing unsaid.
// The chain's record blocks that may lie past the view's end.
BlockPositions chain_records_near_view_end(const RecoveryPlan& plan, ByteWindow& in) {
  BlockPositions near;
  format::walk_chain(in, [&](const format::BlockHeader& h) {
    if (h.kind == format::kKindRecord && view_pos(plan, h.pos) + format::kMaxUsedLength > kViewEnd)
      near.push_back(h.pos);
    return true;
  });
  return near;
}

void leave_out_past_view(RecoveryPlan& plan, ByteWindow& in) {
  const BlockPositions chain_records = chain_records_near_view_end(plan, in);
  BlockPositions kept;
  std::vector<std::pair<CutRecord, size_t>> cut_kept;
  auto cut = plan.cut.begin();
  size_t index = 0;
  BlockPositions::Cursor records(plan.records);
  for (uint32_t pos = 0; records.next(pos); ++index) {
    const bool is_cut = cut != plan.cut.end() && cut->second == index;
    if (view_pos(plan, span_end(header_at(in, pos), plan.layout.file_size)) <= kViewEnd) {
      if (is_cut) cut_kept.emplace_back(cut->first, kept.size());
      kept.push_back(pos);
    } else {
      plan.past_view.push_back(pos);
      --(chain_records.contains(pos) ? plan.from_chain : plan.from_scan);
      // The patches of a cut record lie in its offset table.
      if (is_cut) {
        const uint64_t table_end = uint64_t{pos} + format::min_record_used(cut->first.fields);
        std::erase_if(plan.cut_patches, [pos, table_end](const BytePatch& p) {
          return p.pos >= pos && p.pos < table_end;
        });
      }
    }
    if (is_cut) ++cut;
  }
  if (plan.past_view.empty()) return;
  plan.records = std::move(kept);
  plan.cut = std::move(cut_kept);
  // past_view is in file order, as the records are.
  std::erase_if(plan.lost_lengths, [&plan](const auto& lost) {
    return std::binary_search(plan.past_view.begin(), plan.past_view.end(), lost.first);
  });
  plan.layout.damage.push_back(
      {DamageKind::ChainWraps, plan.past_view.front(), plan.past_view.size(),
       std::to_string(plan.past_view.size()) +
           " record blocks too near 4 GiB to be read after the structure recovered, not "
           "recovered, the first at offset " +
           std::to_string(plan.past_view.front())});
}

// Makes head and file fit the view's 32-bit positions: a stretch free of
// records is left out where one is long enough, and the records that still
// do not fit are left out and named.
void fit_view(RecoveryPlan& plan, ByteWindow& in) {
  const uint64_t shown = plan.head.size() + plan.layout.file_size;
  if (shown <= kViewEnd) return;
  const auto [from, size] = longest_free_stretch(plan, in);
  plan.gap_from = static_cast<uint32_t>(from);
  plan.gap_size = static_cast<uint32_t>(std::min(size, shown - kViewEnd));
  leave_out_past_view(plan, in);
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
  RecordLister lister(plan);
  OpenedLayout own =
      read_file_layout(path, healthy ? healthy->layout.fields : std::nullopt,
                       [&lister](ByteWindow& in, const FileLayout& layout,
                                 const LayoutBlock& block) { lister.take(in, layout, block); });
  plan.layout = std::move(own.layout);
  lister.finish(plan.layout);
  if (healthy)
    plan.layout.v4 = healthy->layout.v4;
  else
    plan.layout.v4 = layout_is_v4(plan.layout);
  if (healthy && plan.records.empty()) refuse_other_structure(path, like, healthy->layout);
  if (plan.records.empty() || !plan.layout.fields)
    throw RecoveryError(RecoveryError::Reason::NothingFound, path,
                        "no record block can be found; nothing recovered");
  const uint32_t most = format::max_fields(plan.layout.v4);
  if (*plan.layout.fields > most)
    throw RecoveryError(RecoveryError::Reason::NothingFound, path,
                        "the record blocks hold " + std::to_string(*plan.layout.fields) +
                            " fields, more than a database can describe (" + std::to_string(most) +
                            "); nothing recovered");
  note_lost_structure(plan.layout);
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
  fit_view(plan, *own.in);
  if (healthy) stop_on_failed_read_of(like, *healthy->in);
  stop_on_failed_read_of(path, *own.in);
  plan.records.shrink_to_fit();
  if (plan.records.empty())
    throw RecoveryError(RecoveryError::Reason::NothingFound, path,
                        "every record block lies too near 4 GiB to be read; nothing recovered");
  return plan;
}

void check_recovered_columns(const RecoveryPlan& plan, size_t columns, const std::string& path) {
  const uint32_t fields = plan.layout.fields.value_or(0);
  if (columns == fields && fields > 0) return;
  throw RecoveryError(RecoveryError::Reason::NothingFound, path,
                      "the structure found reads " + std::to_string(columns) +
                          " fields of records that hold " + std::to_string(fields) +
                          "; nothing recovered");
}

BlockFilePtr recovery_view(const RecoveryPlan& plan, BlockFile* file) {
  if (plan.gap_size == 0) return prefixed(plan.head, file);
  return prefixed(plan.head, splice(file, plan.gap_from, plan.gap_from + plan.gap_size));
}

std::vector<BytePatch> recovery_patches(const RecoveryPlan& plan) {
  std::vector<BytePatch> patches;
  // A patch of a record left out past the view's end has no place in it.
  const auto add = [&](uint64_t pos, uint8_t value) {
    const uint64_t at = view_pos(plan, pos);
    if (at < kViewEnd) patches.push_back({static_cast<uint32_t>(at), value});
  };
  for (const auto& [pos, used] : plan.lost_lengths) {
    add(uint64_t{pos} + format::kHeaderLength, static_cast<uint8_t>(used));
    add(uint64_t{pos} + format::kHeaderLength + 1, static_cast<uint8_t>(used >> 8));
  }
  for (const BytePatch& patch : plan.cut_patches) add(patch.pos, patch.value);
  return patches;
}

namespace {

// The fields of the record at pos that lie wholly before intact_end, its
// offset table entries too.
uint32_t fields_before(ByteWindow& in, uint32_t pos, uint32_t fields, uint64_t intact_end) {
  // Offsets as the filter holds them: 16 bits, signed; -1 past the end.
  const uint64_t record = uint64_t{pos} + format::kHeaderSize;
  auto entry = [&](uint64_t at) -> std::optional<int16_t> {
    if (at + 1 >= intact_end) return std::nullopt;
    const auto p = static_cast<uint32_t>(at);
    return static_cast<int16_t>(in.byte_at(p) | in.byte_at(p + 1) << 8);
  };
  uint32_t whole = 0;
  std::optional<int16_t> prev = entry(record + format::kRecDataStart);
  while (whole < fields) {
    const std::optional<int16_t> end = entry(record + format::kRecEndOffsets + 2 * whole);
    if (!prev || !end || *prev < 0 || *end < *prev || record + uint64_t(*end) > intact_end) break;
    prev = end;
    ++whole;
  }
  return whole;
}

}  // namespace

std::optional<CutRecord> cut_record_at(ByteWindow& in, uint32_t pos, uint32_t fields) {
  format::HeaderBytes header;
  if (!in.read(pos, header.data(), header.size())) return std::nullopt;
  const format::BlockHeader h = format::parse_header(pos, header);
  if (h.kind != format::kKindRecord || h.used_end() <= in.size()) return std::nullopt;
  return CutRecord{pos, fields_before(in, pos, fields, in.size()), fields, CutBy::EndOfFile,
                   in.size()};
}

std::optional<CutRecord> cut_record_inside(ByteWindow& in, uint32_t pos, uint32_t fields,
                                           uint32_t intact_end, CutBy by) {
  if (uint64_t{pos} + format::min_record_used(fields) > intact_end) return std::nullopt;
  return CutRecord{pos, fields_before(in, pos, fields, intact_end), fields, by, intact_end};
}

std::vector<CutRecord> find_cut_records(BlockFile* file, const ProbeResult& probe) {
  std::vector<CutRecord> cuts;
  if (probe.damage.empty() || probe.fields.empty()) return cuts;
  const auto fields = static_cast<uint32_t>(probe.fields.size());
  ByteWindow in(file);
  for (const CutInside& inside : probe.cut_inside)
    if (std::optional<CutRecord> cut =
            cut_record_inside(in, inside.record, fields, inside.intact_end,
                              inside.by_zeros ? CutBy::Zeros : CutBy::Block)) {
      cut->number = inside.number;
      cuts.push_back(*cut);
    }
  for (const Damage& damage : probe.damage) {
    if (probe.not_written.contains(damage.offset)) continue;
    if (std::optional<CutRecord> cut = cut_record_at(in, damage.offset, fields)) {
      cut->number = probe.records;
      cuts.push_back(*cut);
      break;
    }
  }
  file->seek(file, VW_SEEK_SET, 0);
  stop_on_failed_read(in);
  return cuts;
}

// The end offsets of the fields from first_empty on that lie in the file
// become 0: each such field then ends before it starts and is read empty,
// and so is every field whose offsets lie past the end (they read -257). A
// record cut inside the file has its whole table before the cut.
std::vector<BytePatch> cut_record_patches(ByteWindow& in, const CutRecord& cut, uint32_t shift) {
  std::vector<BytePatch> patches;
  const uint64_t table = uint64_t{cut.pos} + format::kHeaderSize + format::kRecEndOffsets;
  for (uint64_t k = cut.first_empty; k < cut.fields; ++k)
    for (uint64_t at = table + 2 * k; at < table + 2 * k + 2; ++at)
      if (at < in.size()) patches.push_back({static_cast<uint32_t>(at + shift), 0});
  return patches;
}

PositionShift view_shift(const RecoveryPlan& plan) {
  return {plan.head.size(), plan.gap_from, plan.gap_size};
}

BlockPositions records_in_view(const RecoveryPlan& plan) {
  BlockPositions positions;
  // Every record left in the plan lies wholly within the view.
  BlockPositions::Cursor records(plan.records);
  for (uint32_t pos = 0; records.next(pos);)
    positions.push_back(static_cast<uint32_t>(view_pos(plan, pos)));
  positions.shrink_to_fit();
  return positions;
}

}  // namespace qad::host
