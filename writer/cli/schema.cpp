/*
 * Turns the rows of a schema, read as CSV, into Field descriptors. For each row that is not passed
 * over, parse_line looks up the kind in the second cell, hands the later cells to apply_option one
 * by one, and has make_field build the field from what they gathered. The kind has to be known
 * before the options, since apply_option tests them against it. The tables of kinds and alignments
 * serve both the lookups and the help and error texts, so a new entry reaches both. Parsing stops
 * at the first bad row.
 */
#include "schema.h"

#include <algorithm>
#include <optional>

#include "csv_reader.h"
#include "qad_format.h"

namespace qad::writer::cli {

namespace {

// The highest digit decimals_named accepts. number_code() in fields.cpp draws the same limit, so a
// digit accepted here cannot make Field::number() throw.
constexpr int kMaxDecimals = format::kMoneyFromGroup - 1;

enum class Kind { kText, kText2, kNumber, kMoney, kDate, kTime };

struct KindName {
  const char* name;
  Kind kind;
};
constexpr KindName kKinds[] = {{"text", Kind::kText},     {"text2", Kind::kText2},
                               {"number", Kind::kNumber}, {"money", Kind::kMoney},
                               {"date", Kind::kDate},     {"time", Kind::kTime}};

struct AlignName {
  const char* name;
  uint8_t bits;
};
constexpr AlignName kAligns[] = {{"left", format::kFormatAlignLeft},
                                 {"right", format::kFormatAlignRight},
                                 {"center", format::kFormatAlignCenter}};

// Everything a line may say about its field besides the name.
struct FieldOptions {
  // A line with nothing but NAME,KIND keeps these defaults: no decimals, not grouped, no alignment
  // bits, name stored.
  Kind kind = Kind::kText;
  int decimals = 0;
  bool grouped = false;
  uint8_t align_bits = 0;
  bool no_name = false;
};

// Strips spaces and tabs at both ends and keeps those inside. Blank text must return early,
// because substr() throws when it starts at npos.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // For " a b " first is 1 and the last kept character is at 3, so the length is 3 - 1 + 1 = 3 and
  // the result "a b".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string kind_list() {
  std::string out;
  for (const KindName& k : kKinds) out += (out.empty() ? "" : ", ") + std::string(k.name);
  return out;
}

std::string align_list() {
  std::string out;
  for (const AlignName& a : kAligns) out += (out.empty() ? "" : ", ") + std::string(a.name);
  return out;
}

// The match is exact and case-sensitive, so "Text" finds nothing.
std::optional<Kind> kind_named(const std::string& name) {
  for (const KindName& k : kKinds)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

// Takes exactly one digit: "3" gives 3, while "8", "07" and the empty string give nullopt.
std::optional<int> decimals_named(const std::string& option) {
  if (option == "asstored") return format::kDecimalsAsStored;
  if (option.size() == 1 && option[0] >= '0' && option[0] <= '0' + kMaxDecimals)
    return option[0] - '0';
  return std::nullopt;
}

// false if the option does not apply to the field's kind.
bool apply_option(const std::string& option, FieldOptions& field_options) {
  // Alignment and noname are tried before the kind is looked at, since they suit any field. A
  // later option overwrites an earlier one, so "left,right" ends up right.
  for (const AlignName& a : kAligns) {
    if (option == a.name) {
      field_options.align_bits = a.bits;
      return true;
    }
  }
  if (option == "noname") {
    field_options.no_name = true;
    return true;
  }
  const bool numeric = field_options.kind == Kind::kNumber || field_options.kind == Kind::kMoney;
  if (option == "grouped" && numeric) {
    field_options.grouped = true;
    return true;
  }
  // A digit or "asstored" on a field that is not a number falls through to false, as does an
  // unknown word, so both are reported with the same message.
  const auto decimals = decimals_named(option);
  if (decimals && field_options.kind == Kind::kNumber) {
    field_options.decimals = *decimals;
    return true;
  }
  return false;
}

Field make_field(std::string name, const FieldOptions& field_options) {
  Field field;
  switch (field_options.kind) {
    case Kind::kText: field = Field::text(std::move(name)); break;
    case Kind::kText2: field = Field::text2(std::move(name)); break;
    case Kind::kNumber:
      field = Field::number(std::move(name), field_options.decimals, field_options.grouped);
      break;
    case Kind::kMoney: field = Field::money(std::move(name), field_options.grouped); break;
    case Kind::kDate: field = Field::date(std::move(name)); break;
    case Kind::kTime: field = Field::time(std::move(name)); break;
  }
  // Alignment has to follow the factory call, which sets the format code; align() replaces just
  // the alignment bits and leaves that code in place.
  field.align(field_options.align_bits);
  field.no_name = field_options.no_name;
  return field;
}

// Writes field on success alone; on failure why holds the reason. Kind and options are trimmed,
// but the name is stored with its spaces as read.
bool parse_line(const std::vector<std::string>& cells, Field& field, std::string& why) {
  if (cells.size() < 2) {
    why = "expected NAME,KIND[,OPTION...]";
    return false;
  }
  FieldOptions field_options;
  const auto kind = kind_named(trimmed(cells[1]));
  if (!kind) {
    why = "unknown kind \"" + trimmed(cells[1]) + "\" (kinds: " + kind_list() + ")";
    return false;
  }
  field_options.kind = *kind;
  for (size_t i = 2; i < cells.size(); ++i) {
    const std::string option = trimmed(cells[i]);
    if (!apply_option(option, field_options)) {
      why = "option \"" + option + "\" does not apply to " + trimmed(cells[1]);
      return false;
    }
  }
  // Checked after the loop because the two options may come in either order, and a later digit may
  // replace asstored: "asstored,grouped,2" is accepted.
  if (field_options.grouped && field_options.decimals == format::kDecimalsAsStored) {
    why = "grouped numbers need decimals 0..7";
    return false;
  }
  field = make_field(cells[0], field_options);
  return true;
}

// Blank means a single empty cell; a line holding just a comma has two cells and goes on to
// parse_line, which rejects its empty kind. A comment may hold commas, as its first cell decides.
bool passed_over(const std::vector<std::string>& cells) {
  const bool blank = cells.size() == 1 && trimmed(cells[0]).empty();
  return blank || trimmed(cells[0]).starts_with('#');
}

}  // namespace

// The words asstored, grouped and noname are spelt out here, so a change to them in decimals_named
// or apply_option must be repeated by hand.
std::string schema_help() {
  return "Schema: one field a line, NAME,KIND[,OPTION...], read as CSV (a quoted name\n"
         "may hold commas); blank lines and lines starting with # are passed over.\n"
         "Kinds: " +
         kind_list() +
         " (text: long texts of the first type;\n"
         "text2: the second type, up to 250 bytes).\n"
         "Options: for number, the decimals 0.." +
         std::to_string(kMaxDecimals) +
         " or asstored (default 0) and grouped\n"
         "(thousands in threes; not with asstored); for money, grouped; for any kind,\n" +
         align_list() + " (the alignment) and noname (no name stored for the field).\n" +
         "Example lines: Name,text  Balance,money,grouped,right  Count,number,0  Born,date";
}

// Appends to fields without clearing it; after an error, the fields of the earlier lines are still
// there.
bool parse_schema(std::istream& in, std::vector<Field>& fields, std::string& error) {
  CsvReader reader(in);
  std::vector<std::string> cells;
  while (reader.next(cells)) {
    if (passed_over(cells)) continue;
    Field field;
    std::string why;
    if (!parse_line(cells, field, why)) {
      error = "line " + std::to_string(reader.record_line()) + ": " + why;
      return false;
    }
    fields.push_back(std::move(field));
  }
  // The loop ends when the reader has no more records to give, whatever the reason, so the
  // reader's error text decides the result: empty means success.
  error = reader.error();
  return error.empty();
}

}  // namespace qad::writer::cli
