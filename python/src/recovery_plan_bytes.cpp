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
constexpr size_t kMagicSize = sizeof kMagic - 1;

class Out {
 public:
  Out() { bytes_.append(kMagic, kMagicSize); }

  template <typename T>
  void value(T v) {
    if constexpr (std::is_enum_v<T>) {
      value(static_cast<std::underlying_type_t<T>>(v));
    } else {
      static_assert(std::is_integral_v<T>);
      using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
      const auto wide = static_cast<uint64_t>(static_cast<Wide>(v));
      for (int shift = 0; shift < 64; shift += 8)
        bytes_.push_back(static_cast<char>(wide >> shift));
    }
  }

  template <typename T>
  void optional(const std::optional<T>& v) {
    value(v.has_value());
    if (v) value(*v);
  }

  void text(const std::string& s) {
    value(s.size());
    bytes_ += s;
  }

  template <typename T, typename Each>
  void list(const std::vector<T>& items, Each&& each) {
    value(items.size());
    for (const T& item : items) each(*this, item);
  }

  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class In {
 public:
  explicit In(const std::string& bytes) : bytes_(bytes) {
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
    const size_t size = count();
    std::string s = bytes_.substr(at_, size);
    at_ += size;
    return s;
  }

  template <typename T, typename Each>
  std::vector<T> list(Each&& each) {
    std::vector<T> items(count());
    for (T& item : items) each(*this, item);
    return items;
  }

  void check_end() const {
    if (at_ != bytes_.size()) throw PlanBytesError("a recovery plan with bytes past its end");
  }

 private:
  // A count of items, each at least a byte: never more than the bytes left,
  // so that bytes made up cannot ask for more memory than they hold.
  size_t count() {
    const auto n = value<uint64_t>();
    if (n > bytes_.size() - at_) throw PlanBytesError("a recovery plan cut short");
    return static_cast<size_t>(n);
  }

  const std::string& bytes_;
  size_t at_ = 0;
};

void put_positions(Out& out, const host::BlockPositions& positions) {
  out.list(positions.runs(), [](Out& o, const host::BlockPositions::Run& run) {
    o.value(run.first);
    o.value(run.step);
    o.value(run.count);
  });
}

host::BlockPositions get_positions(In& in) {
  host::BlockPositions positions;
  const size_t runs = in.value<uint64_t>();
  for (size_t r = 0; r < runs; ++r) {
    const auto first = in.value<uint32_t>();
    const auto step = in.value<uint32_t>();
    const auto count = in.value<uint32_t>();
    if (count > 1 && step == 0) throw PlanBytesError("a recovery plan with a record listed twice");
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t pos = first + i * step;
      if (pos > UINT32_MAX) throw PlanBytesError("a recovery plan with a record past 4 GiB");
      positions.push_back(static_cast<uint32_t>(pos));
    }
  }
  positions.shrink_to_fit();
  return positions;
}

void put_structure(Out& out, const host::Structure& s) {
  for (const auto* block : {&s.version, &s.names_v3, &s.names_v4, &s.descriptors, &s.settings})
    out.optional(*block);
  out.value(s.descriptors_used);
  out.value(s.settings_used);
}

host::Structure get_structure(In& in) {
  host::Structure s;
  for (auto* block : {&s.version, &s.names_v3, &s.names_v4, &s.descriptors, &s.settings})
    *block = in.optional<uint32_t>();
  s.descriptors_used = in.value<uint16_t>();
  s.settings_used = in.value<uint16_t>();
  return s;
}

void put_layout(Out& out, const host::FileLayout& l) {
  out.value(l.file_size);
  out.value(l.stop.reason);
  out.value(l.stop.pos);
  put_structure(out, l.chain);
  put_structure(out, l.found);
  out.optional(l.first_record);
  out.value(l.v4);
  out.value(l.version_from);
  out.optional(l.fields);
  out.value(l.fields_from);
  out.value(l.chain_records);
  out.value(l.chain_plausible);
  out.value(l.found_records);
  out.value(l.blocks_by_kind.size());
  for (const auto& [kind, count] : l.blocks_by_kind) {
    out.value(kind);
    out.value(count);
  }
  put_positions(out, l.not_written);
  out.list(l.cut_inside, [](Out& o, const host::CutInside& c) {
    o.value(c.record);
    o.value(c.intact_end);
    o.value(c.number);
    o.value(c.by_zeros);
  });
  out.list(l.damage, [](Out& o, const host::Damage& d) {
    o.value(d.kind);
    o.value(d.offset);
    o.value(d.count);
    o.text(d.what);
  });
}

host::FileLayout get_layout(In& in) {
  host::FileLayout l;
  l.file_size = in.value<uint32_t>();
  l.stop.reason = in.value<format::ChainEnd>();
  l.stop.pos = in.value<uint32_t>();
  l.chain = get_structure(in);
  l.found = get_structure(in);
  l.first_record = in.optional<uint32_t>();
  l.v4 = in.value<bool>();
  l.version_from = in.value<host::VersionFrom>();
  l.fields = in.optional<uint32_t>();
  l.fields_from = in.value<host::FieldsFrom>();
  l.chain_records = in.value<uint64_t>();
  l.chain_plausible = in.value<uint64_t>();
  l.found_records = in.value<uint64_t>();
  const size_t kinds = in.value<uint64_t>();
  for (size_t i = 0; i < kinds; ++i) {
    const auto kind = in.value<uint8_t>();
    l.blocks_by_kind[kind] = in.value<uint64_t>();
  }
  l.not_written = get_positions(in);
  l.cut_inside = in.list<host::CutInside>([](In& i, host::CutInside& c) {
    c.record = i.value<uint32_t>();
    c.intact_end = i.value<uint32_t>();
    c.number = i.value<uint64_t>();
    c.by_zeros = i.value<bool>();
  });
  l.damage = in.list<host::Damage>([](In& i, host::Damage& d) {
    d.kind = i.value<host::DamageKind>();
    d.offset = i.value<uint32_t>();
    d.count = i.value<uint64_t>();
    d.what = i.text();
  });
  return l;
}

void put_patch(Out& out, const host::BytePatch& p) {
  out.value(p.pos);
  out.value(p.value);
  out.value(p.step);
  out.value(p.count);
}

void get_patch(In& in, host::BytePatch& p) {
  p.pos = in.value<uint32_t>();
  p.value = in.value<uint8_t>();
  p.step = in.value<uint32_t>();
  p.count = in.value<uint32_t>();
}

template <typename A, typename B>
void put_pairs(Out& out, const std::vector<std::pair<A, B>>& pairs) {
  out.list(pairs, [](Out& o, const std::pair<A, B>& p) {
    o.value(p.first);
    o.value(p.second);
  });
}

template <typename A, typename B>
std::vector<std::pair<A, B>> get_pairs(In& in) {
  return in.list<std::pair<A, B>>([](In& i, std::pair<A, B>& p) {
    p.first = i.value<A>();
    p.second = i.value<B>();
  });
}

}  // namespace

std::string plan_bytes(const host::RecoveryPlan& plan) {
  Out out;
  out.text(std::string(plan.head.begin(), plan.head.end()));
  put_positions(out, plan.records);
  out.value(plan.from_chain);
  out.value(plan.from_scan);
  out.text(plan.structure_from);
  put_pairs(out, plan.unreadable);
  put_pairs(out, plan.lost_lengths);
  out.list(plan.cut, [](Out& o, const std::pair<host::CutRecord, size_t>& cut) {
    const host::CutRecord& c = cut.first;
    o.value(c.pos);
    o.value(c.first_empty);
    o.value(c.fields);
    o.value(c.by);
    o.value(c.intact_end);
    o.value(c.number);
    o.value(cut.second);
  });
  out.list(plan.cut_patches, put_patch);
  out.value(plan.gap_from);
  out.value(plan.gap_size);
  out.list(plan.past_view, [](Out& o, uint32_t pos) { o.value(pos); });
  put_layout(out, plan.layout);
  return out.take();
}

host::RecoveryPlan plan_from_bytes(const std::string& bytes) {
  In in(bytes);
  host::RecoveryPlan plan;
  const std::string head = in.text();
  plan.head.assign(head.begin(), head.end());
  plan.records = get_positions(in);
  plan.from_chain = in.value<uint64_t>();
  plan.from_scan = in.value<uint64_t>();
  plan.structure_from = in.text();
  plan.unreadable = get_pairs<uint32_t, uint32_t>(in);
  plan.lost_lengths = get_pairs<uint32_t, uint16_t>(in);
  plan.cut = in.list<std::pair<host::CutRecord, size_t>>(
      [](In& i, std::pair<host::CutRecord, size_t>& cut) {
        host::CutRecord& c = cut.first;
        c.pos = i.value<uint32_t>();
        c.first_empty = i.value<uint32_t>();
        c.fields = i.value<uint32_t>();
        c.by = i.value<host::CutBy>();
        c.intact_end = i.value<uint32_t>();
        c.number = i.value<uint64_t>();
        cut.second = i.value<size_t>();
      });
  plan.cut_patches = in.list<host::BytePatch>(get_patch);
  plan.gap_from = in.value<uint32_t>();
  plan.gap_size = in.value<uint32_t>();
  plan.past_view = in.list<uint32_t>([](In& i, uint32_t& pos) { pos = i.value<uint32_t>(); });
  plan.layout = get_layout(in);
  in.check_end();
  return plan;
}

}  // namespace qad::python
