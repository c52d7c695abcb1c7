// Reading some fields only: what VwStreamSelect leaves out is handed over as
// null, unread, and everything else reads as it does without a selection.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "qad_proc.h"

namespace {

using qad::test::Block;
using qad::test::Database;
using qad::test::Field;
using qad::testhost::Session;
using qad::writer::build_blocks;
using qad::writer::serialize;
using Lines = std::vector<std::string>;
using Selection = std::vector<uint8_t>;

const char kNull[] = "text (null)";

bool starts_with(const std::string &line, const char *word) { return line.rfind(word, 0) == 0; }

// The calls of a read as a host that selected these fields would see them:
// each field's calls (a first chunk and the more chunks after it count as
// one field) kept or replaced by one null value.
Lines as_selected(const Lines &calls, const Selection &selection) {
  Lines out;
  size_t field = 0;
  for (const std::string &line : calls) {
    if (starts_with(line, "break")) {
      out.push_back(line);
      field = 0;
      continue;
    }
    if (starts_with(line, "more")) {
      if (selection[field - 1]) out.push_back(line);
      continue;
    }
    out.push_back(selection[field] ? line : kNull);
    ++field;
  }
  return out;
}

// The line after the break of the record at position.
Lines::const_iterator after_break(const Lines &calls, uint32_t position) {
  return std::find(calls.begin(), calls.end(), "break 5 " + std::to_string(position)) + 1;
}

Database every_type(int version) {
  Database db;
  db.version = version;
  db.fields = {Field::text("NAME"),         Field::text2("CODE"),     Field::number("QTY", 0, true),
               Field::money("PRICE", true), Field::date("DUE"),       Field::time("AT"),
               Field::text("NOTE"),         Field::numeric("RATE", 5)};
  db.records = {
      {"Smith, J.", "A1", "1234567", "1999.9", "1995/03/05", "14:30", std::string(300, 'n'),
       "3.25"},
      {"", "", "", "", "", "", "", ""},
      {std::string(140, 'L'), "Z\xFF-", "12", "0.5", "2004-11-23", "24:00", "x\xFF\x01y", "7"},
  };
  return db;
}

// A first field whose end offset runs to the block's end: the fields after
// it read empty, whether it is read or not.
std::vector<uint8_t> overlapping_first_field() {
  auto blocks = build_blocks(every_type(4));
  Block &record = blocks[qad::test::index_of_kind(blocks, qad::format::kKindRecord)];
  record.payload[3] = 0xFF;
  record.payload[4] = 0x7F;
  return serialize(blocks).bytes;
}

// Fields of two descriptor pages and more, so that the selection spans the
// page boundaries.
Database many_fields(int count) {
  Database db;
  db.version = 4;
  std::vector<std::string> first, second;
  for (int i = 0; i < count; ++i) {
    const bool date = (i / 200) % 2 == 1;
    db.fields.push_back(date ? Field::date("D" + std::to_string(i))
                             : Field::text2("T" + std::to_string(i)));
    first.push_back(date ? "1995/03/05" : "v" + std::to_string(i));
    second.push_back(date ? "2004/11/23" : "w" + std::to_string(i));
  }
  db.records = {first, second};
  return db;
}

Selection every(size_t count, size_t step, size_t offset) {
  Selection selection(count, 0);
  for (size_t i = offset; i < count; i += step) selection[i] = 1;
  return selection;
}

// Reads the whole document, with the selection when one is given.
struct Read {
  Lines calls;
  VwSaveData end{};
  uint32_t tell = 0;
};

Read read_all(const std::vector<uint8_t> &bytes, const Selection *selection) {
  Session s(bytes);
  EXPECT_EQ(s.open_result, 0);
  s.section();
  s.recorder.clear();
  if (selection) {
    EXPECT_EQ(VwStreamSelect(selection->data(), static_cast<uint32_t>(selection->size()), s.proc),
              VW_RESULT_OK);
  }
  s.read();
  VwStreamTell(s.chars, s.proc);
  return {s.recorder.calls, s.save_data(), s.save_data().tell_pos};
}

TEST(FieldSelection, SelectedFieldsReadAsWithoutASelectionTheOthersAsNull) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<Selection> selections;
  };
  const size_t many = 450;
  const Case cases[] = {
      {"every type, version 3",
       qad::writer::write(every_type(3)).bytes,
       {{1, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 1, 1, 1, 1, 0, 1},
        {0, 0, 0, 0, 0, 0, 1, 0},
        {1, 1, 1, 1, 1, 1, 1, 1},
        {0, 0, 0, 0, 0, 0, 0, 0}}},
      {"every type, version 4",
       qad::writer::write(every_type(4)).bytes,
       {{1, 0, 1, 0, 1, 0, 1, 0}, {0, 1, 0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 1}}},
      {"overlapping offsets",
       overlapping_first_field(),
       {{0, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0, 0, 1}}},
      {"450 fields",
       qad::writer::write(many_fields(static_cast<int>(many))).bytes,
       {every(many, 7, 3), every(many, 200, 199), every(many, 200, 0), every(many, 1, 401)}},
  };
  for (const Case &c : cases) {
    const Read whole = read_all(c.bytes, nullptr);
    for (const Selection &selection : c.selections) {
      const Read part = read_all(c.bytes, &selection);
      EXPECT_EQ(part.calls, as_selected(whole.calls, selection)) << c.name;
      EXPECT_EQ(part.end.record_no, whole.end.record_no) << c.name;
      EXPECT_EQ(part.end.record_pos, whole.end.record_pos) << c.name;
      EXPECT_EQ(part.end.next_block_pos, whole.end.next_block_pos) << c.name;
      EXPECT_EQ(part.tell, whole.tell) << c.name;
    }
  }
}

TEST(FieldSelection, SingleRecordsAndARestoredPlaceReadWithTheSelection) {
  const auto image = qad::writer::write(every_type(4));
  const Selection selection = {0, 1, 0, 1, 1, 0, 1, 0};
  const Lines whole = read_all(image.bytes, nullptr).calls;
  const Lines expected = as_selected(whole, selection);

  Session s(image.bytes);
  s.section();
  ASSERT_EQ(VwStreamSelect(selection.data(), 8, s.proc), VW_RESULT_OK);
  s.recorder.clear();
  s.recorder.on_break = [](int32_t, uint32_t) { return 1; };
  s.read();  // the first record, then a stop
  unsigned char place[VW_SAVE_DATA_SIZE];
  VwStreamTell(s.chars, s.proc);
  VwGetData(place, s.proc);
  s.recorder.on_break = [](int32_t kind, uint32_t) { return kind == SO_BREAK_END ? 1 : 0; };
  s.read();
  EXPECT_EQ(s.recorder.calls, expected);
  const Lines rest(after_break(expected, image.record_pos[0]), expected.end());

  s.recorder.clear();
  VwSetData(place, s.proc);
  VwStreamSeek(s.chars, s.proc);
  s.read();
  EXPECT_EQ(s.recorder.calls, rest);

  // The third record alone: its fields, its break.
  s.recorder.clear();
  EXPECT_EQ(s.read_record(image.record_pos[2]), VW_RESULT_OK);
  const auto third = after_break(expected, image.record_pos[1]);
  EXPECT_EQ(s.recorder.calls, Lines(third, expected.end() - 1));
}

TEST(FieldSelection, BadSelectionsAreRefusedAndTheSelectionStaysAsItWas) {
  const auto image = qad::writer::write(every_type(4));
  const Selection kept = {1, 0, 0, 0, 0, 0, 0, 0};
  const Selection other(9, 1);
  Session s(image.bytes);
  s.section();
  ASSERT_EQ(VwStreamSelect(kept.data(), 8, s.proc), VW_RESULT_OK);
  const std::pair<const uint8_t *, uint32_t> refused[] = {
      {other.data(), 7}, {other.data(), 9}, {nullptr, 8}, {other.data(), UINT32_MAX}};
  for (const auto &[fields, count] : refused)
    EXPECT_EQ(VwStreamSelect(fields, count, s.proc), VW_RESULT_FAILED) << count;
  EXPECT_EQ(VwStreamSelect(kept.data(), 8, nullptr), VW_RESULT_FAILED);
  // From inside an output routine: refused, and the read goes on as selected.
  std::vector<int32_t> answers;
  s.recorder.on_break = [&](int32_t kind, uint32_t) {
    answers.push_back(VwStreamSelect(other.data(), 8, s.proc));
    return kind == SO_BREAK_END ? 1 : 0;
  };
  s.recorder.clear();
  s.read();
  EXPECT_EQ(answers, std::vector<int32_t>(4, VW_RESULT_FAILED));
  EXPECT_EQ(s.recorder.calls, as_selected(read_all(image.bytes, nullptr).calls, kept));

  // Nothing opened: no fields to select.
  Session foreign(std::vector<uint8_t>(8192, 0x41));
  ASSERT_EQ(foreign.open_result, VW_RESULT_NOT_A_DATABASE);
  EXPECT_EQ(VwStreamSelect(kept.data(), 8, foreign.proc), VW_RESULT_FAILED);
  EXPECT_EQ(VwStreamSelect(nullptr, 0, foreign.proc), VW_RESULT_FAILED);
}

TEST(FieldSelection, CountZeroAndANewOpenReadEveryFieldAgain) {
  const auto image = qad::writer::write(every_type(3));
  const Lines whole = read_all(image.bytes, nullptr).calls;
  const Selection none(8, 0);
  for (const bool reopen : {false, true}) {
    Session s(image.bytes);
    ASSERT_EQ(VwStreamSelect(none.data(), 8, s.proc), VW_RESULT_OK);
    if (reopen) {
      FilterInfo info{};
      ASSERT_EQ(VwStreamOpen(s.chars, 0, 0, &info, s.proc), VW_RESULT_OK);
    } else {
      ASSERT_EQ(VwStreamSelect(nullptr, 0, s.proc), VW_RESULT_OK);
    }
    s.section();
    s.recorder.clear();
    s.read();
    EXPECT_EQ(s.recorder.calls, whole) << (reopen ? "opened again" : "count 0");
  }
}

}  // namespace
