#include "health_map.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qad::tool {
namespace {

namespace f = qad::format;

constexpr double kWidth = 1200, kMargin = 20, kStripTop = 50, kStripHeight = 60;
constexpr double kMissedTop = kStripTop + kStripHeight + 4, kMissedHeight = 10;
constexpr double kLegendTop = 160, kHeight = 260;
constexpr double kLeastWidth = 0.5;  // a block too narrow to see still shows

constexpr char kUnreadColour[] = "#d9d9d9";
constexpr char kDamagedColour[] = "#c0392b";
constexpr char kMissedColour[] = "#e67e22";

struct Style {
  const char* colour;
  const char* label;
};

// By kind; everything else is "other".
Style style_of(uint8_t kind) {
  switch (kind) {
    case f::kKindRecord: return {"#3b82c4", "record"};
    case f::kKindVersion: return {"#8e44ad", "version"};
    case f::kKindNamesV3:
    case f::kKindNamesV4: return {"#27ae60", "names"};
    case f::kKindDescriptors: return {"#f1c40f", "descriptors"};
    case f::kKindSettings: return {"#16a085", "settings"};
    default: return {"#7f8c8d", "other"};
  }
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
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

// Blocks next to each other drawn alike become one rectangle.
struct Run {
  uint64_t from, to;
  const char* fill;
  bool missed;
};

std::vector<Run> runs_of(const host::FileLayout& layout) {
  std::vector<Run> runs;
  for (const host::LayoutBlock& b : layout.blocks) {
    const bool damaged = b.fault != f::RecordFault::None;
    const char* fill = damaged ? kDamagedColour : style_of(b.header.kind).colour;
    const uint64_t from = b.header.pos;
    const uint64_t to =
        std::min<uint64_t>(std::max(b.header.end(), b.header.used_end()), layout.file_size);
    if (!runs.empty() && runs.back().to == from && runs.back().fill == fill &&
        runs.back().missed == !b.in_chain)
      runs.back().to = to;
    else
      runs.push_back({from, to, fill, !b.in_chain});
  }
  return runs;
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
  for (const uint8_t kind : {f::kKindRecord, f::kKindVersion, f::kKindNamesV4, f::kKindDescriptors,
                             f::kKindSettings, uint8_t{0}})
    item(style_of(kind).colour, style_of(kind).label);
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

std::string health_map_svg(const std::string& title, const host::FileLayout& layout) {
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
         std::to_string(layout.damage.size()) + " kinds of fault</text>\n";
  svg += rect(kMargin, kStripTop, kWidth - 2 * kMargin, kStripHeight, kUnreadColour);
  for (const Run& run : runs_of(layout)) {
    const double x = x_of(run.from), w = x_of(run.to) - x;
    svg += rect(x, kStripTop, w, kStripHeight, run.fill);
    if (run.missed) svg += rect(x, kMissedTop, w, kMissedHeight, kMissedColour);
  }
  for (const host::Damage& d : layout.damage)
    svg += "<path d=\"M" + number(x_of(d.offset)) + " " + number(kStripTop - 2) +
           " l-6 -10 h12 z\" fill=\"" + kDamagedColour + "\"><title>" + escaped(d.what) +
           "</title></path>\n";
  svg += legend();
  return svg + "</svg>\n";
}

}  // namespace qad::tool
