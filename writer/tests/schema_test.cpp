// The schema file of qadwrite.
#include "schema.h"

#include <gtest/gtest.h>

#include <sstream>

#include "qad_format.h"

namespace qad::writer::cli {
namespace {

// Checks the text form of a schema, in which each line gives a name, a kind and options. Lines go
// through parse_schema from a string stream, and the resulting fields are compared by same with
// ones built through the Field functions, or the error text is compared word for word. A last test
// feeds the kinds listed in schema_help back into the parser, so that help and parser cannot drift
// apart. The helper compares the name, both descriptor bytes and the no-name flag.
bool same(const Field& a, const Field& b) {
  return a.name == b.name && a.type_byte == b.type_byte && a.format_byte == b.format_byte &&
         a.no_name == b.no_name;
}

TEST(Schema, EachLineGivesItsField) {
  struct Case {
    std::string line;
    Field field;
  };
  // Spaces around a kind or option are dropped, but those in a name are kept, as " Spaced " shows.
  // Quotes let a name contain a comma. A number without options has 0 decimals and no grouping,
  // and grouped may come before the decimals.
  const Case cases[] = {
      {"Name,text", Field::text("Name")},
      {"Code,text2,center", Field::text2("Code").align(format::kFormatAlignCenter)},
      {"Count,number", Field::number("Count", 0, false)},
      {"Ratio, number , 3", Field::number("Ratio", 3, false)},
      {"Raw,number,asstored", Field::number("Raw", format::kDecimalsAsStored, false)},
      {"Big,number,grouped,7", Field::number("Big", 7, true)},
      {"Price,money", Field::money("Price", false)},
      {"Total,money,grouped,left", Field::money("Total", true).align(format::kFormatAlignLeft)},
      {"Born,date,right", Field::date("Born").align(format::kFormatAlignRight)},
      {"At,time,noname", Field::time("At").unnamed()},
      {"\"Net, after tax\",money", Field::money("Net, after tax", false)},
      {" Spaced ,text", Field::text(" Spaced ")},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.line + "\n");
    std::vector<Field> fields;
    std::string error;
    ASSERT_TRUE(parse_schema(in, fields, error)) << c.line << ": " << error;
    ASSERT_EQ(fields.size(), 1u) << c.line;
    EXPECT_TRUE(same(fields[0], c.field)) << c.line;
  }
}

TEST(Schema, CommentsAndBlankLinesArePassedOver) {
  // The line of two spaces counts as blank, and "#B,text" is a comment although it would otherwise
  // be a valid field.
  std::istringstream in("# fields, in order\n\nA,text\n  \n#B,text\nC,date\n");
  std::vector<Field> fields;
  std::string error;
  ASSERT_TRUE(parse_schema(in, fields, error)) << error;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "A");
  EXPECT_EQ(fields[1].name, "C");
}

TEST(Schema, BadLinesAreNamed) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"A,text\nB\n", "line 2: expected NAME,KIND[,OPTION...]"},
      {"A,string\n",
       "line 1: unknown kind \"string\" (kinds: text, text2, number, money, date, time)"},
      {"A,number,8\n", "line 1: option \"8\" does not apply to number"},
      {"A,text,grouped\n", "line 1: option \"grouped\" does not apply to text"},
      {"A,money,2\n", "line 1: option \"2\" does not apply to money"},
      {"A,date,middle\n", "line 1: option \"middle\" does not apply to date"},
      {"A,number,asstored,grouped\n", "line 1: grouped numbers need decimals 0..7"},
      {"\"A,text\n", "line 1: a quoted field is not closed"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    std::vector<Field> fields;
    std::string error;
    EXPECT_FALSE(parse_schema(in, fields, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// Every kind --help lists is one the schema takes, and every option it
// names for number is taken too.
TEST(Schema, TheHelpNamesWhatTheSchemaTakes) {
  const std::string help = schema_help();
  // The 7 is the length of "Kinds: ". The list runs from there to the next " (", so the help text
  // has to keep both marks around it.
  const size_t from = help.find("Kinds: ") + 7;
  std::istringstream kinds(help.substr(from, help.find(" (", from) - from));
  int listed = 0;
  for (std::string kind; std::getline(kinds, kind, ',');) {
    if (kind.front() == ' ') kind.erase(0, 1);
    // An alignment and noname apply to every kind, so one line pattern serves for all of them.
    std::istringstream in("A," + kind + ",right,noname\n");
    std::vector<Field> fields;
    std::string error;
    EXPECT_TRUE(parse_schema(in, fields, error)) << kind << ": " << error;
    ++listed;
  }
  // Without the count, a kind dropped from the help would go unnoticed, since the loop checks only
  // what is listed.
  EXPECT_EQ(listed, 6) << help;
  for (const char* option : {"asstored", "grouped", "0..7", "center", "noname"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // The two number lines are separate because grouped needs a fixed number of decimals and cannot
  // join asstored.
  std::istringstream in("A,number,7,grouped\nB,number,asstored\nC,money,grouped\n");
  std::vector<Field> fields;
  std::string error;
  EXPECT_TRUE(parse_schema(in, fields, error)) << error;
}

}  // namespace
}  // namespace qad::writer::cli
