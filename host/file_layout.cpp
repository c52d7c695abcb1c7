#include "file_layout.h"

#include <algorithm>
#include <map>

namespace qad::host {
namespace {

namespace f = qad::format;

// Kinds whose first block the filter reads the structure from.
bool is_structure_kind(uint8_t kind) {
  return kind == f::kKindVersion || kind == f::kKindDescriptors || kind == f::kKindSettings ||
         kind == f::kKindNamesV3 || kind == f::kKindNamesV4;
}

struct Gap {
  uint32_t from;
  uint32_t to;
};

struct Candidate {
  f::BlockHeader header;
  uint32_t fields;
  bool after_end;  // past where the chain ended: what lies there the chain never reaches
};

std::string at(uint32_t offset) { return "offset " + std::to_string(offset); }

class LayoutReader {
 public:
  LayoutReader(ByteWindow& in, const LayoutOptions& options) : in_(in), options_(options) {
    layout_.file_size = in.size();
  }

  FileLayout read() {
    layout_.stop = f::walk_chain(in_, [this](const f::BlockHeader& h) { return visit(h); });
    end_of_chain();
    if (!options_.head_only) scan_gaps();
    decide_fields();
    check_pending_records();
    keep_found_records();
    check_structure();
    finish_damage();
    if (options_.list_blocks)
      std::sort(
          layout_.blocks.begin(), layout_.blocks.end(),
          [](const LayoutBlock& a, const LayoutBlock& b) { return a.header.pos < b.header.pos; });
    return std::move(layout_);
  }

 private:
  int byte_at(uint32_t pos) { return in_.byte_at(pos); }

  bool visit(const f::BlockHeader& h) {
    if (options_.on_chain_block) options_.on_chain_block(h);
    if (h.used_end() > in_.size()) note(DamageKind::ChainPastEnd, h.pos);
    if (h.kind == f::kKindRecord) {
      visit_record(h);
      return !options_.head_only;
    }
    const bool in_use = note_structure(h, layout_.chain);
    if (!in_use) rescan_previous();
    if (!in_use && looks_like_record(h)) {
      // A record block whose kind byte was hit: the filter walks over it.
      ++layout_.found_records;
      note(DamageKind::RecordsPassedOver, h.pos);
      if (options_.list_blocks) layout_.blocks.push_back({h, false, f::RecordFault::None});
      add_gap(h.used_end(), h.end());
      return true;
    }
    // A block the filter reads nothing from may be bytes of another that the
    // chain landed in: its own header is scanned too.
    add_gap(in_use ? h.used_end() : h.pos, h.end());
    if (options_.list_blocks) layout_.blocks.push_back({h, true, f::RecordFault::None});
    return true;
  }

  // The record before a block that does not fit may have lost bytes (a
  // range deleted): the next header then lies inside what its used length
  // claims, and that part is scanned too.
  void rescan_previous() {
    if (covered_record_)
      add_gap(covered_record_->pos + uint64_t{f::kHeaderSize}, covered_record_->used_end());
    covered_record_.reset();
  }

  // A block of another kind whose header and offset table fit the
  // database's records.
  bool looks_like_record(const f::BlockHeader& h) {
    const std::optional<uint32_t> fields = chain_fields();
    return fields && h.used <= h.length && record_fault(h, *fields) == f::RecordFault::None;
  }

  // Keeps h as the first of its kind; true when it is the one the filter uses.
  bool note_structure(const f::BlockHeader& h, Structure& s) {
    auto keep = [&](std::optional<uint32_t>& slot, bool matches) {
      if (!matches || slot) return false;
      slot = h.pos;
      return true;
    };
    if (keep(s.version, h.kind == f::kKindVersion)) return true;
    if (keep(s.names_v4, h.kind == f::kKindNamesV4)) return true;
    if (keep(s.names_v3, f::is_names_v3(h, [this](uint32_t p) { return byte_at(p); }))) return true;
    if (keep(s.settings, h.key() == f::kSettingsKey)) {
      s.settings_used = h.used;
      return true;
    }
    if (keep(s.descriptors, f::is_descriptors(h))) {
      s.descriptors_used = h.used;
      return true;
    }
    return false;
  }

  std::optional<uint32_t> chain_fields() {
    if (options_.fields) return options_.fields;
    const Structure& s = layout_.chain;
    if (!s.version || !s.descriptors) return std::nullopt;
    return f::descriptor_count(s.descriptors_used, is_v4(*s.version));
  }

  // Asked for every record: the version byte is read once, since reading it
  // moves the window away from the records (two window reads a record).
  bool is_v4(uint32_t version_block) {
    if (v4_block_ != version_block) {
      v4_block_ = version_block;
      v4_ = in_.byte_at(version_block + f::kVersionByte) == f::kVersion4;
    }
    return v4_;
  }

  void visit_record(const f::BlockHeader& h) {
    ++layout_.chain_records;
    if (!layout_.first_record) layout_.first_record = h.pos;
    if (const std::optional<uint32_t> fields = chain_fields())
      check_chain_record(h, *fields);
    else
      pending_.push_back(h);
  }

  f::RecordFault record_fault(const f::BlockHeader& h, uint32_t fields) {
    if (h.used_end() > in_.size()) return f::RecordFault::CutShort;
    const uint64_t available = std::min<uint64_t>(h.used, in_.size() - std::min(in_.size(), h.pos));
    const size_t table = std::min<uint64_t>(available, f::min_record_used(fields));
    const uint8_t* bytes = in_.span(h.pos, table);
    return bytes ? f::check_record(h, bytes, table, fields) : f::RecordFault::TooShortForTable;
  }

  void check_chain_record(const f::BlockHeader& h, uint32_t fields) {
    const f::RecordFault fault = record_fault(h, fields);
    if (options_.list_blocks) layout_.blocks.push_back({h, true, fault});
    if (fault == f::RecordFault::None) {
      ++layout_.chain_plausible;
      add_gap(h.used_end(), h.end());
      covered_record_ = h;
      return;
    }
    rescan_previous();
    add_gap(h.pos, h.end());
    if (fault == f::RecordFault::TooShortForTable && h.used < f::min_record_used(fields)) {
      layout_.not_written.push_back(h.pos);
      note(DamageKind::RecordTooShort, h.pos);
      return;
    }
    note(DamageKind::RecordTableDoesNotFit, h.pos, f::record_fault_text(fault));
    tally_claim(h);
  }

  // What a record block whose table does not fit says its fields are.
  void tally_claim(const f::BlockHeader& h) {
    const uint8_t* bytes = in_.span(h.pos, f::kHeaderSize + f::kRecEndOffsets);
    if (!bytes) return;
    if (const std::optional<uint32_t> claimed = f::fields_claimed(bytes))
      if (record_fault(h, *claimed) == f::RecordFault::None) ++claims_[*claimed];
  }

  void add_gap(uint64_t from, uint64_t to) {
    to = std::min<uint64_t>(to, in_.size());
    if (from >= to) return;
    if (!gaps_.empty() && gaps_.back().to == from)
      gaps_.back().to = static_cast<uint32_t>(to);
    else
      gaps_.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to)});
  }

  void end_of_chain() {
    const f::ChainStop stop = layout_.stop;
    const bool ends_at_the_end = (stop.reason == f::ChainEnd::EndMark &&
                                  uint64_t{stop.pos} + f::kHeaderSize >= in_.size()) ||
                                 (stop.reason == f::ChainEnd::PastEnd && stop.pos == in_.size());
    if (!ends_at_the_end) rescan_previous();
    switch (stop.reason) {
      case f::ChainEnd::EndMark:
        // The block that ends the chain may be a record whose length was hit.
        add_gap(stop.pos, in_.size());
        break;
      case f::ChainEnd::PastEnd:
        // A chain that ends exactly at the end of the file, without an end
        // mark, is whole; a file too short to hold the first header is no
        // database at all.
        if (stop.pos != in_.size() && stop.pos != f::kChainStart)
          note(DamageKind::ChainPastEnd, stop.pos);
        add_gap(stop.pos, in_.size());
        break;
      case f::ChainEnd::Wraps: note(DamageKind::ChainWraps, stop.pos); break;
      case f::ChainEnd::Unreadable:
        note(DamageKind::ChainUnreadable, stop.pos);
        add_gap(stop.pos, in_.size());
        break;
      case f::ChainEnd::Stopped: break;
    }
  }

  // A header that may start a block: a positive length, a used length
  // within it and within the file.
  std::optional<f::BlockHeader> plausible_header(uint32_t pos) {
    f::HeaderBytes bytes;
    if (!in_.read(pos, bytes.data(), bytes.size())) return std::nullopt;
    const f::BlockHeader h = f::parse_header(pos, bytes);
    // A length of 0 or below is kept: it may be the one that ended the chain.
    if (h.used < f::kHeaderSize || (h.length > 0 && h.used > h.length) || h.used_end() > in_.size())
      return std::nullopt;
    return h;
  }

  // Of a plausible record block, the fields it holds; nothing otherwise.
  std::optional<uint32_t> plausible_record_fields(const f::BlockHeader& h) {
    const std::optional<uint32_t> known = chain_fields();
    if (known) return record_fault(h, *known) == f::RecordFault::None ? known : std::nullopt;
    const uint8_t* bytes = in_.span(h.pos, f::kHeaderSize + f::kRecEndOffsets);
    const std::optional<uint32_t> claimed = bytes ? f::fields_claimed(bytes) : std::nullopt;
    if (!claimed || record_fault(h, *claimed) != f::RecordFault::None) return std::nullopt;
    return claimed;
  }

  // Gaps that meet are scanned as one: a header may lie across two.
  void scan_gaps() {
    std::sort(gaps_.begin(), gaps_.end(),
              [](const Gap& a, const Gap& b) { return a.from < b.from; });
    std::vector<Gap> merged;
    for (const Gap& gap : gaps_) {
      if (!merged.empty() && gap.from <= merged.back().to)
        merged.back().to = std::max(merged.back().to, gap.to);
      else
        merged.push_back(gap);
    }
    for (const Gap& gap : merged) scan(gap);
  }

  // Every byte offset of the gap; a block found is read once.
  void scan(const Gap& gap) {
    for (uint64_t pos = gap.from; pos + f::kHeaderSize <= gap.to;) {
      const uint32_t p = static_cast<uint32_t>(pos);
      const int kind = byte_at(p + f::kHeaderKind);
      if (kind != f::kKindRecord && !(is_structure_kind(static_cast<uint8_t>(kind)))) {
        ++pos;
        continue;
      }
      const std::optional<f::BlockHeader> h = plausible_header(p);
      if (h && h->kind == f::kKindRecord) {
        if (const std::optional<uint32_t> fields = plausible_record_fields(*h)) {
          // Past its table only: a block that lost bytes (a range deleted)
          // claims the start of the next as its own.
          candidates_.push_back({*h, *fields, h->pos >= layout_.stop.pos});
          pos += f::min_record_used(*fields);
          continue;
        }
      } else if (h) {
        note_structure(*h, layout_.found);
      }
      ++pos;
    }
  }

  void decide_fields() {
    if (const std::optional<uint32_t> fields = chain_fields()) {
      layout_.fields = fields;
      layout_.fields_from = options_.fields ? FieldsFrom::Given : FieldsFrom::Descriptors;
      return;
    }
    std::map<uint32_t, uint64_t> claims = claims_;
    for (const Candidate& c : candidates_) ++claims[c.fields];
    for (const f::BlockHeader& h : pending_) {
      const uint8_t* bytes = in_.span(h.pos, f::kHeaderSize + f::kRecEndOffsets);
      const std::optional<uint32_t> claimed = bytes ? f::fields_claimed(bytes) : std::nullopt;
      if (claimed && record_fault(h, *claimed) == f::RecordFault::None) ++claims[*claimed];
    }
    const auto top = std::max_element(claims.begin(), claims.end(),
                                      [](auto& a, auto& b) { return a.second < b.second; });
    const std::optional<uint32_t> from_descriptors = found_descriptor_fields();
    if (from_descriptors && (top == claims.end() || claims.count(*from_descriptors))) {
      layout_.fields = from_descriptors;
      layout_.fields_from = FieldsFrom::Descriptors;
    } else if (top != claims.end() && top->second >= kLeastClaims) {
      layout_.fields = top->first;
      layout_.fields_from = FieldsFrom::Records;
    }
  }

  // A descriptor block that the chain does not reach, read with the version
  // block found (the chain's or one beside it).
  std::optional<uint32_t> found_descriptor_fields() {
    const Structure& found = layout_.found;
    if (!found.descriptors) return std::nullopt;
    const std::optional<uint32_t> version =
        layout_.chain.version ? layout_.chain.version : found.version;
    return f::descriptor_count(found.descriptors_used, version && is_v4(*version));
  }

  void check_pending_records() {
    for (const f::BlockHeader& h : pending_) {
      if (layout_.fields) {
        check_chain_record(h, *layout_.fields);
      } else if (options_.list_blocks) {
        layout_.blocks.push_back({h, true, f::RecordFault::DataStartOff});
      }
    }
  }

  void keep_found_records() {
    if (!layout_.fields) return;
    for (const Candidate& c : candidates_) {
      if (c.fields != *layout_.fields) continue;
      ++layout_.found_records;
      note(c.after_end ? DamageKind::ChainEndsEarly : DamageKind::RecordsPassedOver, c.header.pos);
      if (options_.list_blocks) layout_.blocks.push_back({c.header, false, f::RecordFault::None});
    }
  }

  void check_structure() {
    const Structure& s = layout_.chain;
    if (!s.version) return;  // not a database, or one with nothing left of its start
    layout_.v4 = is_v4(*s.version);
    if (!(layout_.v4 ? s.names_v4 : s.names_v3)) missing("field names", f::kChainStart);
    if (!s.descriptors) missing("field descriptor", f::kChainStart);
    if (!s.settings) {
      missing("settings", f::kChainStart);
    } else if (s.settings_used < f::kSettingsMinUsed) {
      note(DamageKind::StructureInconsistent, *s.settings,
           "the settings block is too short to hold the settings");
    }
    const auto top = std::max_element(claims_.begin(), claims_.end(),
                                      [](auto& a, auto& b) { return a.second < b.second; });
    if (s.descriptors && layout_.fields_from == FieldsFrom::Descriptors && top != claims_.end() &&
        top->second > layout_.chain_plausible)
      note(DamageKind::StructureInconsistent, *s.descriptors,
           "the descriptors give " + std::to_string(*layout_.fields) +
               " fields, most record blocks " + std::to_string(top->first));
  }

  void missing(const std::string& block, uint32_t offset) {
    note(DamageKind::StructureMissing, offset, "no " + block + " block in the chain");
  }

  void note(DamageKind kind, uint32_t offset, const std::string& detail = {}) {
    for (Damage& d : layout_.damage)
      if (d.kind == kind && (kind != DamageKind::StructureMissing || d.what == detail) &&
          kind != DamageKind::StructureInconsistent) {
        ++d.count;
        return;
      }
    layout_.damage.push_back({kind, offset, 1, detail});
  }

  void finish_damage() {
    for (Damage& d : layout_.damage) d.what = describe(d);
  }

  std::string describe(const Damage& d) const {
    const std::string n = std::to_string(d.count);
    switch (d.kind) {
      case DamageKind::ChainEndsEarly:
        return "the chain ends at " + at(layout_.stop.pos) + " while " + n +
               " plausible record blocks follow, the first at " + at(d.offset);
      case DamageKind::ChainPastEnd:
        return "truncated: the block chain runs past the end of the file (" +
               std::to_string(layout_.file_size) + " bytes) at " + at(d.offset) +
               ": the file is cut short";
      case DamageKind::ChainWraps:
        return "the block length at " + at(d.offset) + " would take the chain past 4 GiB";
      case DamageKind::ChainUnreadable:
        return "the block header at " + at(d.offset) + " cannot be read";
      case DamageKind::RecordsPassedOver:
        return n + " plausible record blocks that the chain passes over, the first at " +
               at(d.offset);
      case DamageKind::RecordTableDoesNotFit:
        return n + " record blocks whose offset table does not fit, the first at " + at(d.offset) +
               " (" + d.what + ")";
      case DamageKind::RecordTooShort:
        return n + " record blocks too short to hold their own offset table, not written, " +
               "the first at " + at(d.offset);
      case DamageKind::StructureMissing:
      case DamageKind::StructureInconsistent: return d.what + " (" + at(d.offset) + ")";
    }
    return d.what;
  }

  // Without descriptors, a field count claimed by fewer record blocks is
  // taken for chance.
  static constexpr uint64_t kLeastClaims = 2;

  ByteWindow& in_;
  std::optional<uint32_t> v4_block_;  // the version block is_v4 last read, and what it said
  bool v4_ = false;
  const LayoutOptions& options_;
  FileLayout layout_;
  std::vector<Gap> gaps_;
  std::vector<f::BlockHeader> pending_;           // chain records met before the fields were known
  std::optional<f::BlockHeader> covered_record_;  // the last chain block, when a plausible record
  std::vector<Candidate> candidates_;
  std::map<uint32_t, uint64_t> claims_;  // fields claimed by chain records that do not fit
};

}  // namespace

const char* damage_name(DamageKind kind) {
  switch (kind) {
    case DamageKind::ChainEndsEarly: return "chain ends early";
    case DamageKind::ChainPastEnd: return "chain runs past the end";
    case DamageKind::ChainWraps: return "chain wraps";
    case DamageKind::ChainUnreadable: return "header unreadable";
    case DamageKind::RecordsPassedOver: return "records passed over";
    case DamageKind::RecordTableDoesNotFit: return "record table does not fit";
    case DamageKind::RecordTooShort: return "record too short for its table";
    case DamageKind::StructureMissing: return "structure missing";
    case DamageKind::StructureInconsistent: return "structure inconsistent";
  }
  return "damage";
}

FileLayout read_layout(ByteWindow& in, const LayoutOptions& options) {
  return LayoutReader(in, options).read();
}

}  // namespace qad::host
