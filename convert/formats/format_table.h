// The output formats, one row each: every fact of a format the options, the
// naming of outputs and the making of its writer need. Adding a format is
// adding its row here (and its writer).
#ifndef QAD_CONVERT_FORMAT_TABLE_H
#define QAD_CONVERT_FORMAT_TABLE_H

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "options.h"
#include "row_writer.h"

namespace qad::tool {

// A setting that does something for some formats only; asked of another,
// it is refused rather than ignored.
enum class FormatSetting {
  Delimiter,
  NoHeader,
  Excel,
  Null,
  Dialect,
  Wide,
  Vertical,
  NoPager,
  Table
};

using WriterFactory = std::unique_ptr<RowWriter> (*)(const WriterOptions& options,
                                                     const OutputTarget& target);
// The threads that read the records when jobs are asked for.
using ReadingThreads = unsigned (*)(unsigned jobs);

struct FormatRow {
  Format format;
  const char* name;       // as -f and Python's format= take it
  const char* extension;  // of the outputs batch names
  // The extensions of an output's name that choose this format when none
  // is asked for (lower case).
  std::vector<std::string_view> chosen_by;
  ValueMode values;  // unless asked otherwise
  // Written by a library that opens the file itself: never to a stream.
  bool needs_file;
  std::vector<FormatSetting> settings;  // the settings that apply to it
  WriterFactory make;                   // the writer, without the text repairs make_writer adds
  // Where the writer reads on fewer threads than jobs; null: on jobs.
  ReadingThreads reading_threads = nullptr;
};

// In the order --help lists the formats.
const std::vector<FormatRow>& format_table();
const FormatRow& format_row(Format format);
// The threads that read a format's records when jobs are asked for, as its
// writer takes them: the file is walked on them too, as no more pay.
unsigned reading_threads(Format format, unsigned jobs);
// The row whose name is name (lower case), if any.
const FormatRow* format_named(std::string_view name);
// The format an output file name's extension chooses (case ignored), if any.
// .txt chooses none: any text may be in one.
std::optional<Format> format_named_by(std::string_view path);
bool applies_to(FormatSetting setting, Format format);

}  // namespace qad::tool

#endif  // QAD_CONVERT_FORMAT_TABLE_H
