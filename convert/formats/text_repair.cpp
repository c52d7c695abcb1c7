/*
 * Wraps a row writer so that its text fits what the output format can hold: bytes that are not
 * UTF-8 are replaced, NULs are dropped, and both are counted. The rules are chosen by format and
 * dialect, then the column names and values pass through a repairer on their way to the wrapped
 * writer. Fragment writers for other threads get a repairer each, but all add to one shared set of
 * counts. The totals become warnings at the end, so the fragments must be written by then for the
 * totals to be complete.
 */
#include "text_repair.h"

#include <algorithm>
#include <atomic>

#include "field_names.h"
#include "tool_error.h"
#include "utf8_text.h"

namespace qad::tool {
namespace {

// Shared by the writer and the fragment writers that run on other threads.
struct RepairCounts {
  std::atomic<uint64_t> not_utf8{0};
  std::atomic<uint64_t> nul{0};
};

// Keeps a row buffer between calls, so each thread needs its own instance; only the counts may be
// shared.
class TextRepairer {
 public:
  TextRepairer(const TextRules& rules, RepairCounts& counts) : rules_(rules), counts_(counts) {}

  const TextRules& rules() const { return rules_; }

  bool breaks_rules(std::string_view text) const {
    // NUL is itself valid UTF-8, so the second test alone would let it through.
    return (rules_.no_nul && text.find('\0') != std::string_view::npos) ||
           (rules_.utf8 && !is_valid_utf8(text));
  }

  void repair(std::string& text) {
    if (!breaks_rules(text)) return;
    // NULs go first, so the UTF-8 pass sees the bytes as they will stand: C3 00 A9 becomes C3 A9,
    // a valid "é", and counts as one NUL.
    if (rules_.no_nul) counts_.nul += std::erase(text, '\0');
    if (rules_.utf8) counts_.not_utf8 += make_valid_utf8(text);
  }

  // values as they are when every text follows the rules, else a repaired copy.
  const std::vector<OutValue>& repaired(const std::vector<OutValue>& values) {
    const auto broken = std::find_if(values.begin(), values.end(), [this](const OutValue& value) {
      return value && breaks_rules(*value);
    });
    if (broken == values.end()) return values;
    // The result refers to this buffer, so it holds only until the next row that needs repair.
    // Rows without a fault are never copied.
    row_ = values;
    for (OutValue& value : row_)
      if (value) repair(*value);
    return row_;
  }

 private:
  TextRules rules_;
  RepairCounts& counts_;
  std::vector<OutValue> row_;
};

// The counts are dropped on return, so these repairs never show in a warning.
void repair_quietly(std::string& text, const TextRules& rules) {
  RepairCounts counts;
  TextRepairer(rules, counts).repair(text);
}

// The names by rules, the values by value_rules.
class RepairedRows : public RowWriter {
 public:
  RepairedRows(RowWriter& writer, const TextRules& rules, const TextRules& value_rules,
               RepairCounts& counts)
      : writer_(writer), repairer_(rules, counts), values_(value_rules, counts) {}

  void begin(const std::vector<OutColumn>& columns) override {
    std::vector<OutColumn> repaired = columns;
    std::vector<std::string> keys;
    bool keys_changed = false;
    for (OutColumn& column : repaired) {
      repairer_.repair(column.header);
      keys.push_back(column.key);
      repair_quietly(keys.back(), repairer_.rules());  // made from the header, counted there
      // column.key still holds the unrepaired key here, which is why the new keys are stored only
      // after the loop.
      keys_changed |= keys.back() != column.key;
    }
    // Keys that differed only in bytes now replaced are told apart again.
    if (keys_changed) keys = host::unique_keys(keys);
    for (size_t i = 0; i < repaired.size(); ++i) repaired[i].key = std::move(keys[i]);
    writer_.begin(repaired);
  }
  void row(const std::vector<OutValue>& values) override {
    writer_.row(values_.rules().any() ? values_.repaired(values) : values);
  }
  void end() override { writer_.end(); }

 private:
  RowWriter& writer_;
  TextRepairer repairer_;
  TextRepairer values_;
};

// A fragment writer of the wrapped writer, with a repairer of its own.
class RepairedFragment : public RepairedRows {
 public:
  // The base takes a reference to the writer before owned_ takes over the pointer; the move leaves
  // the object where it is, so the reference stays good.
  RepairedFragment(std::unique_ptr<RowWriter> writer, const TextRules& rules,
                   const TextRules& value_rules, std::shared_ptr<RepairCounts> counts)
      : RepairedRows(*writer, rules, value_rules, *counts),
        owned_(std::move(writer)),
        counts_(counts) {}

 private:
  std::unique_ptr<RowWriter> owned_;
  std::shared_ptr<RepairCounts> counts_;  // kept alive for this writer's repairer
};

// Acts as its own FragmentWriter so that rows written on other threads are repaired too.
class RepairingWriter : public RowWriter, public FragmentWriter {
 public:
  RepairingWriter(std::unique_ptr<RowWriter> writer, const TextRules& rules,
                  const TextRules& value_rules, std::string input)
      : writer_(std::move(writer)),
        rules_(rules),
        value_rules_(value_rules),
        input_(std::move(input)),
        counts_(std::make_shared<RepairCounts>()),
        rows_(*writer_, rules_, value_rules_, *counts_) {}

  void begin(const std::vector<OutColumn>& columns) override { rows_.begin(columns); }
  void row(const std::vector<OutValue>& values) override { rows_.row(values); }
  void end() override {
    rows_.end();
    report();
  }

  // Null when the wrapped writer has no fragments. The methods below use that pointer unchecked,
  // so they may be called only after this returned non-null.
  FragmentWriter* fragments() override { return writer_->fragments() ? this : nullptr; }
  std::unique_ptr<RowWriter> fragment_writer(std::ostream& out) const override {
    return std::make_unique<RepairedFragment>(writer_->fragments()->fragment_writer(out), rules_,
                                              value_rules_, counts_);
  }
  // The text came through a RepairedFragment, so it is passed on as it is.
  void put_fragment(std::string_view text, uint64_t rows) override {
    writer_->fragments()->put_fragment(text, rows);
  }
  unsigned fragment_threads(unsigned jobs) const override {
    return writer_->fragments()->fragment_threads(jobs);
  }
  size_t runs_ahead_per_thread() const override {
    return writer_->fragments()->runs_ahead_per_thread();
  }

 private:
  void report() const {
    const std::string why = rules_.why;
    // Names and values are summed together, from this writer and its fragments.
    if (const uint64_t n = counts_->not_utf8.load())
      report_warning(input_ + ": " + std::to_string(n) +
                     (n == 1 ? " byte that is not UTF-8 was" : " bytes that are not UTF-8 were") +
                     " written as U+FFFD, as " + why + " must be UTF-8");
    if (const uint64_t n = counts_->nul.load())
      report_warning(input_ + ": " + std::to_string(n) +
                     (n == 1 ? " NUL character was" : " NUL characters were") + " left out, as " +
                     why + " text cannot hold NUL");
  }

  std::unique_ptr<RowWriter> writer_;
  TextRules rules_;
  TextRules value_rules_;
  std::string input_;
  std::shared_ptr<RepairCounts> counts_;
  // Must stay after writer_ and counts_: members are initialised in the order declared, and this
  // one is built from references to what both point to.
  RepairedRows rows_;
};

}  // namespace

TextRules text_rules(Format format, Dialect dialect) {
  switch (format) {
    case Format::Json:
    case Format::Jsonl: return {true, false, "JSON"};
    case Format::Xlsx: return {true, false, "a workbook's XML"};
    case Format::Html: return {true, false, "HTML"};
    case Format::Markdown: return {true, false, "Markdown"};
    case Format::Sql:
      if (dialect == Dialect::Postgres) return {true, true, "PostgreSQL"};
      if (dialect == Dialect::Mysql) return {true, false, "MySQL's utf8mb4"};
      return {};
    case Format::Csv:
    case Format::Tsv:
    case Format::Sqlite:
    case Format::Table: return {};
  }
  // With no default case above, a compiler can warn when a new Format is not handled.
  return {};
}

// The file's name and its facts are not data: they are made to fit unnoticed.
WriterOptions repaired_options(WriterOptions options, const TextRules& rules) {
  for (std::string* text :
       {&options.title, &options.table_name, &options.currency_symbol, &options.null_text})
    repair_quietly(*text, rules);
  for (auto& [name, value] : options.source_facts) {
    repair_quietly(name, rules);
    repair_quietly(value, rules);
  }
  return options;
}

std::unique_ptr<RowWriter> repair_texts(std::unique_ptr<RowWriter> writer, const TextRules& rules,
                                        const std::string& input, bool values_utf8) {
  TextRules value_rules = rules;
  // Spares the values a second UTF-8 check when the caller vouches for them. Names are still
  // checked, and for PostgreSQL the values are still searched for NUL.
  if (values_utf8) value_rules.utf8 = false;
  return std::make_unique<RepairingWriter>(std::move(writer), rules, value_rules, input);
}

}  // namespace qad::tool
