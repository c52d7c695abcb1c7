// The names qad gives the tables and columns it adds beside a database's
// own never clash with a field's name, whatever its case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_text.h"

namespace qad::tool {
namespace {

struct ApartCase {
  std::vector<std::string> keys;
  const char* expected;
};

TEST(SqlNames, AnAddedColumnIsNamedApartFromEveryField) {
  const ApartCase cases[] = {
      {{}, "qad_row"},
      {{"Name", "City"}, "qad_row"},
      {{"QAD_ROW"}, "qad_row_2"},
      {{"qad_row", "Qad_Row_2"}, "qad_row_3"},
      {{"qad_row_2"}, "qad_row"},
      {{"qad_rów"}, "qad_row"},
  };
  for (const ApartCase& c : cases) EXPECT_EQ(name_apart(kRowColumn, c.keys), c.expected);
}

TEST(SqlNames, TheRecordsTableStepsAsideFromTheTablesWrittenBesideIt) {
  EXPECT_EQ(records_table_name(""), "records");
  EXPECT_EQ(records_table_name("Customers"), "Customers");
  EXPECT_EQ(records_table_name("QAD_COLUMNS"), "QAD_COLUMNS_data");
}

}  // namespace
}  // namespace qad::tool
