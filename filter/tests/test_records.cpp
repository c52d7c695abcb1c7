// The record reader: whole runs as a host records them, early stops,
// single records read again, foreign blocks, and records of many fields.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "output_routines.h"
#include "qad_proc.h"

namespace {

using qad::test::Block;
using qad::test::Database;
using qad::test::Field;
using qad::test::make_block;
using qad::testhost::Session;
using qad::writer::build_blocks;
using qad::writer::serialize;
using Lines = std::vector<std::string>;

std::string brk(uint32_t position) { return "break 5 " + std::to_string(position); }

Database every_type(int version) {
  Database db;
  db.version = version;
  db.fields = {
      Field::text("NAME"),       Field::text2("CODE"),        Field::number("QTY", 0, true),
      Field::numeric("RATE", 5), Field::money("PRICE", true), Field::date("DUE").align(0x40),
      Field::time("AT")};
  db.settings.currency_char = 'E';
  db.settings.currency_pos = 2;
  db.settings.currency_space = 1;
  db.settings.money_decimals = 2;
  db.settings.decimal_style = 2;
  db.settings.time_style = 1;
  db.settings.date_style = 11;
  db.records = {
      {"Smith, J.", "A1", "1234567", "3.25", "1999.9", "1995/03/05", "14:30"},
      {"", "", "", "", "", "", ""},
      {std::string(140, 'L'), "Z\xFF-", "12", "7", "0.5", "2004-11-23", "24:00"},
  };
  return db;
}

struct WholeRunCase {
  qad::writer::Settings settings;
  Lines record1, record3;  // the values of records 1 and 3 after the first text
};

TEST(RecordReader, WholeRunEqualsTheExpectedCalls) {
  const WholeRunCase cases[] = {
      {{'E', 2, 1, 2, 2, 1, 11},
       {"text A1", "text 1,234,567", "text 3,25", "text 1,999,90 E", "text March  5, 1995",
        "text 2:30 pm"},
       {"text Z  ", "text 12", "text 7", "text 0,50 E", "text November  23, 2004", "text 12:00 M"}},
      {{'$', 1, 0, 3, 1, 3, 3},
       {"text A1", "text 1,234,567", "text 3.25", "text $1,999.900", "text 3/5/95", "text 14.30"},
       {"text Z  ", "text 12", "text 7", "text $0.500", "text 11/23/2004", "text 24.00"}},
  };
  for (const WholeRunCase &c : cases) {
    for (int version : {3, 4}) {
      Database db = every_type(version);
      db.settings = c.settings;
      const auto image = qad::writer::write(db);
      Session s(image.bytes);
      ASSERT_EQ(s.open_result, 0);
      s.section();
      s.read();
      Lines expected = {"section 2",
                        "begin",
                        "column NAME|12|-|0",
                        "column CODE|11|20|0",
                        "column QTY|11|20|1",
                        "column RATE|11|20|1",
                        "column PRICE|11|20|1",
                        "column DUE|11|20|1",
                        "column AT|11|20|0",
                        "end",
                        "first 9 0 Smith, J."};
      expected.insert(expected.end(), c.record1.begin(), c.record1.end());
      expected.push_back(brk(image.record_pos[0]));
      // Record 2: empty values; texts stay texts, the others are null.
      for (const char *line : {"first 0 0 ", "text ", "text (null)", "text (null)", "text (null)",
                               "text (null)", "text (null)"})
        expected.push_back(line);
      expected.push_back(brk(image.record_pos[1]));
      expected.push_back("first 128 1 " + std::string(128, 'L'));
      expected.push_back("more 12 0 " + std::string(12, 'L'));
      expected.insert(expected.end(), c.record3.begin(), c.record3.end());
      expected.push_back(brk(image.record_pos[2]));
      expected.push_back("break 2 0");
      EXPECT_EQ(s.recorder.calls, expected) << "version " << version;
      EXPECT_EQ(s.recorder.text_overruns, 0);
      EXPECT_EQ(s.proc->stop, 1);
      EXPECT_EQ(s.save_data().record_no, 2);  // the last record is not counted
    }
  }
}

TEST(RecordReader, TwoDocumentsSideBySideDoNotInfluenceEachOther) {
  Database other = qad::test::small_database(3);
  other.settings.date_style = 17;
  const auto image_a = qad::writer::write(every_type(4));
  const auto image_b = qad::writer::write(other);
  Session alone_a(image_a.bytes), alone_b(image_b.bytes);
  alone_a.section(), alone_a.read();
  alone_b.section(), alone_b.read();
  Session a(image_a.bytes), b(image_b.bytes);
  a.recorder.on_break = b.recorder.on_break = [](int32_t, uint32_t) { return 1; };
  a.section(), b.section();
  auto done = [](const Session &s) { return s.recorder.calls.back() == "break 2 0"; };
  while (!done(a) || !done(b)) {
    if (!done(a)) a.read();
    if (!done(b)) b.read();
  }
  EXPECT_EQ(a.recorder.calls, alone_a.recorder.calls);
  EXPECT_EQ(b.recorder.calls, alone_b.recorder.calls);
}

TEST(RecordReader, EarlyStopThenResumeWithTheNextRecord) {
  Database db = qad::test::small_database(4);
  db.records.push_back({"Cy", "7", "2001/01/01"});
  const auto image = qad::writer::write(db);
  Session s(image.bytes);
  s.section();
  s.recorder.on_break = [](int32_t, uint32_t) { return 1; };  // stop after every record
  for (int round = 0; round < 3; ++round) {
    s.recorder.clear();
    s.read();
    Lines breaks{brk(image.record_pos[round])};
    if (round == 2) breaks.push_back("break 2 0");
    EXPECT_EQ(s.recorder.only("break"), breaks) << round;
    EXPECT_EQ(s.recorder.calls.front(), round == 0   ? "first 3 0 Ann"
                                        : round == 1 ? "first 3 0 Bob"
                                                     : "first 2 0 Cy");
  }
  // Past the end break the walk stands on no record: a further read is refused.
  s.recorder.clear();
  EXPECT_EQ(s.read(), VW_RESULT_FAILED);
  EXPECT_EQ(s.recorder.calls, Lines{});
}

TEST(RecordReader, UnregisteredBreakEndsTheReadAfterOneRecord) {
  const auto image = qad::writer::write(qad::test::small_database(3));
  Session s(image.bytes);
  VwSetSoRtn(SO_ID_BREAK, nullptr, s.proc);
  s.read();
  EXPECT_EQ(s.recorder.only("first"), Lines{"first 3 0 Ann"});
  EXPECT_EQ(s.proc->stop, SO_BREAK_RECORD);
}

TEST(RecordReader, EndBreakAnsweredWithZeroStillEndsTheRead) {
  const auto image = qad::writer::write(qad::test::small_database(4));
  Session s(image.bytes);
  s.recorder.on_break = [](int32_t, uint32_t) { return 0; };
  s.read();
  EXPECT_EQ(s.recorder.only("break"),
            (Lines{brk(image.record_pos[0]), brk(image.record_pos[1]), "break 2 0"}));
}

TEST(RecordReader, ReadsOneRecordAgainFromItsBreakPosition) {
  Database db = every_type(4);
  const auto image = qad::writer::write(db);
  Session s(image.bytes);
  s.section();
  s.read();
  const Lines all = s.recorder.calls;
  const uint16_t record_no = s.save_data().record_no;
  const uint32_t record_pos = s.save_data().record_pos;
  for (size_t r : {2u, 0u, 1u}) {
    s.recorder.clear();
    s.proc->field_base = 7;  // a direct call starts with the first page whatever was left
    EXPECT_EQ(s.read_record(image.record_pos[r]), 0);
    ASSERT_FALSE(s.recorder.calls.empty());
    EXPECT_EQ(s.recorder.calls.back(), brk(image.record_pos[r]));
    auto begin = std::find(all.begin(), all.end(), "end") + 1;
    for (size_t k = 0; k < r; ++k)
      begin = std::find(begin, all.end(), brk(image.record_pos[k])) + 1;
    const auto end = std::find(begin, all.end(), brk(image.record_pos[r])) + 1;
    EXPECT_EQ(s.recorder.calls, Lines(begin, end)) << r;
  }
  EXPECT_EQ(s.save_data().record_no, record_no);
  EXPECT_EQ(s.save_data().record_pos, record_pos);
}

TEST(RecordReader, ForeignBlocksBetweenRecordsArePassedOver) {
  auto blocks = build_blocks(qad::test::small_database(3));
  const size_t second = blocks.size() - 1;
  blocks.insert(blocks.begin() + static_cast<long>(second),
                {make_block(0, qad::format::kKindSpecial31, {1, 2, 3}), make_block(4, 3, {9, 9}),
                 make_block(2, qad::format::kKindDescriptors, std::vector<uint8_t>(40, 0x10))});
  const auto image = serialize(blocks);
  Session s(image.bytes);
  s.read();
  EXPECT_EQ(s.recorder.only("break"),
            (Lines{brk(image.record_pos[0]), brk(image.record_pos[1]), "break 2 0"}));
  EXPECT_EQ(s.recorder.only("first"), (Lines{"first 3 0 Ann", "first 3 0 Bob"}));
}

TEST(RecordReader, NoFieldsGivesBreaksOnly) {
  Database db;
  db.records = {{}, {}};
  const auto image = qad::writer::write(db);
  Session s(image.bytes);
  s.read();
  EXPECT_EQ(s.recorder.calls,
            (Lines{brk(image.record_pos[0]), brk(image.record_pos[1]), "break 2 0"}));
}

TEST(RecordReader, UnknownTypesSendTheirStoredBytes) {
  Database db;
  for (uint8_t nibble : {0x10, 0x30}) {
    Field f = Field::text("X");
    f.type_byte = nibble;
    f.format_byte = 0x18;  // a date in the numeric family; text otherwise
    db.fields.push_back(f);
  }
  db.records = {{"1995/03/05", "plain"}};
  Session s(qad::writer::write(db).bytes);
  // Type codes outside 1-7 cannot come from a descriptor: set them as a damaged table would.
  s.proc->fields[0].type = 0;
  s.proc->fields[1].type = 9;
  s.read();
  EXPECT_EQ(s.recorder.only("text"), (Lines{"text 1995/03/05", "text plain"}));
}

TEST(RecordReader, NegativeAndOverlongLengthsStayInsideTheBuffers) {
  auto blocks = build_blocks(qad::test::small_database(4));
  Block &record = blocks[qad::test::index_of_kind(blocks, qad::format::kKindRecord)];
  // End offsets 0x7FFF then 0x0001: a huge first field, a negative second one.
  record.payload[3] = 0xFF;
  record.payload[4] = 0x7F;
  record.payload[5] = 0x01;
  record.payload[6] = 0x00;
  Session s(serialize(blocks).bytes);
  s.read();
  EXPECT_EQ(s.recorder.text_overruns, 0);
  EXPECT_EQ(s.recorder.only("break").size(), 3u);
}

// Every output call as the recorder writes it, with the position the stream
// stands at during the call: what a host that asks for it sees.
struct PlacedCalls {
  qad::testhost::Recorder recorder;
  CharFile *chars = nullptr;
  Lines lines;

  void place() {
    lines.push_back(recorder.calls.back() + " @" + std::to_string(VwCharTell(chars)));
  }
  void section_kind(int32_t kind) { recorder.section_kind(kind), place(); }
  void columns_begin() { recorder.columns_begin(), place(); }
  void column_def(const ColumnDef *column) { recorder.column_def(column), place(); }
  void columns_end() { recorder.columns_end(), place(); }
  void field_text(const char *text) { recorder.field_text(text), place(); }
  void long_text(bool first, const char *text, int32_t count, int32_t more) {
    recorder.long_text(first, text, count, more), place();
  }
  int32_t record_break(int32_t kind, uint32_t position) {
    const int32_t answer = recorder.record_break(kind, position);
    place();
    return answer;
  }
};

// The whole document, then each record again by its position, through a
// BlockFile that delivers at most max_read bytes a read: the window then
// ends every max_read bytes.
Lines read_placed(const std::vector<uint8_t> &bytes, uint32_t max_read) {
  qad::testhost::MemoryBlockFile file(bytes);
  file.max_read = max_read;
  QadProc *proc = VwAllocProc();
  PlacedCalls host;
  VwLocalUp(file.block_file(), &host.chars, proc);
  qad::host::register_output_routines(host, proc, &VwSetSoRtn, &VwSetUser);
  FilterInfo info{};
  EXPECT_EQ(VwStreamOpen(host.chars, 0, 0, &info, proc), 0);
  VwStreamSection(host.chars, proc);
  VwStreamRead(host.chars, proc);
  for (const std::string &line : host.recorder.only("break 5"))
    VwStreamReadRecord(host.chars, static_cast<uint32_t>(std::stoul(line.substr(8))), proc);
  BlockFile *back = nullptr;
  VwLocalDown(host.chars, &back, 0);
  VwFreeProc(proc);
  return host.lines;
}

// Records whose fields fall on every offset of a window: texts of many
// lengths with 0xFF pairs anywhere, their last byte and a chunk's last byte
// among them, beside numbers, money, dates and times.
Database shifting_records() {
  Database db = every_type(4);
  db.fields.push_back(Field::number("ASIS", qad::format::kDecimalsAsStored, false));
  db.records.clear();
  for (int r = 0; r < 90; ++r) {
    std::string text(static_cast<size_t>(r * 37 % 300), static_cast<char>('a' + r % 26));
    for (size_t at = static_cast<size_t>(r % 5); at < text.size(); at += 61) text[at] = '\xFF';
    if (r % 3 == 0 && !text.empty()) text.back() = '\xFF';
    if (r % 4 == 1 && text.size() > 128) text[127] = '\xFF';
    const std::string code = r % 2 ? "Q\xFF" : std::string(static_cast<size_t>(r % 9), 'k');
    db.records.push_back({text, code, std::to_string(r * 7919 % 100000),
                          std::to_string(r) + "." + std::to_string(r * 13),
                          std::to_string(r * 104729 % 1000000) + ".5",
                          "19" + std::to_string(50 + r % 50) + "/0" + std::to_string(1 + r % 9) +
                              "/1" + std::to_string(r % 10),
                          std::to_string(r % 25) + ":0" + std::to_string(r % 10),
                          std::to_string(r * 31) + "." + std::to_string(r)});
  }
  return db;
}

// More fields than a page of 200: the offset tables are read again mid-record.
Database paged_records() {
  Database db;
  for (int i = 0; i < 230; ++i)
    db.fields.push_back(i % 2 ? Field::number("N" + std::to_string(i), 2, true)
                              : Field::text2("T" + std::to_string(i)));
  for (int r = 0; r < 12; ++r) {
    std::vector<std::string> values;
    for (int i = 0; i < 230; ++i)
      values.push_back(i % 2 ? std::to_string(r * i) + ".25"
                             : std::string(static_cast<size_t>((r + i) % 7), 'p'));
    db.records.push_back(values);
  }
  return db;
}

// Fields, record heads and block headers are read from the window in one go
// where they lie wholly in it, and a byte at a time across its edge: where
// the window ends must change neither what is handed over nor where the
// stream stands meanwhile.
TEST(RecordReader, WhereTheWindowEndsChangesNothing) {
  for (const Database &db : {shifting_records(), paged_records()}) {
    const std::vector<uint8_t> bytes = qad::writer::write(db).bytes;
    const Lines whole = read_placed(bytes, UINT32_MAX);
    ASSERT_GT(whole.size(), db.records.size());
    for (uint32_t max_read : {1u, 2u, 3u, 7u, 11u, 64u, 509u, 2047u})
      EXPECT_EQ(read_placed(bytes, max_read), whole) << "reads of " << max_read;
  }
}

class ManyFields : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Counts, ManyFields, ::testing::Values(199, 200, 201, 450));

TEST_P(ManyFields, PagesOffsetsAndDescriptorsByTwoHundred) {
  const int count = GetParam();
  Database db;
  db.version = 4;
  std::vector<std::string> first, second;
  for (int i = 0; i < count; ++i) {
    // Every field past the 200th has another type than the one 200 places before it.
    const bool date = (i / 200) % 2 == 1;
    db.fields.push_back(date ? Field::date("D" + std::to_string(i))
                             : Field::text2("T" + std::to_string(i)));
    first.push_back(date ? "1995/03/05" : "v" + std::to_string(i));
    second.push_back(date ? "2004/11/23" : "w" + std::to_string(i));
  }
  db.settings.date_style = 19;
  db.records = {first, second};
  const auto image = qad::writer::write(db);
  Session s(image.bytes);
  s.section();
  ASSERT_EQ(s.recorder.columns.size(), static_cast<size_t>(count));
  s.recorder.clear();
  s.read();
  Lines expected;
  for (const auto *record : {&first, &second}) {
    for (const std::string &v : *record)
      expected.push_back("text " + (v[0] == '1'   ? std::string("1995-03-05")
                                    : v[0] == '2' ? std::string("2004-11-23")
                                                  : v));
    expected.push_back(brk(image.record_pos[record == &first ? 0 : 1]));
  }
  expected.push_back("break 2 0");
  EXPECT_EQ(s.recorder.calls, expected);
  s.recorder.clear();
  s.read_record(image.record_pos[1]);
  EXPECT_EQ(s.recorder.calls.size(), static_cast<size_t>(count) + 1);
  EXPECT_EQ(s.recorder.calls[static_cast<size_t>(count) - 1],
            expected[2 * static_cast<size_t>(count)]);
}

// The byte searches of the layout look at several bytes at once: the first
// match must be found wherever it lies, whatever bytes stand around it (ones
// that differ from it by one bit or by one, which a wrong word test takes for
// it), and nothing outside the bytes given may be read (the buffer is exactly
// as long as the search).
TEST(ByteSearch, FindsTheFirstMatchWhereverItLies) {
  constexpr int kLongest = 24;
  for (const int c : {0xFF, int{'.'}, int{':'}, 0x00, 0x01, 0x80}) {
    for (const int delta : {-1, 1, 0x80, 0x7F, 0xFF ^ c, 0xFE}) {
      const auto fill = static_cast<unsigned char>(c + delta);
      if (fill == c) continue;
      for (int n = 0; n <= kLongest; ++n) {
        for (int at = 0; at <= n; ++at) {
          std::vector<char> bytes(static_cast<size_t>(n), static_cast<char>(fill));
          for (int k = at; k < n; k += 3) bytes[static_cast<size_t>(k)] = static_cast<char>(c);
          EXPECT_EQ(index_of(bytes.data(), n, static_cast<char>(c)), at)
              << "byte " << int(c) << " among " << int(fill) << ", " << n << " bytes";
        }
      }
    }
  }
}

// Texts are copied and looked through for a pair byte in one pass, a word or
// a run of 16 at a time: every byte must arrive, a pair byte be seen wherever
// it lies (beside bytes that differ from it by one bit), and nothing outside
// the n bytes be read or written (both buffers are exactly n long).
template <typename Unit>
void expect_copy_finds(int longest) {
  constexpr char kPair = '\xFF';
  constexpr char kNear[] = {'\xFE', '\x7F', '\xEF', 'a'};
  constexpr size_t kNearCount = sizeof kNear;
  for (size_t shift = 0; shift < kNearCount; ++shift) {
    for (int n = static_cast<int>(sizeof(Unit)); n <= longest; ++n) {
      for (int at = 0; at <= n; ++at) {
        std::vector<char> from(static_cast<size_t>(n));
        for (size_t k = 0; k < from.size(); ++k) from[k] = kNear[(k + shift) % kNearCount];
        if (at < n) from[static_cast<size_t>(at)] = kPair;
        std::vector<char> to(static_cast<size_t>(n));
        const bool found = copy_finding<Unit>(
            to.data(), reinterpret_cast<const unsigned char *>(from.data()), n, kPair);
        EXPECT_EQ(found, at < n) << n << " bytes, pair at " << at;
        EXPECT_EQ(to, from) << n << " bytes, pair at " << at;
      }
    }
  }
}

TEST(ByteSearch, CopiesAndFindsAPairByteWhereverItLies) {
  expect_copy_finds<uint64_t>(24);
  expect_copy_finds<ByteRun>(70);
}

}  // namespace
