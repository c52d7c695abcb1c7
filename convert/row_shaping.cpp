/*
 * Puts a layer in front of a row writer that picks and reorders columns, lays out plain dates and
 * times and counts second-text values that may have been cut. begin() resolves the chosen columns
 * into one Shaping, which every later row is shaped by, so it has to come before row(), end() and
 * fragment_writer(). Rows written directly and rows of separately formatted fragments go through
 * the same shaping code, each writer with a row buffer of its own, while the counts of cut values
 * are shared and reported at end().
 */
#include "row_shaping.h"

#include <algorithm>
#include <ctime>

#include "ascii_case.h"
#include "qad_format.h"
#include "tool_error.h"
#include "typed_value.h"

namespace qad::tool {
namespace {

// The filter hands a value of the second text type whole up to this many
// stored bytes and cuts a longer one there. Each stored byte is one
// character of a single-byte code page, so the characters of the UTF-8 text
// count the stored bytes. A value stored exactly this long cannot be told
// from a cut one.
constexpr size_t kSecondTextLimit = 250;
constexpr size_t kLayoutRoom = 256;
constexpr int kFirstYear = 1900;

const CutValues::Outcome kSecondTextCut = {
    "reached the 250-byte limit of the second text type and may be cut",
    "reached the 250-byte limit of the second text type and may be cut"};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 & C0 is C0
// and counts, A9 & C0 is 80 and does not, which makes one character.
size_t characters(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Most values are told by their size alone: a UTF-8 text has no more
// characters than bytes.
bool reaches_second_text_limit(const std::string& text) {
  // A text of 249 bytes is settled by the first test. 150 two-byte characters take 300 bytes and
  // pass it, but the count of 150 then stays below the limit.
  return text.size() >= kSecondTextLimit && characters(text) >= kSecondTextLimit;
}

bool all_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string names_of(const std::vector<OutColumn>& columns) {
  std::string out;
  for (const OutColumn& column : columns) out += (out.empty() ? "" : ", ") + column.header;
  return out;
}

std::optional<size_t> named(const std::string& entry, const std::vector<OutColumn>& columns) {
  using Match = bool (*)(const OutColumn&, const std::string&);
  // In order of preference: each rule is tried on all columns before the next one, so with fields
  // "town" and "Town" the entry "Town" finds the second, although the first matches when case is
  // ignored. Within one rule the first column wins.
  const Match matches[] = {
      [](const OutColumn& c, const std::string& e) { return c.header == e; },
      [](const OutColumn& c, const std::string& e) { return c.key == e; },
      [](const OutColumn& c, const std::string& e) {
        return host::same_ignoring_ascii_case(c.header, e);
      },
  };
  for (const Match match : matches)
    for (size_t i = 0; i < columns.size(); ++i)
      if (match(columns[i], entry)) return i;
  return std::nullopt;
}

// A field picked twice gets a key of its own the second time, by the naming
// rule's suffixes ("Town", "Town_2"), so JSON keys and SQL columns stay unique.
void keep_keys_unique(std::vector<OutColumn>& columns) {
  std::vector<std::string> taken;
  auto is_taken = [&](const std::string& key) {
    return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) {
      return host::same_ignoring_ascii_case(t, key);
    });
  };
  // Suffixes are tried on the original key until one is free, so they do not pile up: three times
  // "Town" gives "Town", "Town_2", "Town_3". Keys are settled from left to right, so in "Town",
  // "Town", "Town_2" the second column takes "Town_2" and the third becomes "Town_2_2".
  for (OutColumn& column : columns) {
    const std::string base = column.key;
    for (int suffix = 2; is_taken(column.key); ++suffix)
      column.key = base + "_" + std::to_string(suffix);
    taken.push_back(column.key);
  }
}

std::string laid_out(const std::tm& tm, const std::string& layout, const std::string& value) {
  char out[kLayoutRoom];
  const size_t n = std::strftime(out, sizeof out, layout.c_str(), &tm);
  // strftime returns 0 when the text and its ending null do not fit in the buffer, and also when
  // the layout yields no text; the value is then kept as it was.
  return n ? std::string(out, n) : value;
}

struct Shaping {
  std::vector<size_t> picked;      // positions in the file's row, in output order
  std::vector<OutColumn> columns;  // those picked
  PlainLayouts layouts;
  bool reorders = false;             // not every column in file order
  bool lays_out = false;             // a date or time column gets a layout
  std::vector<size_t> second_texts;  // output positions of second-text columns
};

// Shapes one row at a time into a buffer of its own; one per writer, so
// fragment writers on other threads each have theirs.
class RowShaper {
 public:
  RowShaper(const Shaping& shaping, CutValues& cuts) : shaping_(shaping), cuts_(cuts) {}

  // Returns either the caller's own row, uncopied when nothing changes, or row_, which the next
  // call overwrites; the result must be used before then. Cuts are counted on the incoming values,
  // before any layout changes their text.
  const std::vector<OutValue>& shaped(const std::vector<OutValue>& values) {
    count_cuts(values);
    if (!shaping_.reorders && !shaping_.lays_out) return values;
    row_.resize(shaping_.picked.size());
    for (size_t i = 0; i < shaping_.picked.size(); ++i) {
      const size_t from = shaping_.picked[i];
      // A row with fewer values than the file has columns gives no value for the missing ones.
      // Values are copied, not moved, because the input is const and one field may be picked
      // twice.
      row_[i] = from < values.size() ? values[from] : std::nullopt;
      if (row_[i] && shaping_.lays_out) lay_out(shaping_.columns[i].field_type, *row_[i]);
    }
    return row_;
  }

 private:
  void count_cuts(const std::vector<OutValue>& values) {
    // Counts go by output position, matching the header names handed to CutValues; picked leads
    // back to the position in the file's row. A field picked twice is counted in both of its
    // columns.
    for (const size_t i : shaping_.second_texts) {
      const size_t from = shaping_.picked[i];
      if (from < values.size() && values[from] && reaches_second_text_limit(*values[from]))
        cuts_.count(i);
    }
  }

  void lay_out(uint16_t type, std::string& value) const {
    if (type == format::TYPE_DATE && !shaping_.layouts.date_format.empty())
      value = laid_out_date(value, shaping_.layouts.date_format);
    else if (type == format::TYPE_TIME && !shaping_.layouts.time_format.empty())
      value = laid_out_time(value, shaping_.layouts.time_format);
  }

  const Shaping& shaping_;
  CutValues& cuts_;
  std::vector<OutValue> row_;
};

class ShapedRows : public RowWriter {
 public:
  ShapedRows(RowWriter& writer, const Shaping& shaping, CutValues& cuts)
      : writer_(writer), shaper_(shaping, cuts) {}
  void begin(const std::vector<OutColumn>& columns) override { writer_.begin(columns); }
  void row(const std::vector<OutValue>& values) override { writer_.row(shaper_.shaped(values)); }
  void end() override { writer_.end(); }

 private:
  RowWriter& writer_;
  RowShaper shaper_;
};

// A fragment writer of the wrapped writer, with a shaper of its own.
class ShapedFragment : public ShapedRows {
 public:
  // The base is initialised before owned_, so *writer is taken while the parameter still holds the
  // writer. Moving the pointer afterwards leaves the writer itself in place, and the base's
  // reference stays good.
  ShapedFragment(std::unique_ptr<RowWriter> writer, const Shaping& shaping, CutValues& cuts)
      : ShapedRows(*writer, shaping, cuts), owned_(std::move(writer)) {}

 private:
  std::unique_ptr<RowWriter> owned_;
};

class ShapingWriter : public RowWriter {
 public:
  ShapingWriter(std::unique_ptr<RowWriter> writer, const ShapingOptions& options)
      : writer_(std::move(writer)), options_(options) {}

  // To be called once, since columns and second_texts are appended to. An entry that picks no
  // field throws from pick_columns() before the wrapped writer has begun.
  void begin(const std::vector<OutColumn>& columns) override {
    shaping_.picked = options_.columns.empty()
                          ? every_position(columns.size())
                          : pick_columns(options_.columns, columns, options_.input_name);
    for (const size_t i : shaping_.picked) shaping_.columns.push_back(columns[i]);
    keep_keys_unique(shaping_.columns);
    for (size_t i = 0; i < shaping_.columns.size(); ++i)
      if (shaping_.columns[i].field_type == format::TYPE_TEXT2) shaping_.second_texts.push_back(i);
    // Naming every field in file order in --columns counts as no reordering, so such rows can
    // still pass through uncopied.
    shaping_.reorders = shaping_.picked != every_position(columns.size());
    shaping_.layouts = options_.layouts;
    // Set from the options alone, so a layout given in plain mode makes each row be copied even if
    // no date or time column was picked.
    shaping_.lays_out =
        options_.values == ValueMode::Plain &&
        (!options_.layouts.date_format.empty() || !options_.layouts.time_format.empty());
    std::vector<std::string> names;
    for (const OutColumn& column : shaping_.columns) names.push_back(column.header);
    // Made before rows_, which keeps a reference to it, as do the fragment writers.
    cuts_ = std::make_unique<CutValues>(std::move(names), kSecondTextCut);
    rows_ = std::make_unique<ShapedRows>(*writer_, shaping_, *cuts_);
    writer_->begin(shaping_.columns);
  }

  void row(const std::vector<OutValue>& values) override { rows_->row(values); }

  void end() override {
    // The report comes after the last row has been counted and the wrapped writer has finished its
    // output.
    writer_->end();
    cuts_->report(options_.input_name);
  }

 protected:
  static std::vector<size_t> every_position(size_t count) {
    std::vector<size_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = i;
    return out;
  }

  std::unique_ptr<RowWriter> writer_;
  ShapingOptions options_;
  Shaping shaping_;
  std::unique_ptr<CutValues> cuts_;
  std::unique_ptr<ShapedRows> rows_;
};

// Adds separate formatting of runs to the shaping. Each fragment writer shapes its rows as it
// formats them, so put_fragment() passes finished text on unchanged. The fragment writers keep
// references to shaping_ and cuts_, so this object has to outlive them, and shaping_ must stay as
// begin() left it while they work.
class ShapingFragmentWriter : public ShapingWriter, public FragmentWriter {
 public:
  ShapingFragmentWriter(std::unique_ptr<RowWriter> writer, FragmentWriter& fragments,
                        const ShapingOptions& options)
      : ShapingWriter(std::move(writer), options), fragments_(fragments) {}

  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<ShapedFragment>(fragments_.fragment_writer(out), shaping_, *cuts_);
  }
  void put_fragment(std::string_view text, uint64_t rows) override {
    fragments_.put_fragment(text, rows);
  }
  unsigned fragment_threads(unsigned jobs) const override {
    return fragments_.fragment_threads(jobs);
  }
  size_t runs_ahead_per_thread() const override { return fragments_.runs_ahead_per_thread(); }
  FragmentWriter* fragments() override { return writer_->fragments() ? this : nullptr; }

 private:
  FragmentWriter& fragments_;
};

}  // namespace

std::vector<size_t> pick_columns(const std::vector<std::string>& entries,
                                 const std::vector<OutColumn>& columns,
                                 const std::string& input_name) {
  std::vector<size_t> picked;
  for (const std::string& entry : entries) {
    // Digits always mean a position, so a field whose name is all digits can be picked by its
    // position only.
    if (all_digits(entry)) {
      // Nine digits at most fit any unsigned long; a longer entry becomes 0 and is refused by the
      // range check below, where std::stoul might throw an exception of its own.
      const size_t position = entry.size() < 10 ? std::stoul(entry) : 0;
      if (position < 1 || position > columns.size())
        throw UsageError("--columns: " + input_name + " has fields 1 to " +
                         std::to_string(columns.size()) + ", not " + entry);
      picked.push_back(position - 1);
      continue;
    }
    const std::optional<size_t> found = named(entry, columns);
    if (!found)
      throw UsageError("--columns: " + input_name + " has no field '" + entry +
                       "'; its fields: " + names_of(columns));
    picked.push_back(*found);
  }
  return picked;
}

std::vector<bool> fields_picked(const std::vector<std::string>& entries,
                                const std::vector<OutColumn>& columns,
                                const std::string& input_name) {
  std::vector<bool> picked;
  if (entries.empty()) return picked;
  picked.assign(columns.size(), false);
  // Marks lose order and repeats: "3", "1", "3" of four fields gives true, false, true, false. The
  // order is kept by the picked positions in Shaping.
  for (const size_t field : pick_columns(entries, columns, input_name)) picked[field] = true;
  return picked;
}

std::string laid_out_date(const std::string& value, const std::string& layout) {
  const host::TypedValue typed = host::typed_value(format::TYPE_DATE, std::string_view(value));
  if (typed.kind != host::ValueKind::Date) return value;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: 2024-03-05 becomes tm_year 124, tm_mon 2,
  // tm_mday 5.
  tm.tm_year = typed.date.year - kFirstYear;
  tm.tm_mon = typed.date.month - 1;
  tm.tm_mday = typed.date.day;
  timegm(&tm);  // fills in the weekday and the day of the year
  return laid_out(tm, layout, value);
}

std::string laid_out_time(const std::string& value, const std::string& layout) {
  const host::TypedValue typed = host::typed_value(format::TYPE_TIME, std::string_view(value));
  if (typed.kind != host::ValueKind::Time) return value;
  // The date fields stay zero, so only the time parts of a layout have a meaning here.
  std::tm tm{};
  tm.tm_hour = typed.time.hour;
  tm.tm_min = typed.time.minute;
  tm.tm_sec = typed.time.second;
  return laid_out(tm, layout, value);
}

std::unique_ptr<RowWriter> shape_rows(std::unique_ptr<RowWriter> writer,
                                      const ShapingOptions& options) {
  // The pointer is fetched before writer is moved from. It stays valid because the new wrapper
  // takes over the same writer object and keeps it for its own lifetime.
  if (FragmentWriter* fragments = writer->fragments())
    return std::make_unique<ShapingFragmentWriter>(std::move(writer), *fragments, options);
  return std::make_unique<ShapingWriter>(std::move(writer), options);
}

}  // namespace qad::tool
