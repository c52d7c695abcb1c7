/*
 * Works out what can be recovered from a damaged database. plan_recovery reads the layout of the
 * file, and of a second database when one is given, then lists the record blocks and the byte
 * ranges nothing was read from. From these it builds the head: a short chain of structure blocks
 * and one record, each copied from a file or made by the writer. The records have to be listed
 * first, because the head takes the first of them.
 */
#include "recovery.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "block_file.h"
#include "qad_writer.h"
#include "tool_error.h"

namespace qad::tool {
namespace {

namespace f = qad::format;

// The longest block a header can describe.
constexpr uint32_t kMaxBlock = 0x7FFF;

// The window is built on the raw pointer of file, so file is declared first: members are destroyed
// in reverse order, and the window goes before what it reads from.
struct OpenedLayout {
  host::BlockFilePtr file;
  std::unique_ptr<host::ByteWindow> in;
  host::FileLayout layout;
};

OpenedLayout read_file_layout(const std::string& path, std::optional<uint32_t> fields) {
  OpenedLayout opened;
  try {
    opened.file = host::open_file(path);
    opened.in = std::make_unique<host::ByteWindow>(opened.file.get());
  } catch (const std::system_error& error) {
    // std::system_error is itself a std::runtime_error, so its handler has to stand before the
    // other one to be reached.
    throw InputError(path + ": cannot open: " + error.code().message());
  } catch (const std::runtime_error& error) {
    throw InputError(path + ": " + error.what());
  }
  host::LayoutOptions options;
  options.list_blocks = true;
  options.fields = fields;
  opened.layout = host::read_layout(*opened.in, options);
  return opened;
}

// The block at pos, its used part only, its length made to match, so that
// blocks copied one after another make a chain.
void append_block(std::vector<uint8_t>& head, host::ByteWindow& in, uint32_t pos) {
  f::HeaderBytes header;
  if (!in.read(pos, header.data(), header.size())) return;
  // At least a header, so the two length bytes written below lie inside the copy, and no more than
  // a length can state.
  const uint32_t used =
      std::clamp<uint32_t>(f::parse_header(pos, header).used, f::kHeaderSize, kMaxBlock);
  const uint8_t* bytes = in.span(pos, used);
  if (!bytes) return;
  const size_t at = head.size();
  head.insert(head.end(), bytes, bytes + used);
  // Low byte first: 0x0123 used bytes are stored as 23 01.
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

// Collects the head in call order, so the caller sets the order of the chain. The buffer starts
// with kChainStart zero bytes to put the first block where a chain begins.
class HeadBuilder {
 public:
  // With own_blocks false, every block is made.
  HeadBuilder(host::ByteWindow& source, const host::FileLayout& layout, bool own_blocks)
      : source_(source), layout_(layout), own_blocks_(own_blocks), head_(f::kChainStart, 0) {}

  // The source's own block of a kind, from the chain or beside it; else
  // the made one.
  void add(std::optional<uint32_t> chain, std::optional<uint32_t> found, uint8_t made_kind) {
    // The chain's block wins over a found one; took_found_ is set just when the found one was
    // used.
    if (own_blocks_ && (chain || found)) {
      append_block(head_, source_, chain ? *chain : *found);
      if (!chain) took_found_ = true;
      return;
    }
    made_ = true;
    // The writer runs at most once per head. The field count has to be present: plan_recovery
    // throws before build_head when it is not.
    if (!made_bytes_) made_bytes_ = made_structure(*layout_.fields, layout_.v4);
    append_made(made_kind);
  }

  void add_record(host::ByteWindow& file, uint32_t pos) { append_block(head_, file, pos); }

  std::vector<uint8_t> finish() {
    head_.insert(head_.end(), f::kHeaderSize, 0);  // a length of 0 ends the chain
    return std::move(head_);
  }

  bool made() const { return made_; }
  bool took_found() const { return took_found_; }

 private:
  // Walks the made database by block length and copies the first block of the kind. A length of
  // zero stops the walk, and then nothing is added.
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

  host::ByteWindow& source_;
  const host::FileLayout& layout_;
  bool own_blocks_;
  std::vector<uint8_t> head_;
  std::optional<std::vector<uint8_t>> made_bytes_;
  bool made_ = false;
  bool took_found_ = false;
};

// source supplies the structure blocks and file the record; with --like they are two different
// files. layout can be plan.layout itself, so plan.layout must not be changed in here.
void build_head(host::ByteWindow& source, const host::FileLayout& layout, RecoveryPlan& plan,
                host::ByteWindow& file) {
  // With fields counted from the records every block is made, so that names, descriptors and
  // settings agree on one field count.
  HeadBuilder head(source, layout, layout.fields_from != host::FieldsFrom::Records);
  const host::Structure& chain = layout.chain;
  const host::Structure& found = layout.found;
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

// Faulty records that the chain reaches are left out, as are its structure blocks; each block
// outside the chain is taken. The order of layout.blocks is kept.
void list_records(const host::FileLayout& layout, RecoveryPlan& plan) {
  for (const host::LayoutBlock& block : layout.blocks) {
    const bool chain_record = block.in_chain && block.header.kind == f::kKindRecord &&
                              block.fault == f::RecordFault::None;
    if (!chain_record && block.in_chain) continue;
    plan.records.push_back(block.header.pos);
    ++(block.in_chain ? plan.from_chain : plan.from_scan);
  }
}

// What the chain start on holds that no block read accounts for.
void list_unreadable(const host::FileLayout& layout, RecoveryPlan& plan) {
  // The end of what has been read so far. If it is 100 and the next read block covers 150 to 180,
  // the range 100 to 150 is listed and the end moves to 180. A faulty chain record is skipped, so
  // its bytes fall into such a gap.
  uint64_t covered_to = f::kChainStart;
  for (const host::LayoutBlock& block : layout.blocks) {
    const bool read = !block.in_chain || block.header.kind != f::kKindRecord ||
                      block.fault == f::RecordFault::None;
    if (!read) continue;
    if (block.header.pos > covered_to)
      plan.unreadable.emplace_back(static_cast<uint32_t>(covered_to), block.header.pos);
    covered_to = std::max(covered_to, block.header.used_end());
  }
  // Counts the header that ends the chain as read, so a file that stops right after it gets no
  // unreadable tail.
  const uint64_t end_mark =
      layout.stop.reason == f::ChainEnd::EndMark ? uint64_t{layout.stop.pos} + f::kHeaderSize : 0;
  if (layout.file_size > std::max(covered_to, end_mark))
    plan.unreadable.emplace_back(static_cast<uint32_t>(covered_to), layout.file_size);
}

}  // namespace

RecoveryPlan plan_recovery(const std::string& path, const std::string& like) {
  RecoveryPlan plan;
  std::optional<OpenedLayout> healthy;
  if (!like.empty()) {
    healthy = read_file_layout(like, std::nullopt);
    if (!healthy->layout.whole() || !healthy->layout.fields)
      throw InputError(like + ": --like needs a whole database: " +
                       (healthy->layout.damage.empty() ? std::string("no field descriptor block")
                                                       : healthy->layout.damage.front().what));
  }
  // The field count of the other database is handed to the reading of the damaged file; without
  // --like it is left open.
  OpenedLayout own = read_file_layout(path, healthy ? healthy->layout.fields : std::nullopt);
  plan.layout = std::move(own.layout);
  // Fields counted from the records are made whole, as version 4.
  if (healthy)
    plan.layout.v4 = healthy->layout.v4;
  else if (plan.layout.fields_from == host::FieldsFrom::Records)
    plan.layout.v4 = true;
  else if (!plan.layout.chain.version && plan.layout.found.version)
    plan.layout.v4 = own.in->byte_at(*plan.layout.found.version + f::kVersionByte) == f::kVersion4;
  // v4 is settled by now, as build_head picks the names block by it. The check after the two lists
  // guards records.front() and the field count used later.
  list_records(plan.layout, plan);
  list_unreadable(plan.layout, plan);
  if (plan.records.empty() || !plan.layout.fields)
    throw InputError(path + ": no record block can be found; nothing recovered");
  if (healthy) {
    plan.structure_from = "the fields, names and settings of " + like;
    build_head(*healthy->in, healthy->layout, plan, *own.in);
  } else {
    plan.structure_from =
        plan.layout.fields_from == host::FieldsFrom::Records
            ? "the record blocks themselves (" + std::to_string(*plan.layout.fields) + " fields)"
            : "the file's own blocks";
    build_head(*own.in, plan.layout, plan, *own.in);
  }
  return plan;
}

}  // namespace qad::tool
