/*
 * Functions here add groups of options to a CLI11 command, each bound to a field of a caller's
 * option struct, with validators that refuse bad text while the command line is parsed. Checks
 * that need several options together run once parsing is complete: the output name may choose the
 * format, and then options without effect for that format are refused. Choice names, defaults and
 * lists of formats in help and error texts are built from the same tables that drive parsing, so
 * they stay in step with them.
 */
#include "command_options.h"

#include <algorithm>

#include "ascii_case.h"
#include "format_table.h"
#include "tool_error.h"
#include "usable_cpus.h"

namespace qad::tool {

const char kNamingRuleHelp[] =
    "Field names: CSV, TSV, table and markdown headers show each name as stored, in UTF-8.\n"
    "JSON keys and SQLite column names are made unique and valid: control characters\n"
    "become \"_\", surrounding spaces are dropped, an empty name becomes \"field_N\"\n"
    "(N = the field's 1-based position), and a name already used by an earlier field\n"
    "(compared ignoring ASCII case) gets the first free suffix \"_2\", \"_3\", ...";

namespace {

template <typename T>
std::string listed(const Choices<T>& choices) {
  std::string out;
  for (const auto& choice : choices) out += (out.empty() ? "" : ", ") + choice.first;
  return out;
}

// Takes a choice by its name, ignoring case, and hands CLI11 the number it
// stores the enum as; numbers themselves are not names and are refused.
// what: the choices' noun, e.g. "format".
template <typename T>
CLI::Validator choice_by_name(const Choices<T>& choices, const std::string& what) {
  // In CLI11 an empty string from a validator means success, and a transform may rewrite the value
  // it was given. The typed name is replaced by the enum's number as text, which CLI11 then
  // converts. The table is captured by reference and must outlive the parse; the noun is copied.
  return CLI::Validator(
      [&choices, what](std::string& value) {
        // Only the typed word is lowered, so the names in the tables have to be lower case to be
        // found.
        const std::string wanted = host::ascii_lowered(value);
        for (const auto& [name, choice] : choices) {
          if (name != wanted) continue;
          value = std::to_string(static_cast<int>(choice));
          return std::string();
        }
        return "unknown " + what + " '" + value + "'; " + what + "s: " + listed(choices);
      },
      "");
}

// The default shown in the help is whatever target holds at this moment, so it must have its
// default value before the option is added.
template <typename T>
CLI::Option* add_choice(CLI::App& command, const std::string& flags, T& target,
                        const Choices<T>& choices, const std::string& what,
                        const std::string& help) {
  return command
      .add_option(flags, target,
                  help + ": " + listed(choices) + " (default: " + name_in(choices, target) + ")")
      ->type_name(host::ascii_uppered(what))
      ->transform(choice_by_name(choices, what));
}

// Digits only: CLI11 would otherwise take "1e3", "0x10" or " 5".
std::string count_problem(const std::string& value, uint64_t least, uint64_t most,
                          const std::string& wanted) {
  // Nineteen digits is the longest length that always fits 64 bits, so stoull below cannot
  // overflow. Longer texts are refused by length alone, even if they are mostly leading zeros;
  // signs and blanks fail the digit test.
  const bool digits =
      !value.empty() && value.size() <= 19 &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  const uint64_t n = digits ? std::stoull(value) : 0;
  // A text that failed the digit test left n at 0, so digits is tested again here: where least is
  // 0, the range alone would accept it. "007" passes as 7.
  if (digits && n >= least && n <= most) return {};
  return "wants " + wanted + " from " + std::to_string(least) + " to " + std::to_string(most) +
         ", not '" + value + "'";
}

constexpr uint64_t kMostRows = 999999999999999999ULL;  // 18 digits: any count a file can hold

// The option that gives each setting bound to formats, in the order they are
// checked; one given with a format it does nothing for is refused.
struct BoundOption {
  const char* option;
  FormatSetting setting;
};

// The order decides which option is named when several have no effect, since the first one found
// ends the check.
constexpr BoundOption kBoundOptions[] = {
    {"--delimiter", FormatSetting::Delimiter}, {"--no-header", FormatSetting::NoHeader},
    {"--excel", FormatSetting::Excel},         {"--null", FormatSetting::Null},
    {"--dialect", FormatSetting::Dialect},     {"--wide", FormatSetting::Wide},
    {"--vertical", FormatSetting::Vertical},   {"--no-pager", FormatSetting::NoPager},
    {"--table", FormatSetting::Table},
};

// The directives each layout takes: what plain dates and times can show.
constexpr char kDateDirectives[] = "YmdybBaAje%";
// The percent sign belongs to both lists so that %% is accepted as an escaped percent sign.
constexpr char kTimeDirectives[] = "HMIlpP%";

// Empty when every "%" of layout starts one of directives.
std::string layout_problem(const std::string& layout, const std::string& directives) {
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '%') continue;
    if (i + 1 == layout.size()) return "ends in a lone '%' (write %% for a percent sign)";
    if (directives.find(layout[i + 1]) == std::string::npos) {
      std::string known;
      for (const char d : directives) known += (known.empty() ? "%" : " %") + std::string(1, d);
      return "unknown directive '%" + std::string(1, layout[i + 1]) + "'; it takes " + known;
    }
    // The directive's letter is passed over together with its percent sign. In "%Y%%" the checks
    // fall on positions 0 and 2; without the skip, the last character would be taken for a lone
    // percent sign.
    ++i;
  }
  return {};
}

// Without -f, a known extension of the output chooses the format; with -f,
// one that names another format is refused.
void take_format_from_output(const CLI::App& command, ConvertOptions& convert,
                             const std::string& output, bool verbose) {
  const std::optional<Format> named = format_named_by(output);
  // An extension that names no format is no error: the format stays as it is, whether set by -f or
  // by default.
  if (!named) return;
  // The count tells whether -f was typed. Comparing the format with its default would not do, as
  // -f may name the default itself.
  if (command.count("--format") == 0) {
    convert.format = *named;
    if (verbose)
      report_note(output + ": written as " + format_name(*named) + ", from its name (-f sets it)");
    return;
  }
  if (*named == convert.format) return;
  throw UsageError("-o " + output + ": its name says " + format_name(*named) + ", but -f " +
                   format_name(convert.format) + " was given: give -f " + format_name(*named) +
                   ", or an output name ending in " + extension_of(convert.format));
}

// The formats a setting applies to, as --help lists them.
std::string formats_taking(FormatSetting setting) {
  std::string out;
  // Asking applies_to for each row keeps this list in agreement with the test that led to the
  // refusal.
  for (const FormatRow& row : format_table())
    if (applies_to(setting, row.format)) out += (out.empty() ? "" : ", ") + std::string(row.name);
  return out;
}

// "plain for jsonl, json, ...; shown for the others", from the format table.
std::string default_values_help() {
  std::string plain;
  for (const FormatRow& row : format_table())
    if (row.values == ValueMode::Plain)
      plain += (plain.empty() ? "" : ", ") + std::string(row.name);
  return "plain for " + plain + "; shown for the others";
}

}  // namespace

void refuse_options_without_effect(const CLI::App& command, const ConvertOptions& options) {
  for (const BoundOption& bound : kBoundOptions) {
    // A command need not have every bound option: a missing one comes back as null and is passed
    // over.
    const CLI::Option* option = command.get_option_no_throw(bound.option);
    // What matters is that the option was typed, not its value: giving one with its default value
    // is still refused when the format has no use for it.
    if (!option || option->count() == 0 || applies_to(bound.setting, options.format)) continue;
    throw UsageError(std::string(bound.option) + " does nothing for -f " +
                     format_name(options.format) + "; it applies to " +
                     formats_taking(bound.setting) + ": leave it out");
  }
  // Unlike the lookup above, count() throws for an option the command lacks, so both layout
  // options must have been added, as add_convert_options does.
  const bool layouts = command.count("--date-format") || command.count("--time-format");
  if (layouts && options.value_mode() != ValueMode::Plain)
    throw UsageError("--date-format and --time-format lay out plain values: add --values plain");
}

void add_global_options(CLI::App& command, GlobalOptions& options) {
  command.add_option("--filter", options.filter_path,
                     "The filter library to load (default: $QAD_FILTER, then next to qad, "
                     "../lib, the library search path)");
  command.add_flag("-v,--verbose", options.verbose, "Say what was done, with counts");
}

void add_encoding_option(CLI::App& command, Encoding& encoding) {
  add_choice(command, "--encoding", encoding, encoding_names(), "encoding",
             "Code page of the stored texts (raw: bytes unchanged; auto: guessed from the "
             "texts, and named)");
}

void add_dialect_option(CLI::App& command, Dialect& dialect) {
  add_choice(command, "--dialect", dialect, dialect_names(), "dialect",
             "SQL dialect of the statements");
}

// The target stays empty when the option is not given, which lets the mode depend on the format
// later. There is no single default to read from it, so the caller supplies that part of the help.
void add_value_mode_option(CLI::App& command, std::optional<ValueMode>& values,
                           const std::string& default_help) {
  command
      .add_option("--values", values,
                  "How values look (shown: as the file displays them; plain: yyyy-mm-dd dates, "
                  "HH:MM 24-hour times, '.' decimals, no grouping or currency symbol, and typed "
                  "numbers, dates and times in sqlite, json, jsonl and xlsx): shown, plain "
                  "(default: " +
                      default_help + ")")
      ->type_name("VALUES")
      ->transform(choice_by_name(value_mode_names(), "value mode"));
}

void add_manifest_option(CLI::App& command, ManifestFormat& format) {
  add_choice(command, "--manifest", format, manifest_format_names(), "manifest",
             "Format of OUTDIR/manifest.EXT, the list of inputs, outputs and counts");
}

void add_convert_options(CLI::App& command, ConvertOptions& options) {
  add_choice(command, "-f,--format", options.format, format_names(), "format", "Output format");
  add_encoding_option(command, options.encoding);
  add_value_mode_option(command, options.values, default_values_help());
  // The field says whether to write the header, the opposite of the flag, so a callback stores
  // false where a plain flag would store true.
  command.add_flag_function(
      "-H,--no-header", [&options](int64_t) { options.header = false; },
      "CSV/TSV: leave out the row of field names");
  // The length is counted in bytes, so a character that takes several bytes in UTF-8 is refused.
  // The word tab is stored as typed and not turned into a tab character here.
  command
      .add_option("-d,--delimiter", options.delimiter, "CSV: the separator, one character or 'tab'")
      ->check([](const std::string& value) {
        // A quote or a line end as the delimiter would make the quoting ambiguous.
        const bool usable = value == "tab" ||
                            (value.size() == 1 && value != "\"" && value != "\n" && value != "\r");
        return usable ? std::string()
                      : "wants one character other than a quote or a line end, or 'tab', not '" +
                            value + "'";
      });
  command.add_option("--null", options.null_text,
                     "CSV/TSV/table/markdown: text for an empty number, money, date or time "
                     "(default: nothing)");
  command.add_flag("--excel", options.excel,
                   "CSV for spreadsheets: UTF-8 byte order mark, CRLF, and a value that a "
                   "spreadsheet would run as a formula kept as text");
  add_dialect_option(command, options.dialect);
  // A check, unlike a transform, leaves the text alone: the layout is stored as typed, once each
  // of its directives is known to be one that dates can show.
  command
      .add_option("--date-format", options.layouts.date_format,
                  "Plain values: layout of dates, strftime-like (%Y %m %d %y %b %B %a %A %j "
                  "%e %%; default: %Y-%m-%d)")
      ->check([](const std::string& layout) { return layout_problem(layout, kDateDirectives); });
  command
      .add_option("--time-format", options.layouts.time_format,
                  "Plain values: layout of times, strftime-like (%H %M %I %l %p %P %%; "
                  "default: %H:%M)")
      ->check([](const std::string& layout) { return layout_problem(layout, kTimeDirectives); });
  command.add_flag("--wide", options.wide, "Table: never cut a cell to fit the terminal");
  command.add_flag("--vertical", options.vertical,
                   "Table: one block of \"name | value\" lines per record (on a terminal, "
                   "chosen by itself when the columns cannot be read at its width)");
  command.add_flag("--no-pager", options.no_pager,
                   "Table: never page; otherwise a terminal's output taller than the screen "
                   "goes through $PAGER (default: less -S -F -X)");
}

void add_row_selection_options(CLI::App& command, RowSelection& selection) {
  // The list is split at commas and keeps its order: "3,Name" gives the entries 3 and Name. They
  // are not compared with the fields of a file here.
  command
      .add_option("--columns", selection.columns,
                  "Only these fields, in this order: names or 1-based positions, "
                  "comma-separated")
      ->delimiter(',')
      ->type_name("LIST");
  command.add_option("--offset", selection.offset, "Pass over the first N records")
      ->type_name("N")
      ->check([](const std::string& value) {
        return count_problem(value, 0, kMostRows, "a number of records");
      });
  command
      .add_option_function<uint64_t>(
          "--limit",
          [&selection](uint64_t limit) {
            selection.limit = limit;
            // A separate flag is needed because 0 is a valid limit: --limit 0 asks for no rows,
            // while leaving the option out sets no limit.
            selection.limited = true;
          },
          "Write at most N rows")
      ->type_name("N")
      ->check([](const std::string& value) {
        return count_problem(value, 0, kMostRows, "a number of rows");
      });
}

void add_jobs_option(CLI::App& command, unsigned& jobs, const std::string& help) {
  constexpr unsigned kMostJobs = 1024;  // far above any core count; keeps the message short
  command.add_option("-j,--jobs", jobs, help)->type_name("N")->check([](const std::string& value) {
    // Zero is refused when typed, which leaves 0 in jobs free to mean that no number was given;
    // jobs_or_cpus relies on that.
    return count_problem(value, 1, kMostJobs, "a number of jobs");
  });
}

unsigned jobs_or_cpus(unsigned jobs) { return jobs ? jobs : host::usable_cpus(); }

// The callback keeps references to command, convert and global, so all three must live until
// parsing is over. output is a pointer, null for a command without an output name, and its string
// is read only after the parse has filled it.
void add_conversion_options(CLI::App& command, ConvertOptions& convert, GlobalOptions& global,
                            const std::string* output) {
  add_convert_options(command, convert);
  add_global_options(command, global);
  command.footer(kNamingRuleHelp);
  command.parse_complete_callback([&command, &convert, &global, output] {
    // The format has to be settled before the next check. If the output name picks a format that
    // takes no delimiter, a given --delimiter must be judged against that format, not against the
    // default it replaced.
    if (output) take_format_from_output(command, convert, *output, global.verbose);
    refuse_options_without_effect(command, convert);
  });
}

}  // namespace qad::tool
