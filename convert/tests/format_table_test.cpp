// The format table holds every format once, and what the tool and the
// Python package infer from a row leads back to that row.
#include "format_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace qad::tool {
namespace {

constexpr Format kEveryFormat[] = {Format::Csv,    Format::Tsv,      Format::Jsonl, Format::Json,
                                   Format::Sqlite, Format::Markdown, Format::Table, Format::Xlsx,
                                   Format::Sql,    Format::Html};

TEST(FormatTable, HoldsEveryFormatOnceUnderItsOwnName) {
  ASSERT_EQ(format_table().size(), std::size(kEveryFormat));
  std::set<std::string> names, extensions;
  for (const Format format : kEveryFormat) {
    const FormatRow& row = format_row(format);
    EXPECT_EQ(row.format, format);
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(extensions.insert(row.extension).second) << row.extension;
    ASSERT_NE(format_named(row.name), nullptr) << row.name;
    EXPECT_EQ(format_named(row.name)->format, format);
    EXPECT_NE(row.make, nullptr) << row.name;
  }
}

TEST(FormatTable, AnOutputNamedAsBatchNamesItChoosesItsFormat) {
  for (const FormatRow& row : format_table()) {
    const std::string output = std::string("dir.csv/OUT") + row.extension;
    if (row.chosen_by.empty()) {
      EXPECT_EQ(format_named_by(output), std::nullopt) << output;  // .txt: any text
      continue;
    }
    EXPECT_EQ(format_named_by(output), row.format) << output;
    for (const std::string_view extension : row.chosen_by) {
      std::string upper(extension);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(format_named_by("x" + upper), row.format) << upper;
    }
  }
  EXPECT_EQ(format_named_by("dir.csv/no_extension"), std::nullopt);
}

// The file is walked on the threads that will read it: as many as a writer
// of the format makes fragments on, whatever the jobs asked for.
TEST(FormatTable, TheRecordsAreReadOnTheThreadsTheWriterTakes) {
  for (const FormatRow& row : format_table())
    for (const unsigned jobs : {1u, 2u, 8u, 15u, 64u}) {
      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      std::ostringstream text;
      WriterOptions options;
      options.jobs = jobs;
      const std::unique_ptr<RowWriter> writer = row.make(
          options, row.needs_file ? OutputTarget{nullptr, fileno(file)} : OutputTarget{&text});
      const unsigned taken = writer->fragments() ? writer->fragments()->fragment_threads(jobs)
                                                 : reading_threads(row.format, jobs);
      EXPECT_EQ(reading_threads(row.format, jobs), taken) << row.name << " -j " << jobs;
      EXPECT_GE(taken, 1u) << row.name << " -j " << jobs;
      EXPECT_LE(taken, jobs) << row.name << " -j " << jobs;
      std::fclose(file);
    }
}

}  // namespace
}  // namespace qad::tool
