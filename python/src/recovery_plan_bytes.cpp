/*
 * Turns a recovery plan into one string of bytes and back. The writer appends each field to a
 * growing string after a fixed opening text; the reader checks that text, then walks the same
 * bytes with a cursor. No field carries a tag or a type, so each get function must read exactly
 * the fields its put function wrote, in the same order. Integers, flags and enums take eight bytes
 * each, and texts and lists begin with their length. Bytes that end early, run on too long or hold
 * impossible record positions raise PlanBytesError.
 */
#include "recovery_plan_bytes.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace qad::python {
namespace {

// What the bytes begin with: a plan of another layout of these bytes is
// refused, not misread.
constexpr char kMagic[] = "qad-recovery-plan-1";
// Less one for the literal's closing NUL, which is not written: 19 bytes.
constexpr size_t kMagicSize = sizeof kMagic - 1;

// Collects the bytes; the opening text goes in at construction, so it precedes every field.
class Out {
 public:
  Out() { bytes_.append(kMagic, kMagicSize); }

  template <typename T>
  void value(T v) {
    // An enum goes out as its underlying integer, through a second call that takes the other
    // branch.
    if constexpr (std::is_enum_v<T>) {
      value(static_cast<std::underlying_type_t<T>>(v));
    } else {
      static_assert(std::is_integral_v<T>);
      using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
      // Widening by the type's own signedness first lets a negative number survive: an int8_t of
      // -1 becomes eight 0xFF bytes, and narrowing on the way back gives -1 again.
      const auto wide = static_cast<uint64_t>(static_cast<Wide>(v));
      // Low byte first by shifting, so the result does not depend on the machine's byte order: 300
      // is written as 2C 01 and six zero bytes.
      for (int shift = 0; shift < 64; shift += 8)
        bytes_.push_back(static_cast<char>(wide >> shift));
    }
  }

  // An empty optional takes eight bytes, the flag alone; a filled one takes the flag and then its
  // value.
  template <typename T>
  void optional(const std::optional<T>& v) {
    value(v.has_value());
    if (v) value(*v);
  }

  // The length goes first, so a text may hold NUL bytes.
  void text(const std::string& s) {
    value(s.size());
    bytes_ += s;
  }

  template <typename T, typename Each>
  void list(const std::vector<T>& items, Each&& each) {
    value(items.size());
    for (const T& item : items) each(*this, item);
  }

  // Moves the string out, so it must be the last call on this object.
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads through a cursor, at_, that never passes the end of the bytes; the subtractions from
// size() below rely on that, as they would otherwise wrap round. It keeps a reference, so the
// string must outlive it.
class In {
 public:
  explicit In(const std::string& bytes) : bytes_(bytes) {
    // A string shorter than the opening text compares unequal and is refused here too, so at_
    // starts within the bytes.
    if (bytes.compare(0, kMagicSize, kMagic, kMagicSize) != 0)
      throw PlanBytesError("not a recovery plan of this qad");
    at_ = kMagicSize;
  }

  template <typename T>
  T value() {
    if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(value<std::underlying_type_t<T>>());
    } else {
      static_assert(std::is_integral_v<T>);
      constexpr size_t kWidth = 8;
      if (bytes_.size() - at_ < kWidth) throw PlanBytesError("a recovery plan cut short");
      uint64_t wide = 0;
      // The cast to uint8_t matters where char is signed: a byte of 0xFF would otherwise not widen
      // to 255.
      for (size_t i = 0; i < kWidth; ++i)
        wide |= uint64_t{static_cast<uint8_t>(bytes_[at_ + i])} << (8 * i);
      at_ += kWidth;
      return static_cast<T>(wide);
    }
  }

  template <typename T>
  std::optional<T> optional() {
    if (!value<bool>()) return std::nullopt;
    return value<T>();
  }

  std::string text() {
    // Reads the length and moves at_ past it, so it has to come before substr. As count() has
    // checked the size against what is left, substr returns exactly that many bytes.
    const size_t size = count();
    std::string s = bytes_.substr(at_, size);
    at_ += size;
    return s;
  }

  template <typename T, typename Each>
  std::vector<T> list(Each&& each) {
    // The items are made first, with their number already checked by count(), and then filled in
    // place; this is why the callbacks take a reference to an item instead of returning one.
    std::vector<T> items(count());
    for (T& item : items) each(*this, item);
    return items;
  }

  // To be called after the last field: it is what tells a complete plan from one with extra bytes
  // behind it.
  void check_end() const {
    if (at_ != bytes_.size()) throw PlanBytesError("a recovery plan with bytes past its end");
  }

 private:
  // A count of items, each at least a byte: never more than the bytes left,
  // so that bytes made up cannot ask for more memory than they hold.
  size_t count() {
    // With 100 bytes left, a count of 101 is refused. A count within the bound may still be too
    // large for the items, and then value() throws once the bytes run out.
    const auto n = value<uint64_t>();
    if (n > bytes_.size() - at_) throw PlanBytesError("a recovery plan cut short");
    return static_cast<size_t>(n);
  }

  const std::string& bytes_;
  size_t at_ = 0;
};

// Each struct of the plan is taken apart below by a structured binding of
// all its fields, on both ways: a field added to one stops this file from
// compiling until the field travels (or is named here as one that does not).

void put_positions(Out& out, const host::BlockPositions& positions) {
  out.list(positions.runs(), [](Out& o, const host::BlockPositions::Run& run) {
    const auto& [first, step, count] = run;
    o.value(first);
    o.value(step);
    o.value(count);
  });
}

// Unpacks each run and appends its positions one by one, so the runs held in the result are built
// by BlockPositions itself, not copied from the bytes.
host::BlockPositions get_positions(In& in) {
  host::BlockPositions positions;
  // Not bounded by count(): nothing is allocated from this number, and a false one ends when
  // value() finds no more bytes.
  const size_t runs = in.value<uint64_t>();
  for (size_t r = 0; r < runs; ++r) {
    const auto first = in.value<uint32_t>();
    const auto step = in.value<uint32_t>();
    const auto count = in.value<uint32_t>();
    // A step of 0 would repeat the first position; a run of one record may have any step.
    if (count > 1 && step == 0) throw PlanBytesError("a recovery plan with a record listed twice");
    for (uint64_t i = 0; i < count; ++i) {
      // i is 64 bits wide, so neither product nor sum can wrap. A run from 4294967000 with step
      // 1024 gives 4294968024 for its second record, which is past UINT32_MAX and refused.
      const uint64_t pos = first + i * step;
      if (pos > UINT32_MAX) throw PlanBytesError("a recovery plan with a record past 4 GiB");
      positions.push_back(static_cast<uint32_t>(pos));
    }
  }
  positions.shrink_to_fit();
  return positions;
}

void put_structure(Out& out, const host::Structure& s) {
  const auto& [version, names_v3, names_v4, descriptors, settings, descriptors_used,
               settings_used] = s;
  // The five optionals share one type, so a loop over their addresses handles them; the reader
  // must keep the same order.
  for (const auto* block : {&version, &names_v3, &names_v4, &descriptors, &settings})
    out.optional(*block);
  out.value(descriptors_used);
  out.value(settings_used);
}

// The binding checks only the number of fields. The types named in the reads must follow the
// struct by hand: a field made wider there would still compile but lose its high bits here.
host::Structure get_structure(In& in) {
  host::Structure s;
  auto& [version, names_v3, names_v4, descriptors, settings, descriptors_used, settings_used] = s;
  for (auto* block : {&version, &names_v3, &names_v4, &descriptors, &settings})
    *block = in.optional<uint32_t>();
  descriptors_used = in.value<uint16_t>();
  settings_used = in.value<uint16_t>();
  return s;
}

void put_stop(Out& out, const format::ChainStop& stop) {
  const auto& [reason, pos] = stop;
  out.value(reason);
  out.value(pos);
}

format::ChainStop get_stop(In& in) {
  format::ChainStop stop;
  auto& [reason, pos] = stop;
  reason = in.value<format::ChainEnd>();
  pos = in.value<uint32_t>();
  return stop;
}

void put_cut_inside(Out& out, const host::CutInside& c) {
  const auto& [record, intact_end, number, by_zeros] = c;
  out.value(record);
  out.value(intact_end);
  out.value(number);
  out.value(by_zeros);
}

void get_cut_inside(In& in, host::CutInside& c) {
  auto& [record, intact_end, number, by_zeros] = c;
  record = in.value<uint32_t>();
  intact_end = in.value<uint32_t>();
  number = in.value<uint64_t>();
  by_zeros = in.value<bool>();
}

void put_damage(Out& out, const host::Damage& d) {
  const auto& [kind, offset, count, what] = d;
  out.value(kind);
  out.value(offset);
  out.value(count);
  out.text(what);
}

void get_damage(In& in, host::Damage& d) {
  auto& [kind, offset, count, what] = d;
  kind = in.value<host::DamageKind>();
  offset = in.value<uint32_t>();
  count = in.value<uint64_t>();
  what = in.text();
}

// A plan's layout lists no blocks (a plan handed to a reader never keeps
// them) and cuts no runs (a plan is read one record at a time).
void put_layout(Out& out, const host::FileLayout& l) {
  // runs and blocks are bound only to complete the list of fields; they are not written, and the
  // reader leaves them as a new FileLayout has them.
  const auto& [file_size, stop, chain, found, first_record, v4, version_from, fields, fields_from,
               chain_records, chain_plausible, found_records, blocks_by_kind, not_written,
               cut_inside, runs, damage, blocks] = l;
  out.value(file_size);
  put_stop(out, stop);
  put_structure(out, chain);
  put_structure(out, found);
  out.optional(first_record);
  out.value(v4);
  out.value(version_from);
  out.optional(fields);
  out.value(fields_from);
  out.value(chain_records);
  out.value(chain_plausible);
  out.value(found_records);
  out.value(blocks_by_kind.size());
  for (const auto& [kind, count] : blocks_by_kind) {
    out.value(kind);
    out.value(count);
  }
  put_positions(out, not_written);
  out.list(cut_inside, put_cut_inside);
  out.list(damage, put_damage);
}

host::FileLayout get_layout(In& in) {
  host::FileLayout l;
  auto& [file_size, stop, chain, found, first_record, v4, version_from, fields, fields_from,
         chain_records, chain_plausible, found_records, blocks_by_kind, not_written, cut_inside,
         runs, damage, blocks] = l;
  file_size = in.value<uint32_t>();
  stop = get_stop(in);
  chain = get_structure(in);
  found = get_structure(in);
  first_record = in.optional<uint32_t>();
  v4 = in.value<bool>();
  version_from = in.value<host::VersionFrom>();
  fields = in.optional<uint32_t>();
  fields_from = in.value<host::FieldsFrom>();
  chain_records = in.value<uint64_t>();
  chain_plausible = in.value<uint64_t>();
  found_records = in.value<uint64_t>();
  const size_t kinds = in.value<uint64_t>();
  for (size_t i = 0; i < kinds; ++i) {
    const auto kind = in.value<uint8_t>();
    // A kind that comes twice in the bytes keeps the later count.
    blocks_by_kind[kind] = in.value<uint64_t>();
  }
  not_written = get_positions(in);
  cut_inside = in.list<host::CutInside>(get_cut_inside);
  damage = in.list<host::Damage>(get_damage);
  return l;
}

void put_patch(Out& out, const host::BytePatch& p) {
  const auto& [pos, value, step, count] = p;
  out.value(pos);
  out.value(value);
  out.value(step);
  out.value(count);
}

void get_patch(In& in, host::BytePatch& p) {
  auto& [pos, value, step, count] = p;
  pos = in.value<uint32_t>();
  value = in.value<uint8_t>();
  step = in.value<uint32_t>();
  count = in.value<uint32_t>();
}

// The record's own fields come first, then the number paired with it.
void put_cut(Out& out, const std::pair<host::CutRecord, size_t>& cut) {
  const auto& [pos, first_empty, fields, by, intact_end, number] = cut.first;
  out.value(pos);
  out.value(first_empty);
  out.value(fields);
  out.value(by);
  out.value(intact_end);
  out.value(number);
  out.value(cut.second);
}

void get_cut(In& in, std::pair<host::CutRecord, size_t>& cut) {
  auto& [pos, first_empty, fields, by, intact_end, number] = cut.first;
  pos = in.value<uint32_t>();
  first_empty = in.value<uint32_t>();
  fields = in.value<uint32_t>();
  by = in.value<host::CutBy>();
  intact_end = in.value<uint32_t>();
  number = in.value<uint64_t>();
  cut.second = in.value<size_t>();
}

template <typename A, typename B>
void put_pairs(Out& out, const std::vector<std::pair<A, B>>& pairs) {
  out.list(pairs, [](Out& o, const std::pair<A, B>& p) {
    o.value(p.first);
    o.value(p.second);
  });
}

// The types must be named by the caller, since nothing in the bytes tells them.
template <typename A, typename B>
std::vector<std::pair<A, B>> get_pairs(In& in) {
  return in.list<std::pair<A, B>>([](In& i, std::pair<A, B>& p) {
    p.first = i.value<A>();
    p.second = i.value<B>();
  });
}

}  // namespace

// Sets the order of the whole plan, with the layout last; plan_from_bytes mirrors it line by line.
std::string plan_bytes(const host::RecoveryPlan& plan) {
  const auto& [head, records, from_chain, from_scan, structure_from, unreadable, lost_lengths, cut,
               cut_patches, gap_from, gap_size, past_view, layout] = plan;
  Out out;
  out.text(std::string(head.begin(), head.end()));
  put_positions(out, records);
  out.value(from_chain);
  out.value(from_scan);
  out.text(structure_from);
  put_pairs(out, unreadable);
  put_pairs(out, lost_lengths);
  out.list(cut, put_cut);
  out.list(cut_patches, put_patch);
  out.value(gap_from);
  out.value(gap_size);
  out.list(past_view, [](Out& o, uint32_t pos) { o.value(pos); });
  put_layout(out, layout);
  return out.take();
}

// Either returns a plan filled from all the bytes or throws; a partly read plan never reaches the
// caller.
host::RecoveryPlan plan_from_bytes(const std::string& bytes) {
  In in(bytes);
  host::RecoveryPlan plan;
  auto& [head, records, from_chain, from_scan, structure_from, unreadable, lost_lengths, cut,
         cut_patches, gap_from, gap_size, past_view, layout] = plan;
  const std::string head_bytes = in.text();
  head.assign(head_bytes.begin(), head_bytes.end());
  records = get_positions(in);
  from_chain = in.value<uint64_t>();
  from_scan = in.value<uint64_t>();
  structure_from = in.text();
  unreadable = get_pairs<uint32_t, uint32_t>(in);
  lost_lengths = get_pairs<uint32_t, uint16_t>(in);
  cut = in.list<std::pair<host::CutRecord, size_t>>(get_cut);
  cut_patches = in.list<host::BytePatch>(get_patch);
  gap_from = in.value<uint32_t>();
  gap_size = in.value<uint32_t>();
  past_view = in.list<uint32_t>([](In& i, uint32_t& pos) { pos = i.value<uint32_t>(); });
  layout = get_layout(in);
  // Only now has every field been read, so any byte left over is an error.
  in.check_end();
  return plan;
}

}  // namespace qad::python
