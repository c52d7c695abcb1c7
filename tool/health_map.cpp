#include "health_map.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "markup_text.h"
#include "terminal_text.h"

namespace qad::tool {
namespace {

constexpr double kWidth = 1200, kMargin = 20, kStripTop = 50, kStripHeight = 60;
constexpr double kMissedTop = kStripTop + kStripHeight + 4, kMissedHeight = 10;
constexpr double kLegendTop = 160, kHeight = 260;
constexpr double kLeastWidth = 0.5;  // a block too narrow to see still shows
// The strip is drawn in cells of half a pixel: the map has the same bounded
// size for a file of a few blocks and one of millions.
constexpr size_t kCells = 2 * static_cast<size_t>(kWidth - 2 * kMargin);

constexpr char kUnreadColour[] = "#d9d9d9";
constexpr char kDamagedColour[] = "#c0392b";
constexpr char kMissedColour[] = "#e67e22";

struct Style {
  const char* colour;
  const char* label;
};

// What a cell may be drawn as: a kind of block, or a damaged block.
enum Shade : size_t {
  kRecord,
  kVersion,
  kNames,
  kDescriptors,
  kSettings,
  kOther,
  kDamaged,
  kShades
};

constexpr Style kStyles[kShades] = {{"#3b82c4", "record"},
                                    {"#8e44ad", "version"},
                                    {"#27ae60", "names"},
                                    {"#f1c40f", "descriptors"},
                                    {"#16a085", "settings"},
                                    {"#7f8c8d", "other"},
                                    {kDamagedColour, "damaged block"}};

Shade shade_of(uint8_t kind) {
  switch (kind) {
    case format::kKindRecord: return kRecord;
    case format::kKindVersion: return kVersion;
    case format::kKindNamesV3:
    case format::kKindNamesV4: return kNames;
    case format::kKindDescriptors: return kDescriptors;
    case format::kKindSettings: return kSettings;
    default: return kOther;
  }
}

// Safe in XML text and attributes, valid UTF-8 whatever the name holds, and
// every control visible.
std::string escaped(const std::string& text) {
  std::string out;
  append_markup_text(out, escape_controls(text), Markup::Xml);
  return out;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string rect(double x, double y, double w, double h, const char* fill) {
  return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" +
         number(std::max(w, kLeastWidth)) + "\" height=\"" + number(h) + "\" fill=\"" + fill +
         "\"/>\n";
}

// The strip cut into cells of equal bytes, each knowing how many of its
// bytes each shade covers and how many belong to blocks the chain misses.
// Whole cells a block covers are added as differences, so that the work is
// linear in the blocks plus the cells, however long the blocks are.
}  // namespace

class HealthMap::Cells {
 public:
  explicit Cells(uint64_t file_size)
      : file_size_(std::max<uint64_t>(file_size, 1)),
        cell_bytes_((file_size_ + kCells - 1) / kCells),
        count_((file_size_ + cell_bytes_ - 1) / cell_bytes_),
        bytes_(count_ + 1),
        whole_(count_ + 1) {}

  void add(uint64_t from, uint64_t to, Shade shade, bool missed) {
    to = std::min(std::max(to, from + 1), file_size_);
    if (from >= to) return;
    const size_t first = from / cell_bytes_, last = (to - 1) / cell_bytes_;
    if (first == last) {
      part(first, to - from, shade, missed);
      return;
    }
    part(first, (first + 1) * cell_bytes_ - from, shade, missed);
    part(last, to - last * cell_bytes_, shade, missed);
    if (last > first + 1) {
      ++whole_[first + 1].shades[shade];
      --whole_[last].shades[shade];
      if (missed) {
        ++whole_[first + 1].missed;
        --whole_[last].missed;
      }
    }
  }

  size_t count() const { return count_; }
  uint64_t start(size_t cell) const { return std::min<uint64_t>(cell * cell_bytes_, file_size_); }

  // Adds the whole cells in; call once, after the last add.
  void settle() {
    Counts running;
    for (size_t c = 0; c < count_; ++c) {
      for (size_t s = 0; s < kShades; ++s) {
        running.shades[s] += whole_[c].shades[s];
        bytes_[c].shades[s] += running.shades[s] * span(c);
      }
      running.missed += whole_[c].missed;
      bytes_[c].missed += running.missed * span(c);
    }
  }

  // The fill of a cell: red when any damaged block lies in it (damage is
  // never hidden), else the shade that covers most of it; null when most of
  // it holds nothing readable.
  const char* fill(size_t cell) const {
    const Counts& c = bytes_[cell];
    if (c.shades[kDamaged]) return kDamagedColour;
    uint64_t covered = 0;
    size_t top = kRecord;
    for (size_t s = 0; s < kShades; ++s) {
      covered += c.shades[s];
      if (c.shades[s] > c.shades[top]) top = s;
    }
    const uint64_t unread = span(cell) > covered ? span(cell) - covered : 0;
    return c.shades[top] > unread ? kStyles[top].colour : nullptr;
  }
  bool missed(size_t cell) const { return bytes_[cell].missed > 0; }

 private:
  struct Counts {
    uint64_t shades[kShades] = {};
    uint64_t missed = 0;
  };

  uint64_t span(size_t cell) const { return start(cell + 1) - start(cell); }

  void part(size_t cell, uint64_t bytes, Shade shade, bool missed) {
    bytes_[cell].shades[shade] += bytes;
    if (missed) bytes_[cell].missed += bytes;
  }

  uint64_t file_size_, cell_bytes_;
  size_t count_;
  std::vector<Counts> bytes_;
  // Per cell: the blocks that cover it whole from there on, less those that
  // stop before it; unsigned, the differences wrap and add up right.
  std::vector<Counts> whole_;
};

namespace {

// Cells next to each other drawn alike become one rectangle.
template <typename Draw, typename Key>
void draw_runs(const HealthMap::Cells& cells, Key key, Draw draw) {
  size_t from = 0;
  for (size_t c = 1; c <= cells.count(); ++c)
    if (c == cells.count() || key(c) != key(from)) {
      draw(key(from), cells.start(from), cells.start(c));
      from = c;
    }
}

std::string legend() {
  std::string out;
  double x = kMargin;
  const auto item = [&](const char* fill, const char* label) {
    out += rect(x, kLegendTop, 14, 14, fill);
    out += "<text x=\"" + number(x + 20) + "\" y=\"" + number(kLegendTop + 12) + "\">" + label +
           "</text>\n";
    x += 150;
  };
  for (const Shade shade : {kRecord, kVersion, kNames, kDescriptors, kSettings, kOther})
    item(kStyles[shade].colour, kStyles[shade].label);
  x = kMargin;
  out += "<g transform=\"translate(0,28)\">\n";
  item(kDamagedColour, "damaged block");
  item(kMissedColour, "missed by the chain (found by the scan)");
  x += 150;
  item(kUnreadColour, "nothing readable");
  out += "<path d=\"M" + number(x + 7) + " " + number(kLegendTop) + " l-6 -10 h12 z\" fill=\"" +
         kDamagedColour + "\"/>\n<text x=\"" + number(x + 20) + "\" y=\"" + number(kLegendTop + 2) +
         "\">fault</text>\n</g>\n";
  return out;
}

}  // namespace

HealthMap::HealthMap(uint32_t file_size) : cells_(std::make_unique<Cells>(file_size)) {}

HealthMap::~HealthMap() = default;

void HealthMap::add(const host::LayoutBlock& b) {
  const Shade shade = b.fault != format::RecordFault::None ? kDamaged : shade_of(b.header.kind);
  cells_->add(b.header.pos, std::max(b.header.end(), b.header.used_end()), shade, !b.in_chain);
}

std::string HealthMap::svg(const std::string& title, const host::FileLayout& layout) {
  const double scale =
      (kWidth - 2 * kMargin) / static_cast<double>(std::max<uint32_t>(layout.file_size, 1));
  const auto x_of = [&](uint64_t pos) { return kMargin + static_cast<double>(pos) * scale; };
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) +
                    "\" height=\"" + number(kHeight) +
                    "\" font-family=\"sans-serif\" font-size=\"12\">\n<title>" + escaped(title) +
                    "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + number(kMargin) + "\" y=\"24\" font-size=\"15\">" + escaped(title) + ": " +
         std::to_string(layout.file_size) + " bytes, " + std::to_string(layout.chain_records) +
         " records in the chain, " + std::to_string(layout.found_records) + " more found, " +
         std::to_string(layout.damage.size()) +
         (layout.damage.size() == 1 ? " kind of fault" : " kinds of fault") + "</text>\n";
  svg += rect(kMargin, kStripTop, kWidth - 2 * kMargin, kStripHeight, kUnreadColour);
  Cells& cells = *cells_;
  cells.settle();
  draw_runs(
      cells, [&](size_t c) { return cells.fill(c); },
      [&](const char* fill, uint64_t from, uint64_t to) {
        if (fill) svg += rect(x_of(from), kStripTop, x_of(to) - x_of(from), kStripHeight, fill);
      });
  draw_runs(
      cells, [&](size_t c) { return cells.missed(c); },
      [&](bool missed, uint64_t from, uint64_t to) {
        if (missed)
          svg += rect(x_of(from), kMissedTop, x_of(to) - x_of(from), kMissedHeight, kMissedColour);
      });
  for (const host::Damage& d : layout.damage)
    svg += "<path d=\"M" + number(x_of(d.offset)) + " " + number(kStripTop - 2) +
           " l-6 -10 h12 z\" fill=\"" + kDamagedColour + "\"><title>" + escaped(d.what) +
           "</title></path>\n";
  svg += legend();
  return svg + "</svg>\n";
}

}  // namespace qad::tool
