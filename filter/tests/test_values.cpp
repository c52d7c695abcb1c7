// Every value formatter, driven through whole databases: each case is one
// record of a one-field database with the case's display settings.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "qad_limits.h"

namespace {

using qad::test::Database;
using qad::test::Field;
using qad::testhost::Session;
using qad::writer::Settings;

// The texts the host received for the records, one per value ("(null)" for none).
std::vector<std::string> values_of(const Field &field, const Settings &settings,
                                   const std::vector<std::string> &stored, int version = 4) {
  Database db;
  db.version = version;
  db.fields = {field};
  db.settings = settings;
  for (const std::string &v : stored) db.records.push_back({v});
  Session s(qad::writer::write(db).bytes);
  EXPECT_EQ(s.open_result, 0);
  s.read();
  EXPECT_EQ(s.recorder.text_overruns, 0);
  std::vector<std::string> values;
  for (const std::string &line : s.recorder.only("text")) values.push_back(line.substr(5));
  return values;
}

std::string value_of(const Field &field, const Settings &settings, const std::string &stored) {
  const auto values = values_of(field, settings, {stored});
  return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " values>";
}

Settings with_decimal_style(uint8_t style) {
  Settings s;
  s.decimal_style = style;
  return s;
}

TEST(Numbers, WorkedExamples) {
  struct Case {
    const char *stored;
    int format_code;
    uint8_t decimal_style;
    const char *shown;
  };
  // Format codes: 17 = 2 places grouped, 5 = as stored, 6 = 1 place, 15 = 0 places grouped.
  const Case cases[] = {
      {"1234567.891", 17, 1, "1,234,567.89"},
      {"1234.5", 17, 1, "1,234.50"},
      {"1234.5", 17, 2, "1,234,50"},
      {"1234.5678", 5, 1, "1234.5678"},
      {"1234.5678", 6, 1, "1234.5"},
      {"123.4", 15, 1, "123"},
      {"123456", 15, 1, "123,456"},
      {"123", 15, 1, "123"},
      {"12.", 5, 1, "12."},
      {"1234", 15, 1, "1,234"},
      {"12.345", 17, 1, "12.34"},
      {"", 17, 1, "(null)"},
      // No stored ".": the places are shown after a mark, never glued to the digits.
      {"1234", 17, 1, "1,234.00"},
      {"1234", 17, 2, "1,234,00"},
      // A sign stays in front of the groups.
      {"-1234.5", 17, 1, "-1,234.50"},
      {"-123", 15, 1, "-123"},
  };
  for (const Case &c : cases) {
    const Field field = Field::numeric("N", static_cast<uint8_t>(c.format_code));
    EXPECT_EQ(value_of(field, with_decimal_style(c.decimal_style), c.stored), c.shown)
        << c.stored << " code " << c.format_code;
  }
}

// Digits with a comma before every three from the right.
std::string grouped(const std::string &digits) {
  std::string out = digits;
  for (size_t k = out.size(); k > 3; k -= 3) out.insert(k - 3, 1, ',');
  return out;
}

// The widest integer part there is: as many digits as a stored value keeps,
// after a symbol, a space and a sign, every group in place and nothing cut.
TEST(Money, TheWidestGroupedAmountComesOutWhole) {
  std::string many;
  while (many.size() < 150) many += "1234567890";
  for (const std::string sign : {"", "-"}) {
    const std::string kept = (sign + many).substr(0, qad::kRawDataMax);
    Settings settings;
    settings.currency_pos = 1;
    settings.currency_space = 1;
    settings.money_decimals = 2;
    EXPECT_EQ(value_of(Field::money("M", true), settings, sign + many),
              "$ " + sign + grouped(kept.substr(sign.size())) + ".00")
        << "sign " << sign;
  }
}

TEST(Numbers, HugeDecimalCountsStopAtTheEndOfTheText) {
  // Format codes 0-3 ask for 251-254 places; the text ends at 251 characters.
  for (uint8_t code : {0, 1, 2, 3}) {
    const std::string shown = value_of(Field::numeric("N", code), Settings{}, "12.5");
    EXPECT_EQ(shown.size(), 251u);
    EXPECT_EQ(shown.substr(0, 4), "12.5");
    EXPECT_EQ(shown.find_first_not_of('0', 4), std::string::npos);
  }
  // A stored value longer than the field buffer is cut to its first 99 bytes.
  const std::string digits(150, '7');
  EXPECT_EQ(value_of(Field::numeric("N", 5), Settings{}, digits), digits.substr(0, 99));
}

TEST(Money, WorkedExamples) {
  struct Case {
    uint8_t pos, space, places;
    const char *stored;
    const char *shown;
  };
  const Case cases[] = {
      {1, 0, 2, "1234.5", "$1,234.50"},
      {1, 1, 2, "1234.5", "$ 1,234.50"},
      {2, 1, 2, "1234.5", "1,234.50 $"},
      {2, 0, 2, "12.345", "12.34$"},
      {0, 1, 2, "12.3", "12.30"},
      {1, 0, 0, "12.34", "$12"},
      {1, 0, 2, "", "(null)"},
      {3, 1, 2, "5", "5.00"},
      // No stored ".": the places come out as zeros, not from outside the value.
      {1, 0, 2, "1234", "$1,234.00"},
  };
  for (const Case &c : cases) {
    Settings settings;
    settings.currency_pos = c.pos;
    settings.currency_space = c.space;
    settings.money_decimals = c.places;
    EXPECT_EQ(value_of(Field::money("M", true), settings, c.stored), c.shown)
        << c.stored << " pos " << int(c.pos);
  }
  Settings comma = with_decimal_style(2);
  comma.currency_char = 'F';
  comma.currency_pos = 2;
  comma.currency_space = 1;
  EXPECT_EQ(value_of(Field::money("M", false), comma, "1234.5"), "1234,50 F");
}

TEST(Dates, EveryStyle) {
  struct Case {
    int style;
    const char *a;  // "1995/03/05"
    const char *b;  // "2004/11/23"
  };
  const Case cases[] = {
      {1, "Mar 5, 1995", "Nov 23, 2004"},
      {2, "5 Mar 1995", "23 Nov 2004"},
      {3, "3/5/95", "11/23/2004"},
      {4, "5/3/95", "23/11/2004"},
      {5, "3/5/1995", "11/23/2004"},
      {6, "5/3/1995", "23/11/2004"},
      {7, "03/05/95", "11/23/2004"},
      {8, "05/03/95", "23/11/2004"},
      {9, "03/05/1995", "11/23/2004"},
      {10, "05/03/1995", "23/11/2004"},
      {11, "March  5, 1995", "November  23, 2004"},
      {12, "5 March  1995", "23 November  2004"},
      {13, "3-5-95", "11-23-2004"},
      {14, "3-5-1995", "11-23-2004"},
      {15, "03-05-95", "11-23-2004"},
      {16, "03-05-1995", "11-23-2004"},
      {17, "05.03.95", "23.11.2004"},
      {18, "05.03.1995", "23.11.2004"},
      {19, "1995-03-05", "2004-11-23"},
      {20, "1995/03/05", "2004/11/23"},
      {0, "03/05/1995", "11/23/2004"},
      {21, "03-05-1995", "11-23-2004"},
      {255, "03-05-1995", "11-23-2004"},
  };
  for (const Case &c : cases) {
    Settings settings;
    settings.date_style = static_cast<uint8_t>(c.style);
    // Either separator at either place gives the same text.
    EXPECT_EQ(values_of(Field::date("D"), settings,
                        {"1995/03/05", "1995-03-05", "1995/03-05", "2004/11/23", ""}),
              (std::vector<std::string>{c.a, c.a, c.a, c.b, "(null)"}))
        << "style " << c.style;
  }
}

TEST(Dates, MonthNamesAndOddValues) {
  struct Case {
    int style;
    const char *stored;
    const char *shown;
  };
  const Case cases[] = {
      {1, "1995/05/05", "May 5, 1995"},
      {11, "1995/05/05", "May  5, 1995"},
      {12, "1995/09/30", "30 September  1995"},
      {3, "1995/10/30", "10/30/95"},  // only a leading "0" is dropped
      {3, "19/01/02", "1/2/"},        // a year of "19" alone loses both digits
      // Month numbers outside 1-12 keep their stored text in the name styles.
      {1, "1995/13/05", "13 5, 1995"},
      {1, "1995/00/05", "00 5, 1995"},
      {2, "1995/xx/05", "5 xx 1995"},
      // Fewer than two separators, over-long parts: never beyond the value.
      {9, "19950305", "5//199503"},
      {9, "1995", "//1995"},
      {9, "1995/03", "03//1995"},
      {19, "1995/03/0512345", "1995-03-051"},
      {9, "12345678901/02/03", "8901/02//123456"},
      // Ten characters with separators where a date has them, but a part
      // that holds one too or no digit: split where the separators are.
      {9, "1-95/03/05", "95/03//1"},
      {9, "1995/3/05x", "3/05x/1995"},
      {9, "1995/03/x5", "03/x5/1995"},
  };
  for (const Case &c : cases) {
    Settings settings;
    settings.date_style = static_cast<uint8_t>(c.style);
    EXPECT_EQ(value_of(Field::date("D"), settings, c.stored), c.shown)
        << c.stored << " style " << c.style;
  }
  // A NUL ends the part it is in, even at a place a digit usually holds.
  Settings month_first;
  month_first.date_style = 9;
  EXPECT_EQ(value_of(Field::date("D"), month_first, std::string("1995/0\0/05", 10)), "0/05/1995");
}

TEST(Times, EveryStyle) {
  struct Case {
    const char *stored;
    const char *twelve;  // style 1
    const char *dot;     // style 3
    const char *other;   // any other style
  };
  const Case cases[] = {
      {"14:30", "2:30 pm", "14.30", "14:30"},
      {"09:05", "9:05 am", "9.05", "9:05"},
      {"00:15", "12:15 am", "0.15", "0:15"},
      {"00:00", "12:00 am", "0.00", "0:00"},
      {"12:00", "12:00 N", "12.00", "12:00"},
      {"12:30", "12:30 pm", "12.30", "12:30"},
      {"13:00", "1:00 pm", "13.00", "13:00"},
      {"23:59", "11:59 pm", "23.59", "23:59"},
      {"24:00", "12:00 M", "24.00", "24:00"},
      {"24:30", "12:30 pm", "24.30", "24:30"},
      {"12:00:00", "12:00:00 N", "12.00:00", "12:00:00"},
      {":30", "12:30 am", "0.30", "0:30"},
      {"-5:00", "-5:00 am", "-5.00", "-5:00"},
      {"", "(null)", "(null)", "(null)"},
      // No ":" or an hour beyond 16 bits: shown as stored.
      {"1430", "1430", "1430", "1430"},
      {"99999:00", "99999:00", "99999:00", "99999:00"},
      {"-32768:00", "-32768:00", "-32768:00", "-32768:00"},
      {"32767:00", "32755:00 pm", "32767.00", "32767:00"},
  };
  for (const Case &c : cases) {
    for (auto [style, expected] :
         {std::pair{1, c.twelve}, {3, c.dot}, {0, c.other}, {2, c.other}}) {
      Settings settings;
      settings.time_style = static_cast<uint8_t>(style);
      EXPECT_EQ(value_of(Field::time("T"), settings, c.stored), expected)
          << c.stored << " style " << style;
    }
  }
}

TEST(Texts, ChunksAndPairs) {
  struct Case {
    std::string stored;
    std::vector<std::string> calls;
  };
  const std::string a128(128, 'a'), a129(129, 'a'), a300(300, 'b');
  const Case cases[] = {
      {"", {"first 0 0 "}},
      {"A\xFF\x07"
       "B",
       {"first 4 0 A  B"}},
      {a128, {"first 128 0 " + a128}},
      {a129, {"first 128 1 " + a128, "more 1 0 a"}},
      {a300,
       {"first 128 1 " + a300.substr(0, 128), "more 128 1 " + a300.substr(0, 128),
        "more 44 0 " + a300.substr(0, 44)}},
      // A pair in a later chunk.
      {std::string(130, 'c') + "\xFF\x01" + "d",
       {"first 128 1 " + std::string(128, 'c'), "more 5 0 cc  d"}},
      // A pair across a chunk's end takes its second byte along; the later chunks
      // count it, so nothing beyond the field is read.
      {std::string(127, 'e') + "\xFF\x02" + "fg",
       {"first 129 1 " + std::string(127, 'e') + "  ", "more 2 0 fg"}},
      {std::string(127, 'e') + "\xFF\x02", {"first 129 0 " + std::string(127, 'e') + "  "}},
  };
  for (const Case &c : cases) {
    Database db;
    db.fields = {Field::text("T"), Field::text2("U")};
    db.records = {{c.stored, "next"}};
    Session s(qad::writer::write(db).bytes);
    s.read();
    std::vector<std::string> calls = s.recorder.only("first");
    for (const std::string &line : s.recorder.only("more")) calls.push_back(line);
    EXPECT_EQ(calls, c.calls) << c.stored.size();
    EXPECT_EQ(s.recorder.only("text"), std::vector<std::string>{"text next"});
    EXPECT_EQ(s.recorder.text_overruns, 0);
  }
}

TEST(Texts, SecondTextTypeIsWholeAndCutToTheBuffer) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(250, 'y'), std::string(250, 'y')},
      {std::string(400, 'z'), std::string(250, 'z')},
      {std::string(249, 'w') + "\xFF\x01", std::string(249, 'w') + "  "},
  };
  for (const Case &c : cases)
    EXPECT_EQ(value_of(Field::text2("T"), Settings{}, c.stored), c.shown) << c.stored.size();
  // 0xFF as the last byte takes the byte after the field and shows two spaces.
  Database db;
  db.fields = {Field::text2("T"), Field::text2("U")};
  db.records = {{"ab\xFF", "cd"}};
  Session s(qad::writer::write(db).bytes);
  s.read();
  EXPECT_EQ(s.recorder.only("text"), (std::vector<std::string>{"text ab  ", "text cd"}));
}

}  // namespace
