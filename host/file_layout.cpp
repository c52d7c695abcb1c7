#include "file_layout.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>

namespace qad::host {
namespace {

// Kinds whose first block the filter reads the structure from.
constexpr bool is_structure_kind(uint8_t kind) {
  return kind == format::kKindVersion || kind == format::kKindDescriptors ||
         kind == format::kKindSettings || kind == format::kKindNamesV3 ||
         kind == format::kKindNamesV4;
}

// Which kind bytes make the scan look at a header: a table, since most
// bytes of a damaged file are passed over one by one.
constexpr std::array<bool, 256> kScannedKinds = [] {
  std::array<bool, 256> kinds{};
  for (int kind = 0; kind < 256; ++kind)
    kinds[kind] = kind == format::kKindRecord || is_structure_kind(static_cast<uint8_t>(kind));
  return kinds;
}();

// Bytes the scan looks through in one span of the window.
constexpr uint32_t kScanStep = 64 * 1024;

struct Gap {
  uint32_t from;
  uint32_t to;
};

enum class ScanPass : uint8_t {
  Learn,  // count the fields that the records found claim, note the structure found
  Keep,   // count the records of the fields decided
  List,   // hand them over, with the chain's blocks, in file order
};

// Whether a header's class and kind make it the block the filter reads for
// one part of the structure, with the bytes that part is read from in use.
template <typename ByteAt>
bool is_filter_structure(const format::BlockHeader& h, ByteAt&& byte_at) {
  switch (h.kind) {
    case format::kKindVersion: return h.used > format::kVersionByte;
    case format::kKindNamesV4: return true;
    case format::kKindNamesV3: return format::is_names_v3(h, byte_at);
    case format::kKindDescriptors: return format::is_descriptors(h) && h.used > format::kHeaderSize;
    case format::kKindSettings:
      return h.key() == format::kSettingsKey && h.used >= format::kSettingsMinUsed;
    default: return false;
  }
}

// Of a run of 16-bit numbers two bytes apart, how far it is known not to go
// down: a scan asks about tables that overlap the one before, and each
// number is then compared once, not once for every table it lies in.
class RisingRun {
 public:
  // Whether the numbers at from, from + 2, ..., before to never go down.
  template <typename Window>
  bool rises(Window& in, uint32_t from, uint32_t to) {
    if (from < from_ || from >= to_ || (from - from_) % 2 != 0) {
      from_ = from;
      to_ = from + 2;
      falls_at_to_ = false;
    }
    while (to_ < to && !falls_at_to_) {
      const uint8_t* pair = in.span(to_ - 2, 4);
      if (!pair) return false;
      falls_at_to_ = format::u16_at(pair + 2) < format::u16_at(pair);
      if (!falls_at_to_) to_ += 2;
    }
    return to_ >= to;
  }

 private:
  uint32_t from_ = 0;
  uint32_t to_ = 0;
  bool falls_at_to_ = false;
};

std::string at(uint32_t offset) { return "offset " + std::to_string(offset); }

format::RecordFault record_fault_in(ByteWindow& in, const format::BlockHeader& h, uint32_t fields) {
  if (h.used_end() > in.size()) return format::RecordFault::CutShort;
  const uint64_t available = std::min<uint64_t>(h.used, in.size() - std::min(in.size(), h.pos));
  const size_t table = std::min<uint64_t>(available, format::min_record_used(fields));
  const uint8_t* bytes = in.span(h.pos, table);
  return bytes ? format::check_record(h, bytes, table, fields)
               : format::RecordFault::TooShortForTable;
}

// The bytes one thread walks as one piece of the chain: the records of a
// piece are held until it is taken, so the pieces held at once stay a few
// megabytes whatever the file's size.
constexpr uint32_t kPieceBytes = 1024 * 1024;
// Pieces walked ahead of the one being taken, per thread.
constexpr size_t kPiecesAheadPerThread = 2;
// A chain shorter than this after its first record is walked on one thread.
constexpr uint32_t kLeastPiecedBytes = 4 * kPieceBytes;
// The longest step the chain takes: a block's length is a signed 16-bit number.
constexpr uint32_t kLongestBlock = INT16_MAX;
// Sound record blocks in a row that make a place in a piece the chain's, for
// a walk that cannot know where the chain enters the piece.
constexpr int kConfirmingRecords = 4;

// A piece of the chain as a thread walked it: from start on, the sound record
// blocks of known fields, up to next, where the walk met something else or
// left the piece. Taken only when the chain enters the piece at start, as
// what a walk of those blocks one by one would learn: taking it costs the
// same whatever the number of its records.
struct ChainPiece {
  uint32_t from = 0;  // the bytes of the piece
  uint32_t to = 0;
  std::optional<uint32_t> start;
  uint64_t records = 0;
  std::optional<format::BlockHeader> last;  // the last record walked
  std::vector<Gap> slack;                   // the records' bytes past their used ones, where any
  std::vector<uint32_t> positions;          // of the records, when runs are cut
  uint32_t next = 0;
  bool left = false;  // the walk left the piece: what follows is the next piece's
  bool walked = false;
};

// The header at pos when it is a sound record block of `fields` fields that
// the chain goes on from.
std::optional<format::BlockHeader> sound_record(ByteWindow& in, uint32_t pos, uint32_t fields) {
  if (uint64_t{pos} + format::kHeaderSize > in.size()) return std::nullopt;
  format::HeaderBytes bytes;
  if (!in.read(pos, bytes.data(), bytes.size())) return std::nullopt;
  const format::BlockHeader h = format::parse_header(pos, bytes);
  if (h.length <= 0 || h.kind != format::kKindRecord || !format::next_header_pos(h))
    return std::nullopt;
  if (record_fault_in(in, h, fields) != format::RecordFault::None) return std::nullopt;
  return h;
}

// The first place from `from` on where kConfirmingRecords sound record
// blocks follow each other (or run to the end of the piece). The chain enters
// a piece within one block's length of its start; a place it does not pass
// through is found only in bytes made to look so, and the piece is then not
// taken. The offset tables looked at are bounded: bytes made to look like
// record headers at every offset make no walk slower than one pass.
std::optional<uint32_t> likely_start(ByteWindow& in, uint32_t from, uint32_t to, uint32_t fields) {
  const uint64_t last = std::min<uint64_t>(to, uint64_t{from} + kLongestBlock);
  uint64_t budget = kPieceBytes;
  for (uint64_t pos = from; pos < last; ++pos) {
    uint32_t at = static_cast<uint32_t>(pos);
    int found = 0;
    while (found < kConfirmingRecords && at < to) {
      if (budget < format::min_record_used(fields)) return std::nullopt;
      budget -= format::min_record_used(fields);
      const std::optional<format::BlockHeader> h = sound_record(in, at, fields);
      if (!h) break;
      ++found;
      at = *format::next_header_pos(*h);
    }
    if (found == kConfirmingRecords || (found > 0 && at >= to)) return static_cast<uint32_t>(pos);
  }
  return std::nullopt;
}

void walk_piece(ByteWindow& in, uint32_t fields, bool keep_positions, ChainPiece& piece) {
  if (!piece.start) piece.start = likely_start(in, piece.from, piece.to, fields);
  if (!piece.start) return;
  uint32_t pos = *piece.start;
  while (pos < piece.to) {
    const std::optional<format::BlockHeader> h = sound_record(in, pos, fields);
    if (!h) break;
    ++piece.records;
    piece.last = h;
    // A sound record's used bytes lie within the file, and its end before 4 GiB.
    if (h->used_end() < h->end())
      piece.slack.push_back(
          {static_cast<uint32_t>(h->used_end()), static_cast<uint32_t>(h->end())});
    if (keep_positions) piece.positions.push_back(pos);
    pos = *format::next_header_pos(*h);
  }
  piece.next = pos;
  piece.left = pos >= piece.to;
}

// Walks the pieces of [from, size) on threads of their own, each with a
// reader of its own; the first piece's walk starts at from. Pieces are
// handed out in order, and a thread runs ahead of the one taken by the
// window's size. A thread that fails leaves its pieces unwalked.
class PieceWalk {
 public:
  PieceWalk(const LayoutOptions& options, uint32_t from, uint32_t size, uint32_t fields)
      : fields_(fields),
        keep_positions_(options.run_bytes != 0),
        pieces_((uint64_t{size} - from + kPieceBytes - 1) / kPieceBytes),
        slots_(options.threads * kPiecesAheadPerThread) {
    first_ = from;
    size_ = size;
    // As many threads as the system gives, up to the number asked for: the
    // ones started walk every piece between them.
    try {
      for (unsigned i = 0; i < options.threads; ++i)
        threads_.emplace_back([this, &options] { walk(options); });
    } catch (const std::system_error&) {
    }
  }
  ~PieceWalk() { stop(); }
  PieceWalk(const PieceWalk&) = delete;
  PieceWalk& operator=(const PieceWalk&) = delete;

  size_t count() const { return pieces_; }
  // None when the system gave no thread: then nothing is walked.
  size_t walkers() const { return threads_.size(); }

  // Piece i once walked; valid until taken(i).
  const ChainPiece& wait(size_t i) {
    std::unique_lock lock(mutex_);
    slot(i).walked.wait(lock, [&] { return slot(i).piece.walked; });
    return slot(i).piece;
  }

  void taken(size_t i) {
    {
      std::lock_guard lock(mutex_);
      slot(i).piece = ChainPiece{};
      ++taken_;
    }
    // Only the thread given the piece that goes into the freed slot can go on.
    slot(i).room.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    for (Slot& slot : slots_) slot.room.notify_all();
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
  }

 private:
  // A piece and its waits: the thread taking pieces waits for one piece at a
  // time, and at most one walking thread for each slot, as there are fewer
  // threads than slots.
  struct Slot {
    ChainPiece piece;
    std::condition_variable walked;
    std::condition_variable room;
  };

  Slot& slot(size_t i) { return slots_[i % slots_.size()]; }

  void walk(const LayoutOptions& options) {
    std::optional<ByteWindow> in;
    BlockFilePtr reader;
    try {
      reader = options.another_reader();
      if (reader) in.emplace(reader.get());
    } catch (...) {
      in.reset();
    }
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        if (stopped_ || next_ == pieces_) return;
        i = next_++;
        slot(i).room.wait(lock, [&] { return stopped_ || i < taken_ + slots_.size(); });
        if (stopped_) return;
      }
      ChainPiece piece;
      piece.from = static_cast<uint32_t>(first_ + uint64_t{i} * kPieceBytes);
      piece.to =
          static_cast<uint32_t>(std::min<uint64_t>(piece.from + uint64_t{kPieceBytes}, size_));
      try {
        if (in) {
          if (i == 0) piece.start = first_;
          walk_piece(*in, fields_, keep_positions_, piece);
        }
      } catch (...) {
        piece.start.reset();
      }
      piece.walked = true;
      {
        std::lock_guard lock(mutex_);
        slot(i).piece = std::move(piece);
      }
      slot(i).walked.notify_one();
    }
  }

  const uint32_t fields_;
  const bool keep_positions_;
  const size_t pieces_;
  uint32_t first_ = 0;
  uint32_t size_ = 0;
  std::mutex mutex_;
  std::vector<Slot> slots_;
  size_t next_ = 0;
  size_t taken_ = 0;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

constexpr char kReadAgain[] = "; read it again once nothing writes to it, or a copy of it";

// The version block and this many more of the structure in the chain make a
// database, even with no record left.
constexpr int kLeastStructureBlocks = 2;

class LayoutReader {
 public:
  LayoutReader(ByteWindow& in, const LayoutOptions& options) : in_(in), options_(options) {
    layout_.file_size = in.size();
  }

  FileLayout read() {
    layout_.stop = walk();
    end_of_chain();
    merge_gaps();
    // Without the fields, a first scan learns what the blocks claim and a
    // second keeps the records of the count decided: nothing is held per
    // block found.
    const bool fields_known = chain_fields().has_value();
    if (fields_known) layout_.fields = chain_fields();
    if (!options_.head_only) scan_gaps(fields_known ? ScanPass::Keep : ScanPass::Learn);
    decide_version();
    decide_fields();
    check_pending_records();
    if (!options_.head_only && !fields_known && layout_.fields) scan_gaps(ScanPass::Keep);
    check_structure();
    finish_damage();
    std::sort(layout_.cut_inside.begin(), layout_.cut_inside.end(),
              [](const CutInside& a, const CutInside& b) { return a.record < b.record; });
    count_kinds();
    stop_on_failed_read();
    if (options_.list_blocks || options_.on_block) list_in_file_order();
    return std::move(layout_);
  }

 private:
  int byte_at(uint32_t pos) { return in_.byte_at(pos); }
  auto byte_reader() {
    return [this](uint32_t p) { return byte_at(p); };
  }

  format::ChainStop walk() {
    const auto visitor = [this](const format::BlockHeader& h) { return visit(h); };
    if (options_.threads <= 1 || !options_.another_reader || options_.list_blocks ||
        options_.head_only)
      return format::walk_chain(in_, visitor);
    // The structure and the first record one by one, until the fields are known.
    std::optional<format::BlockHeader> first;
    const format::ChainStop head = format::walk_chain(in_, [&](const format::BlockHeader& h) {
      if (!visit(h)) return false;
      if (h.kind != format::kKindRecord || !chain_fields()) return true;
      first = h;
      return false;
    });
    if (!first) return head;
    const std::optional<uint32_t> next = format::next_header_pos(*first);
    if (!next) return {format::ChainEnd::Wraps, first->pos};
    return walk_from(*next, *chain_fields());
  }

  // The chain from pos on, in pieces where it is long enough: each piece the
  // chain enters where its walk started is taken as the visits of its
  // records; from the first that is not, the rest is walked here.
  format::ChainStop walk_from(uint32_t pos, uint32_t fields) {
    const auto visitor = [this](const format::BlockHeader& h) { return visit(h); };
    if (pos >= in_.size() || in_.size() - pos < kLeastPiecedBytes)
      return format::walk_chain(in_, visitor, pos);
    PieceWalk pieces(options_, pos, in_.size(), fields);
    for (size_t i = 0; i < pieces.count() && pieces.walkers() > 0; ++i) {
      const ChainPiece& piece = pieces.wait(i);
      if (piece.start != pos) break;
      take_piece(piece);
      pos = piece.next;
      const bool left = piece.left;
      pieces.taken(i);
      if (!left) break;
    }
    pieces.stop();
    return format::walk_chain(in_, visitor, pos);
  }

  // What visit does for each sound record block of the piece, the known
  // fields', in one step: a record without slack adds no gap, and only the
  // last one is the record before what comes next.
  void take_piece(const ChainPiece& piece) {
    if (piece.records == 0) return;
    if (options_.run_bytes) cut_runs(piece.positions, layout_.chain_records);
    layout_.chain_records += piece.records;
    layout_.chain_plausible += piece.records;
    for (const Gap& slack : piece.slack) add_gap(slack.from, slack.to);
    covered_record_ = piece.last;
    covered_number_ = layout_.chain_records;
  }

  // A run opens at a record block once the open one spans run_bytes.
  bool opens_run(uint32_t pos) const {
    return layout_.runs.empty() || pos - layout_.runs.back().from >= options_.run_bytes;
  }

  void cut_run(uint32_t pos, uint64_t number) {
    if (opens_run(pos)) layout_.runs.push_back({pos, number, 0});
    ++layout_.runs.back().records;
  }

  // Rising positions of consecutive record blocks, the first the number'th:
  // where each run opens is searched for, not the records told one by one.
  void cut_runs(const std::vector<uint32_t>& positions, uint64_t number) {
    auto at = positions.begin();
    while (at != positions.end()) {
      if (opens_run(*at))
        layout_.runs.push_back({*at, number + static_cast<uint64_t>(at - positions.begin()), 0});
      const uint64_t next_run = uint64_t{layout_.runs.back().from} + options_.run_bytes;
      const auto next = std::lower_bound(at + 1, positions.end(), next_run);
      layout_.runs.back().records += static_cast<uint64_t>(next - at);
      at = next;
    }
  }

  bool visit(const format::BlockHeader& h) {
    if (h.used_end() > in_.size()) note(DamageKind::ChainPastEnd, h.pos);
    if (h.kind == format::kKindRecord) {
      if (options_.run_bytes) cut_run(h.pos, layout_.chain_records);
      visit_record(h);
      return !options_.head_only;
    }
    ++layout_.blocks_by_kind[h.kind];
    const bool in_use = note_structure(h, layout_.chain);
    if (!in_use) rescan_previous();
    if (!in_use && looks_like_record(h)) {
      // A record block whose kind byte was hit: the filter walks over it.
      ++layout_.found_records;
      note(DamageKind::RecordsPassedOver, h.pos);
      add_gap(h.used_end(), h.end());
      return true;
    }
    // A block the filter reads nothing from may be bytes of another that the
    // chain landed in: its own header is scanned too.
    add_gap(in_use ? h.used_end() : h.pos, h.end());
    return true;
  }

  // The record before a block that does not fit may have lost bytes (a
  // range deleted): the next header then lies inside what its used length
  // claims, and that part is scanned too.
  void rescan_previous() {
    if (covered_record_ && !gaps_closed_) {
      add_gap(covered_record_->pos + uint64_t{format::kHeaderSize}, covered_record_->used_end());
      rescanned_.push_back(
          {covered_record_->pos, covered_record_->used_end(), covered_number_, cut_by_zeros_});
    }
    covered_record_.reset();
  }

  // A record found by the scan inside the used bytes of a chain record
  // whose inside was scanned again: the other block was written over that
  // record's tail, whose fields are then not the record's.
  void note_cut_inside(uint32_t found) {
    const auto after =
        std::upper_bound(rescanned_.begin(), rescanned_.end(), found,
                         [](uint32_t pos, const Rescanned& record) { return pos < record.pos; });
    if (after == rescanned_.begin()) return;
    Rescanned& record = *std::prev(after);
    if (record.cut || found >= record.used_end) return;
    record.cut = true;
    layout_.cut_inside.push_back({record.pos, found, record.number, false});
  }

  // The chain ends on a header of zeros inside the file, and zeros run back
  // from it into the used bytes of the record before: bytes zeroed over
  // both, so the record's fields in them are not its own.
  void note_zeroed_tail(const format::ChainStop& stop) {
    cut_by_zeros_ = false;
    const std::optional<uint32_t> fields = chain_fields();
    if (!covered_record_ || !fields || covered_record_->end() != stop.pos) return;
    const format::BlockHeader& h = *covered_record_;
    const uint64_t header_end = uint64_t{stop.pos} + format::kHeaderSize;
    for (uint64_t at = h.used_end(); at < header_end; ++at)
      if (in_.byte_at(static_cast<uint32_t>(at)) != 0) return;
    uint64_t from = h.used_end();
    const uint64_t table_end = uint64_t{h.pos} + format::min_record_used(*fields);
    while (from > table_end && in_.byte_at(static_cast<uint32_t>(from - 1)) == 0) --from;
    if (from == h.used_end()) return;
    cut_by_zeros_ = true;
    layout_.cut_inside.push_back({h.pos, static_cast<uint32_t>(from), covered_number_, true});
  }

  // A block of another kind whose header and offset table fit the
  // database's records.
  bool looks_like_record(const format::BlockHeader& h) {
    return looks_like_record(h, chain_fields());
  }
  bool looks_like_record(const format::BlockHeader& h, std::optional<uint32_t> fields) {
    return fields && h.used <= h.length && record_fault(h, *fields) == format::RecordFault::None;
  }

  // Keeps h as the first of its kind; true when it is the one the filter uses.
  bool note_structure(const format::BlockHeader& h, Structure& s) {
    auto keep = [&](std::optional<uint32_t>& slot, bool matches) {
      if (!matches || slot) return false;
      slot = h.pos;
      return true;
    };
    if (keep(s.version, h.kind == format::kKindVersion)) return true;
    if (keep(s.names_v4, h.kind == format::kKindNamesV4)) return true;
    if (keep(s.names_v3, format::is_names_v3(h, byte_reader()))) return true;
    if (keep(s.settings, h.key() == format::kSettingsKey)) {
      s.settings_used = h.used;
      return true;
    }
    if (keep(s.descriptors, format::is_descriptors(h))) {
      s.descriptors_used = h.used;
      return true;
    }
    return false;
  }

  std::optional<uint32_t> chain_fields() { return fields_of(layout_.chain); }
  std::optional<uint32_t> fields_of(const Structure& s) {
    if (options_.fields) return options_.fields;
    if (!s.version || !s.descriptors) return std::nullopt;
    return format::descriptor_count(s.descriptors_used, is_v4(*s.version));
  }

  // Asked for every record: the version byte is read once, since reading it
  // moves the window away from the records (two window reads a record).
  bool is_v4(uint32_t version_block) {
    if (v4_block_ != version_block) {
      v4_block_ = version_block;
      v4_ = in_.byte_at(version_block + format::kVersionByte) == format::kVersion4;
    }
    return v4_;
  }

  void visit_record(const format::BlockHeader& h) {
    ++layout_.chain_records;
    if (!layout_.first_record) layout_.first_record = h.pos;
    if (const std::optional<uint32_t> fields = chain_fields()) {
      check_chain_record(h, *fields);
    } else {
      ++pending_;
      last_pending_ = h.pos;
    }
  }

  format::RecordFault record_fault(const format::BlockHeader& h, uint32_t fields) {
    return record_fault_in(in_, h, fields);
  }

  // Whether every byte the filter reads of a record block of `fields`
  // fields lies in the block's own part of the file, from its header to the
  // next: its offset table, and each field where the filter's running data
  // position (lengths taken as signed 16-bit numbers) puts it. Then the row
  // costs its own bytes. Bytes past the end of the file count as its own:
  // only the last block can run into them.
  bool reads_within_itself(const format::BlockHeader& h, uint32_t fields) {
    const int64_t own_end = int64_t{h.pos} + h.length;
    const int64_t table_end = int64_t{h.pos} + format::min_record_used(fields);
    if (table_end > own_end || table_end > in_.size()) return false;
    const uint8_t* table =
        in_.span(h.pos + format::kHeaderSize, format::record_table_bytes(fields));
    if (!table) return false;
    const int64_t record = int64_t{h.pos} + format::kHeaderSize;
    uint16_t prev = format::u16_at(table + format::kRecDataStart);
    int64_t data = record + static_cast<int16_t>(prev);
    for (uint32_t i = 0; i < fields; ++i) {
      const uint16_t end = format::u16_at(table + format::kRecEndOffsets + 2 * i);
      const int16_t length = static_cast<int16_t>(end - prev);
      if (length > 0 && (data < h.pos || data + length > own_end)) return false;
      data += length;
      prev = end;
    }
    return true;
  }

  // A chain record of the known fields whose table fits, once counted.
  void note_sound_record(const format::BlockHeader& h) {
    ++layout_.chain_plausible;
    add_gap(h.used_end(), h.end());
    covered_record_ = h;
    covered_number_ = layout_.chain_records;
  }

  void check_chain_record(const format::BlockHeader& h, uint32_t fields) {
    const format::RecordFault fault = record_fault(h, fields);
    if (fault == format::RecordFault::None) {
      note_sound_record(h);
      return;
    }
    rescan_previous();
    add_gap(h.pos, h.end());
    if (fault == format::RecordFault::TooShortForTable &&
        h.used < format::min_record_used(fields)) {
      layout_.not_written.push_back(h.pos);
      note(DamageKind::RecordTooShort, h.pos);
      return;
    }
    if (!reads_within_itself(h, fields)) {
      layout_.not_written.push_back(h.pos);
      note(DamageKind::RecordNotSound, h.pos, format::record_fault_text(fault));
    } else {
      note(DamageKind::RecordTableDoesNotFit, h.pos, format::record_fault_text(fault));
    }
    tally_claim(h);
  }

  // What a record block whose table does not fit says its fields are.
  void tally_claim(const format::BlockHeader& h) {
    const uint8_t* bytes = in_.span(h.pos, format::kHeaderSize + format::kRecEndOffsets);
    if (!bytes) return;
    if (const std::optional<uint32_t> claimed = format::fields_claimed(bytes))
      if (record_fault(h, *claimed) == format::RecordFault::None) ++claims_[*claimed];
  }

  // A gap too short to hold a header is kept only while a gap that meets it
  // may still come.
  void add_gap(uint64_t from, uint64_t to) {
    to = std::min<uint64_t>(to, in_.size());
    if (from >= to || gaps_closed_) return;
    if (!gaps_.empty() && gaps_.back().to == from) {
      gaps_.back().to = static_cast<uint32_t>(to);
      return;
    }
    if (!gaps_.empty() && gaps_.back().to < from &&
        gaps_.back().to - gaps_.back().from < format::kHeaderSize &&
        (gaps_.size() < 2 || gaps_[gaps_.size() - 2].to < gaps_.back().from))
      gaps_.pop_back();
    gaps_.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to)});
  }

  void end_of_chain() {
    const format::ChainStop stop = layout_.stop;
    const bool ends_at_the_end =
        (stop.reason == format::ChainEnd::EndMark &&
         uint64_t{stop.pos} + format::kHeaderSize >= in_.size()) ||
        (stop.reason == format::ChainEnd::PastEnd && stop.pos == in_.size());
    if (stop.reason == format::ChainEnd::EndMark && !ends_at_the_end) note_zeroed_tail(stop);
    if (!ends_at_the_end) rescan_previous();
    switch (stop.reason) {
      case format::ChainEnd::EndMark:
        // The block that ends the chain may be a record whose length was hit.
        add_gap(stop.pos, in_.size());
        break;
      case format::ChainEnd::PastEnd:
        // A file too short to hold the first header is no database at all.
        // One whose last block ends exactly at the end of the file lacks the
        // end mark every writer puts there: it may have been cut after that
        // block.
        if (stop.pos == format::kChainStart) break;
        note(stop.pos == in_.size() ? DamageKind::EndMarkMissing : DamageKind::ChainPastEnd,
             stop.pos);
        add_gap(stop.pos, in_.size());
        break;
      case format::ChainEnd::Wraps: note(DamageKind::ChainWraps, stop.pos); break;
      case format::ChainEnd::Unreadable:
        note(DamageKind::ChainUnreadable, stop.pos);
        add_gap(stop.pos, in_.size());
        break;
      case format::ChainEnd::Stopped: break;
    }
  }

  // A header that may start a block: a used length that holds the header
  // and stays within the length and the file.
  std::optional<format::BlockHeader> plausible_header(uint32_t pos) {
    if (uint64_t{pos} + format::kHeaderSize > in_.size()) return std::nullopt;
    format::HeaderBytes bytes;
    if (!in_.read(pos, bytes.data(), bytes.size())) return std::nullopt;
    const format::BlockHeader h = format::parse_header(pos, bytes);
    // A length of 0 or below is kept: it may be the one that ended the chain.
    if (h.used < format::kHeaderSize || (h.length > 0 && h.used > h.length) ||
        h.used_end() > in_.size())
      return std::nullopt;
    return h;
  }

  // Whether a plausible header's record block of `fields` fields fits: the
  // checks that cost a few bytes first, then whether its end offsets never
  // go back, which the scan learns once for tables that overlap. The same
  // verdict as check_record, in time that does not grow with the table.
  bool fits(const format::BlockHeader& h, uint32_t fields, RisingRun (&rising)[2]) {
    const uint32_t least = format::min_record_used(fields);
    if (h.used < least) return false;
    const uint8_t* start = in_.span(h.pos, format::kHeaderSize + format::kRecEndOffsets);
    if (!start || format::u16_at(start + format::kHeaderSize + format::kRecDataStart) !=
                      format::record_table_bytes(fields))
      return false;
    const uint8_t* last = in_.span(h.pos + least - 2, 2);
    if (!last || format::kHeaderSize + format::u16_at(last) > h.used) return false;
    const uint32_t table = h.pos + format::kHeaderSize + format::kRecDataStart;
    return rising[table % 2].rises(in_, table, table + 2 * (fields + 1));
  }

  // Of a record block the scan finds, the fields it holds when it fits.
  std::optional<uint32_t> fitting_fields(const format::BlockHeader& h) {
    if (const std::optional<uint32_t> known = chain_fields())
      return fits(h, *known, rising_) ? known : std::nullopt;
    const uint8_t* bytes = in_.span(h.pos, format::kHeaderSize + format::kRecEndOffsets);
    const std::optional<uint32_t> claimed = bytes ? format::fields_claimed(bytes) : std::nullopt;
    if (!claimed || !fits(h, *claimed, rising_)) return std::nullopt;
    return claimed;
  }

  // Whether the header at pos is a plausible block that a block found by
  // the scan may lead to: a record of the same fields, or a structure block.
  bool is_plausible_neighbour(uint64_t pos, uint32_t fields) {
    if (pos >= in_.size()) return false;
    const std::optional<format::BlockHeader> h = plausible_header(static_cast<uint32_t>(pos));
    if (!h) return false;
    if (h->kind == format::kKindRecord) return fits(*h, fields, neighbour_rising_);
    return is_filter_structure(*h, byte_reader());
  }

  // A block that a backed block's length leads to is backed in its turn.
  bool expected_at(uint32_t pos) {
    while (!expected_.empty() && expected_.top() < pos) expected_.pop();
    return !expected_.empty() && expected_.top() == pos;
  }

  // The scan goes forward only: what it has passed, h's place too, is no
  // longer looked for, so that the queue holds the blocks ahead alone.
  void expect_next(const format::BlockHeader& h) {
    while (!expected_.empty() && expected_.top() <= h.pos) expected_.pop();
    if (const std::optional<uint32_t> next = format::next_header_pos(h)) expected_.push(*next);
  }

  // Whether a block found by the scan is backed by more than its own
  // header (see file_layout.h). fields are the record fields it is weighed
  // with: a record's own, or for a structure block the known ones.
  bool backed(const format::BlockHeader& h, uint32_t fields, bool by_structure) {
    if (by_structure || expected_at(h.pos)) return true;
    if (layout_.stop.reason == format::ChainEnd::EndMark && layout_.stop.pos == h.pos) return true;
    return h.length > 0 && is_plausible_neighbour(uint64_t{h.pos} + h.length, fields);
  }

  // Any field count a record neighbour of a structure block fits.
  bool structure_backed(const format::BlockHeader& h) {
    if (expected_at(h.pos)) return true;
    if (layout_.stop.reason == format::ChainEnd::EndMark && layout_.stop.pos == h.pos) return true;
    if (h.length <= 0) return false;
    const uint64_t next = uint64_t{h.pos} + h.length;
    if (next >= in_.size()) return false;
    const std::optional<format::BlockHeader> n = plausible_header(static_cast<uint32_t>(next));
    if (!n) return false;
    if (n->kind != format::kKindRecord) return is_filter_structure(*n, byte_reader());
    const std::optional<uint32_t> known = chain_fields();
    const uint8_t* bytes = in_.span(n->pos, format::kHeaderSize + format::kRecEndOffsets);
    const std::optional<uint32_t> fields = known   ? known
                                           : bytes ? format::fields_claimed(bytes)
                                                   : std::nullopt;
    return fields && fits(*n, *fields, neighbour_rising_);
  }

  // Gaps that meet are scanned as one: a header may lie across two.
  void merge_gaps() {
    std::sort(gaps_.begin(), gaps_.end(),
              [](const Gap& a, const Gap& b) { return a.from < b.from; });
    std::vector<Gap> merged;
    for (const Gap& gap : gaps_) {
      if (!merged.empty() && gap.from <= merged.back().to)
        merged.back().to = std::max(merged.back().to, gap.to);
      else
        merged.push_back(gap);
    }
    gaps_ = std::move(merged);
    gaps_closed_ = true;
  }

  void scan_gaps(ScanPass pass) {
    expected_ = {};
    for (const Gap& gap : gaps_) scan(gap, gap.from, gap.to, pass);
  }

  // Every byte offset of the gap from `from` on, before `until`; a block
  // found is read once. Gives the offset to go on from, past the gap when
  // it is done.
  uint64_t scan(const Gap& gap, uint64_t from, uint64_t until, ScanPass pass) {
    const bool by_structure = chain_fields().has_value();
    uint64_t pos = from;
    while (pos + format::kHeaderSize <= gap.to && pos < until) {
      pos = next_scanned_kind(pos, gap.to);
      if (pos + format::kHeaderSize > gap.to || pos >= until) break;
      const uint32_t p = static_cast<uint32_t>(pos);
      const std::optional<format::BlockHeader> h = plausible_header(p);
      if (h && h->kind == format::kKindRecord) {
        const std::optional<uint32_t> fields = fitting_fields(*h);
        if (fields && backed(*h, *fields, by_structure)) {
          found_record(*h, *fields, pass);
          expect_next(*h);
          // Past its table only: a block that lost bytes (a range deleted)
          // claims the start of the next as its own.
          pos += format::min_record_used(*fields);
          continue;
        }
      } else if (h && is_filter_structure(*h, byte_reader()) && structure_backed(*h)) {
        if (pass == ScanPass::Learn || (pass == ScanPass::Keep && by_structure))
          note_structure(*h, layout_.found);
        expect_next(*h);
      }
      ++pos;
    }
    return pos + format::kHeaderSize > gap.to ? gap.to : pos;
  }

  // The blocks a scan of the gaps (as the last pass made it) finds before
  // `until`, handed over.
  struct ListingScan {
    size_t gap = 0;
    uint64_t from = 0;  // in gaps_[gap]
  };
  void list_found_before(ListingScan& at, uint64_t until) {
    while (at.gap < gaps_.size()) {
      const Gap& gap = gaps_[at.gap];
      at.from = scan(gap, std::max<uint64_t>(at.from, gap.from), until, ScanPass::List);
      if (at.from < gap.to) return;
      ++at.gap;
    }
  }

  // The chain's blocks, told apart as the walk told them, and the records
  // the scan found between them: a second walk and scan, so that nothing is
  // held per block.
  void list_in_file_order() {
    Structure replay;
    ListingScan at;
    expected_ = {};
    const bool scanned = !options_.head_only && layout_.fields;
    const format::ChainStop stop = format::walk_chain(in_, [&](const format::BlockHeader& h) {
      ++listed_.chain;
      if (scanned) list_found_before(at, h.pos);
      if (h.kind == format::kKindRecord) {
        hand_over({h, true,
                   layout_.fields ? record_fault(h, *layout_.fields)
                                  : format::RecordFault::DataStartOff});
        return !options_.head_only;
      }
      // A block the filter reads nothing from may be a record block whose
      // kind byte was hit: the chain passes over it.
      const bool in_use = note_structure(h, replay);
      hand_over({h, in_use || !looks_like_record(h, fields_of(replay)), format::RecordFault::None});
      return true;
    });
    if (scanned) list_found_before(at, UINT64_MAX);
    stop_on_failed_read();
    if (stop.reason != layout_.stop.reason || stop.pos != layout_.stop.pos ||
        listed_.chain != chain_blocks() || listed_.found != scan_found_)
      throw LayoutReadError("the file changed while it was read: its blocks from byte " +
                            std::to_string(std::min(stop.pos, layout_.stop.pos)) +
                            " on differ from its first reading" + kReadAgain);
  }

  // A read the file refused leaves the layout without the bytes behind it:
  // what it would say of them is not damage, they were never seen.
  void stop_on_failed_read() const { host::stop_on_failed_read(in_); }

  uint64_t chain_blocks() const {
    uint64_t blocks = layout_.chain_records;
    for (const auto& [kind, count] : layout_.blocks_by_kind)
      if (kind != format::kKindRecord) blocks += count;
    return blocks;
  }

  // The record blocks a listing hands over: the chain's and those the scan
  // found (the other kinds are counted as the walk meets them).
  void count_kinds() {
    const uint64_t records = layout_.chain_records + scan_found_;
    if (records) layout_.blocks_by_kind[format::kKindRecord] = records;
  }

  void hand_over(const LayoutBlock& block) {
    if (options_.list_blocks) layout_.blocks.push_back(block);
    if (options_.on_block) options_.on_block(layout_, block);
  }

  // The first header position from pos on, before a header would pass
  // `to`, whose kind byte the scan looks at; `to` when there is none.
  uint64_t next_scanned_kind(uint64_t pos, uint64_t to) {
    while (pos + format::kHeaderSize <= to) {
      const auto count = static_cast<uint32_t>(std::min<uint64_t>(kScanStep, to - pos));
      const uint8_t* bytes = in_.span(static_cast<uint32_t>(pos), count);
      if (!bytes) return to;
      for (uint32_t i = format::kHeaderKind; i < count; ++i)
        if (kScannedKinds[bytes[i]]) return pos + i - format::kHeaderKind;
      pos += count - format::kHeaderKind;
    }
    return to;
  }

  void found_record(const format::BlockHeader& h, uint32_t fields, ScanPass pass) {
    if (pass == ScanPass::Learn) {
      ++found_claims_[fields];
      return;
    }
    if (fields != *layout_.fields) return;
    if (pass == ScanPass::List) {
      ++listed_.found;
      hand_over({h, false, format::RecordFault::None});
      return;
    }
    note_cut_inside(h.pos);
    ++scan_found_;
    ++layout_.found_records;
    note(h.pos >= layout_.stop.pos ? DamageKind::ChainEndsEarly : DamageKind::RecordsPassedOver,
         h.pos);
  }

  // The chain records met before the fields were known, walked again.
  template <typename Visit>
  void rewalk_pending(Visit&& visit) {
    if (pending_ == 0) return;
    format::walk_chain(in_, [&](const format::BlockHeader& h) {
      if (h.kind == format::kKindRecord) visit(h);
      return h.pos < last_pending_;
    });
  }

  // The layout version: the version block's byte; without one, the names
  // block's kind, or the descriptor size that divides the descriptor block.
  void decide_version() {
    const Structure& c = layout_.chain;
    const Structure& found = layout_.found;
    if (const std::optional<uint32_t> version = c.version ? c.version : found.version) {
      layout_.v4 = is_v4(*version);
      layout_.version_from = VersionFrom::VersionBlock;
      return;
    }
    const bool names_v4 = c.names_v4 || found.names_v4;
    const bool names_v3 = c.names_v3 || found.names_v3;
    if (names_v4 != names_v3) {
      layout_.v4 = names_v4;
      layout_.version_from = VersionFrom::NamesBlock;
      return;
    }
    const uint16_t used = c.descriptors ? c.descriptors_used : found.descriptors_used;
    if (!c.descriptors && !found.descriptors) return;
    const uint32_t entries = used - format::kHeaderSize;
    const bool fits_v4 = entries % format::kDescSizeV4 == 0;
    const bool fits_v3 = entries % format::kDescSizeV3 == 0;
    if (fits_v4 == fits_v3) return;
    layout_.v4 = fits_v4;
    layout_.version_from = VersionFrom::Descriptors;
  }

  void decide_fields() {
    if (const std::optional<uint32_t> fields = chain_fields()) {
      layout_.fields = fields;
      layout_.fields_from = options_.fields ? FieldsFrom::Given : FieldsFrom::Descriptors;
      return;
    }
    std::map<uint32_t, uint64_t> claims = claims_;
    for (const auto& [fields, count] : found_claims_) claims[fields] += count;
    rewalk_pending([&](const format::BlockHeader& h) {
      const uint8_t* bytes = in_.span(h.pos, format::kHeaderSize + format::kRecEndOffsets);
      const std::optional<uint32_t> claimed = bytes ? format::fields_claimed(bytes) : std::nullopt;
      if (claimed && record_fault(h, *claimed) == format::RecordFault::None) ++claims[*claimed];
    });
    const auto top = std::max_element(claims.begin(), claims.end(),
                                      [](auto& a, auto& b) { return a.second < b.second; });
    const std::optional<uint32_t> from_descriptors = found_descriptor_fields(claims);
    if (from_descriptors && (top == claims.end() || claims.count(*from_descriptors))) {
      layout_.fields = from_descriptors;
      layout_.fields_from = FieldsFrom::Descriptors;
    } else if (top != claims.end() && top->second >= kLeastClaims) {
      layout_.fields = top->first;
      layout_.fields_from = FieldsFrom::Records;
    }
  }

  // The descriptor block of the chain (without a version block) or one it
  // does not reach, read in the layout version decided. When nothing told
  // the version, the descriptor size that gives a field count the record
  // blocks claim decides it.
  std::optional<uint32_t> found_descriptor_fields(const std::map<uint32_t, uint64_t>& claims) {
    const Structure& c = layout_.chain;
    const Structure& found = layout_.found;
    if (!c.descriptors && !found.descriptors) return std::nullopt;
    const uint16_t used = c.descriptors ? c.descriptors_used : found.descriptors_used;
    if (layout_.version_from == VersionFrom::Unknown) {
      for (const bool v4 : {true, false})
        if (claims.count(format::descriptor_count(used, v4))) {
          layout_.v4 = v4;
          layout_.version_from = VersionFrom::Descriptors;
          break;
        }
    }
    return format::descriptor_count(used, layout_.v4);
  }

  void check_pending_records() {
    rewalk_pending([&](const format::BlockHeader& h) {
      if (layout_.fields) check_chain_record(h, *layout_.fields);
    });
  }

  void check_structure() {
    const Structure& s = layout_.chain;
    if (!s.version) {
      // Not a database, or one that lost its start.
      if (layout_.is_database()) missing("version", format::kChainStart);
      return;
    }
    if (!(layout_.v4 ? s.names_v4 : s.names_v3)) missing("field names", format::kChainStart);
    if (!s.descriptors) missing("field descriptor", format::kChainStart);
    if (!s.settings) {
      missing("settings", format::kChainStart);
    } else if (s.settings_used < format::kSettingsMinUsed) {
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
      case DamageKind::RecordNotSound:
        return n + " record blocks whose fields lie outside their own bytes, not written, " +
               "the first at " + at(d.offset) + " (" + d.what + ")";
      case DamageKind::EndMarkMissing:
        return "the chain runs to the end of the file (" + at(d.offset) +
               ") without its end mark: the file may have been cut after its last block";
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
  uint64_t scan_found_ = 0;  // record blocks the scan found
  struct Listed {
    uint64_t chain = 0, found = 0;
  } listed_;                  // what the listing handed over, to hold against the first reading
  bool gaps_closed_ = false;  // the gaps are merged and being scanned
  uint64_t pending_ = 0;      // chain records met before the fields were known
  uint32_t last_pending_ = 0;
  std::optional<format::BlockHeader>
      covered_record_;           // the last chain block, when a plausible record
  uint64_t covered_number_ = 0;  // its number in the chain
  bool cut_by_zeros_ = false;    // its tail was found zeroed
  // Chain records whose used bytes are scanned again, in chain order.
  struct Rescanned {
    uint32_t pos;
    uint64_t used_end;
    uint64_t number;
    bool cut;  // already found cut
  };
  std::vector<Rescanned> rescanned_;
  std::map<uint32_t, uint64_t> found_claims_;  // fields of the records the first scan found
  std::map<uint32_t, uint64_t> claims_;        // fields claimed by chain records that do not fit
  RisingRun rising_[2];            // for the tables the scan meets, at even and at odd offsets
  RisingRun neighbour_rising_[2];  // for those of the blocks they lead to
  // Where the blocks the scan backed say the next header is, nearest first.
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> expected_;
};

}  // namespace

bool FileLayout::is_database() const {
  if (chain_plausible + found_records > 0 && fields) return true;
  if (!chain.version) return false;
  const int others = (v4 ? chain.names_v4 : chain.names_v3).has_value() +
                     chain.descriptors.has_value() + chain.settings.has_value();
  return others >= kLeastStructureBlocks;
}

const char* version_from_text(VersionFrom from) {
  switch (from) {
    case VersionFrom::VersionBlock: return "the version block";
    case VersionFrom::NamesBlock: return "the names block";
    case VersionFrom::Descriptors: return "the descriptors";
    case VersionFrom::Unknown: return "nowhere";
  }
  return "";
}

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
    case DamageKind::EndMarkMissing: return "end mark missing";
    case DamageKind::RecordNotSound: return "record reads past its own bytes";
  }
  return "damage";
}

FileLayout read_layout(ByteWindow& in, const LayoutOptions& options) {
  return LayoutReader(in, options).read();
}

void stop_on_failed_read(const ByteWindow& in) {
  if (in.failed_at()) throw LayoutReadError(in.failure_text() + kUnreadableAdvice);
}

}  // namespace qad::host
