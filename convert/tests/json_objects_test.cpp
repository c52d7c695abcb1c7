// Records as JSON objects: each key is escaped once for the columns and then
// written for every row, numbers of typed columns as JSON numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/json_text.h"

namespace qad::tool {
namespace {

OutColumn column(std::string key, uint16_t field_type, bool typed) {
  OutColumn out;
  out.key = std::move(key);
  out.field_type = field_type;
  out.typed = typed;
  return out;
}

TEST(JsonObjects, KeysEscapedOnceServeEveryRow) {
  const std::vector<OutColumn> columns = {
      column("say \"hi\"\\", format::TYPE_TEXT, false),
      column("tab\there\x01", format::TYPE_NUMBER, true),
      column("shown", format::TYPE_NUMBER, false),
  };
  const JsonObjects objects(columns);
  struct Case {
    std::vector<OutValue> row;
    std::string object;
  };
  const std::string keys[] = {"\"say \\\"hi\\\"\\\\\":", "\"tab\\there\\u0001\":", "\"shown\":"};
  const Case cases[] = {
      {{std::string("a"), std::string("12"), std::string("3")},
       "{" + keys[0] + "\"a\"," + keys[1] + "12," + keys[2] + "\"3\"}"},
      {{std::nullopt, std::string("1x"), std::nullopt},
       "{" + keys[0] + "null," + keys[1] + "\"1x\"," + keys[2] + "null}"},
      {{std::string("only")}, "{" + keys[0] + "\"only\"}"},
      {{}, "{}"},
  };
  std::string out;
  std::string expected;
  for (const Case& c : cases) {
    objects.append(out, c.row);
    expected += c.object;
  }
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace qad::tool
