// The damage harness: writer-made databases of both versions and several
// field mixes, damaged as real files are (cut, ranges overwritten, a block
// length zeroed or pointing into another block, a range deleted so that the
// rest shifts, the descriptor or names block overwritten), several at once.
// For every damaged file: recover gives every record whose block was not
// touched exactly, no row that was not in the original beyond one per
// touched block, and neither recover nor export crashes or hangs. Cuts and a
// lost first block are checked field by field, export against recover.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>

#include "qad_blocks.h"
#include "qad_format.h"
#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

constexpr int kRecords = 60;
constexpr int kPadCycle = 13;  // a text value carries record % 13 bytes of padding
constexpr int kRounds = 10;    // damaged files per database
constexpr int kTimeout = 20;
constexpr int kExitTimedOut = 124;

writer::Database mix(int version, int kind) {
  writer::Database db;
  db.version = version;
  if (kind == 0)
    db.fields = {Field::text("Name"), Field::number("Count", 0, false), Field::date("Day")};
  else if (kind == 1)
    db.fields = {Field::text2("Code"), Field::money("Sum", true), Field::time("At"),
                 Field::text("Note")};
  else
    for (int i = 0; i < 30; ++i) db.fields.push_back(Field::text("c" + std::to_string(i)));
  for (int r = 0; r < kRecords; ++r) {
    std::vector<std::string> values;
    for (size_t i = 0; i < db.fields.size(); ++i) {
      const uint16_t type =
          format::decode_field(db.fields[i].type_byte, db.fields[i].format_byte).type;
      if (type == format::TYPE_DATE)
        values.push_back("1990/0" + std::to_string(1 + r % 9) + "/1" + std::to_string(r % 10));
      else if (type == format::TYPE_TIME)
        values.push_back(std::to_string(r % 24) + ":1" + std::to_string(r % 10));
      else if (type == format::TYPE_NUMBER || type == format::TYPE_MONEY)
        values.push_back(std::to_string(1000 + r * 7));
      else
        values.push_back("r" + std::to_string(r) + "f" + std::to_string(i) +
                         std::string(static_cast<size_t>(r % kPadCycle), 'x'));
    }
    db.records.push_back(values);
  }
  return db;
}

// A damaged copy and which of the original record blocks the damage touched.
struct Damaged {
  std::vector<uint8_t> bytes;
  std::vector<bool> touched;  // by record
  std::string what;
};

class Damager {
 public:
  Damager(const writer::Image& image, uint32_t seed) : image_(image), random_(seed) {
    damaged_.bytes = image.bytes;
    damaged_.touched.assign(image.record_pos.size(), false);
    // Blocks in file order with where each ends.
    for (size_t i = 0; i < image.block_pos.size(); ++i)
      ends_[image.block_pos[i]] =
          i + 1 < image.block_pos.size() ? image.block_pos[i + 1] : image.end_pos;
  }

  Damaged make() {
    const int count = 1 + static_cast<int>(random_() % 3);
    // After a range deleted the offsets of the image no longer hold.
    for (int i = 0; i < count && !shifted_; ++i) one();
    return damaged_;
  }

 private:
  uint32_t pick(uint32_t from, uint32_t to) { return from + random_() % (to - from); }

  // Marks the records whose original blocks meet [from, to).
  void touch(uint32_t from, uint32_t to) {
    for (size_t r = 0; r < image_.record_pos.size(); ++r) {
      const uint32_t start = image_.record_pos[r], end = ends_.at(start);
      if (from < end && start < to) damaged_.touched[r] = true;
    }
  }

  uint32_t some_block() { return image_.block_pos[random_() % image_.block_pos.size()]; }

  void one() {
    std::vector<uint8_t>& bytes = damaged_.bytes;
    const auto size = static_cast<uint32_t>(bytes.size());
    if (size <= format::kChainStart + 64) return;
    switch (random_() % 6) {
      case 0: {  // cut
        const uint32_t at = pick(format::kChainStart, size);
        bytes.resize(at);
        touch(at, UINT32_MAX);
        damaged_.what += " cut at " + std::to_string(at);
        break;
      }
      case 1: {  // a range overwritten
        const uint32_t at = pick(format::kChainStart, size - 64), length = pick(1, 64);
        for (uint32_t i = 0; i < length; ++i) bytes[at + i] = static_cast<uint8_t>(random_());
        touch(at, at + length);
        damaged_.what += " overwritten at " + std::to_string(at);
        break;
      }
      case 2:    // a length zeroed
      case 3: {  // a length pointing into the next block
        const uint32_t block = some_block();
        if (block + format::kHeaderSize > size) return;
        const uint32_t length = random_() % 2 ? 0 : ends_.at(block) - block + pick(1, 40);
        bytes[block + format::kHeaderLength] = static_cast<uint8_t>(length);
        bytes[block + format::kHeaderLength + 1] = static_cast<uint8_t>(length >> 8);
        touch(block, block + format::kHeaderSize);
        damaged_.what += " length " + std::to_string(length) + " at " + std::to_string(block);
        break;
      }
      case 4: {  // a range deleted: what follows shifts
        const uint32_t at = pick(format::kChainStart, size - 64), length = pick(1, 64);
        bytes.erase(bytes.begin() + at, bytes.begin() + at + length);
        touch(at, at + length);
        shifted_ = true;
        damaged_.what += " deleted at " + std::to_string(at);
        break;
      }
      default: {  // the descriptor or the names block overwritten
        const uint32_t block = image_.block_pos[1 + random_() % 2];
        for (uint32_t i = 0; i < 24 && block + i < size; ++i) bytes[block + i] = 0xA5;
        damaged_.what += " structure hit at " + std::to_string(block);
        break;
      }
    }
    damaged_.what += ";";
  }

  const writer::Image& image_;
  std::mt19937 random_;
  Damaged damaged_;
  std::map<uint32_t, uint32_t> ends_;
  bool shifted_ = false;
};

std::multiset<std::string> lines_set(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  return {lines.begin(), lines.end()};
}

RunResult bounded(const std::vector<std::string>& args, const TempDir& dir) {
  std::string command = "QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " timeout " +
                        std::to_string(kTimeout) + " " + shell_quoted(QAD_BINARY);
  for (const std::string& arg : args) command += " " + shell_quoted(arg);
  return run_shell(command, dir);
}

void expect_ended(const RunResult& run, const std::string& what) {
  EXPECT_NE(run.code, kExitTimedOut) << what << ": hangs";
  EXPECT_TRUE(run.code == 0 || run.code == 2 || run.code == 5)
      << what << ": " << run.code << " " << run.err;
}

using Fields = std::vector<std::string>;

std::vector<Fields> tsv_rows(const std::string& text) {
  std::vector<Fields> rows;
  for (const std::string& line : lines_of(text)) {
    Fields fields;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    rows.push_back(fields);
  }
  return rows;
}

// A writer-made database of one version and mix, saved whole, with its rows
// as export gives them: what the damaged copies of it are held against.
struct Original {
  int version = 0;
  int kind = 0;      // of mix
  std::string name;  // "v4 mix 1"
  writer::Database db;
  writer::Image image;
  std::string whole;  // the path of the whole file
  std::vector<Fields> rows;
};

// Runs check on the original of both versions and each of the mixes, each
// in a directory of its own.
template <typename Check>
void for_each_original(std::initializer_list<int> kinds, Check check) {
  for (const int version : {3, 4})
    for (const int kind : kinds) {
      TempDir dir;
      Original original;
      original.version = version;
      original.kind = kind;
      original.name = "v" + std::to_string(version) + " mix " + std::to_string(kind);
      original.db = mix(version, kind);
      original.image = writer::write(original.db);
      original.whole = save_db(dir, "whole.qad", original.db);
      original.rows =
          tsv_rows(run_qad({"export", original.whole, "-f", "tsv", "--no-header"}, dir).out);
      ASSERT_EQ(original.rows.size(), size_t{kRecords}) << original.name;
      check(original, dir);
    }
}

TEST(DamageHarness, IntactRecordsComeOutExactlyAndNothingIsInvented) {
  uint32_t seed = 1;
  for_each_original({0, 1, 2}, [&](const Original& original, const TempDir& dir) {
    const std::vector<std::string> rows =
        lines_of(run_qad({"export", original.whole, "--no-header"}, dir).out);
    ASSERT_EQ(rows.size(), size_t{kRecords});
    const std::multiset<std::string> original_rows(rows.begin(), rows.end());
    for (int round = 0; round < kRounds; ++round, ++seed) {
      const Damaged damaged = Damager(original.image, seed).make();
      const std::string name = original.name + ":" + damaged.what;
      write_file(dir.path("hit.qad"), std::string(damaged.bytes.begin(), damaged.bytes.end()));

      const RunResult like =
          bounded({"recover", "hit.qad", "--like", original.whole, "--no-header"}, dir);
      expect_ended(like, name);
      const std::multiset<std::string> out = lines_set(like.out);
      size_t touched = 0;
      for (size_t r = 0; r < rows.size(); ++r) {
        if (damaged.touched[r]) {
          ++touched;
          continue;
        }
        EXPECT_TRUE(out.count(rows[r])) << name << ": lost " << rows[r];
      }
      size_t invented = 0;
      for (const std::string& line : out) invented += original_rows.count(line) ? 0 : 1;
      EXPECT_LE(invented, touched) << name;

      expect_ended(bounded({"recover", "hit.qad", "-f", "jsonl"}, dir), name + " alone");
      expect_ended(bounded({"export", "hit.qad", "-f", "json"}, dir), name + " export");
    }
  });
}

// ---- Damage that leaves every record whole or cut by the end of the file --

constexpr int kExitNotADatabase = 2;
constexpr int kExitIncomplete = 5;

uint16_t u16_in(const std::vector<uint8_t>& bytes, uint64_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The row of the record block at pos once the file ends at `end`: the
// fields that lie wholly inside as they are, the others empty; no row when
// the end cuts the block's header or offset table, for then no field lies
// inside and the filter would read the table past the end.
std::optional<Fields> cut_row(const std::vector<uint8_t>& bytes, uint32_t pos, uint64_t end,
                              const Fields& whole) {
  if (end < pos + format::min_record_used(static_cast<uint32_t>(whole.size()))) return std::nullopt;
  const uint64_t record = uint64_t{pos} + format::kHeaderSize;
  Fields row(whole.size());
  uint64_t prev_at = record + format::kRecDataStart;
  for (size_t k = 0; k < whole.size(); ++k) {
    const uint64_t at = record + format::kRecEndOffsets + 2 * k;
    if (prev_at + 2 > end || at + 2 > end || record + u16_in(bytes, at) > end) break;
    row[k] = whole[k];
    prev_at = at;
  }
  return row;
}

struct Expected {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<Fields> rows;  // as recover gives them, and export too
  bool filter_opens = true;  // false: export writes nothing (the structure is lost)
  // Where the chain stops short of records that only recover finds: export
  // gives these, or begins with them when the chain then runs on into
  // bytes that are no records.
  std::optional<std::vector<Fields>> exported = std::nullopt;
  bool exported_prefix = false;
};

// Runs export and recover over every file at once: one shell for them all.
void check_all(const std::vector<Expected>& cases, const TempDir& dir, size_t fields) {
  std::string script;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string file = "case" + std::to_string(i);
    write_file(dir.path(file + ".qad"), std::string(cases[i].bytes.begin(), cases[i].bytes.end()));
    for (const char* command : {"export", "recover"})
      script += "timeout " + std::to_string(kTimeout) + " " + shell_quoted(QAD_BINARY) + " " +
                command + " " + file + ".qad -f tsv --no-header > " + file + "." + command +
                " 2>/dev/null; echo $? > " + file + "." + command + ".code\n";
  }
  write_file(dir.path("run.sh"), script);
  run_shell("QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " sh run.sh", dir);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Expected& c = cases[i];
    const std::string file = dir.path("case" + std::to_string(i));
    for (const char* command : {"export", "recover"}) {
      const std::string what = c.name + ", " + command;
      const int code = std::stoi(read_file(file + "." + command + ".code"));
      const std::vector<Fields> rows = tsv_rows(read_file(file + "." + command));
      const bool exported = std::string(command) == "export";
      for (const Fields& row : rows)
        ASSERT_EQ(row.size(), fields) << what << ": a row without its fields";
      if (exported && !c.filter_opens) {
        EXPECT_TRUE(rows.empty()) << what;
      } else if (exported && c.exported && c.exported_prefix) {
        ASSERT_GE(rows.size(), c.exported->size()) << what;
        EXPECT_EQ(
            std::vector<Fields>(rows.begin(), rows.begin() + static_cast<long>(c.exported->size())),
            *c.exported)
            << what;
      } else if (exported && c.exported) {
        EXPECT_EQ(rows, *c.exported) << what;
      } else {
        EXPECT_EQ(rows, c.rows) << what;
      }
      // Every file here is damaged, and says so.
      if (exported) {
        EXPECT_TRUE(code == kExitNotADatabase || code == kExitIncomplete) << what << ": " << code;
      } else {
        EXPECT_EQ(code, kExitIncomplete) << what;
      }
    }
  }
}

// The first block zeroed or overwritten, the file cut at block boundaries,
// the end header removed, and one record cut at every byte of its block: for
// both versions, export and recover give every record untouched exactly and
// every field of the cut record that lies inside the file, the rest of it
// empty, and never a row without its fields or one the file did not hold.
TEST(DamageHarness, CutsAndALostFirstBlockGiveEveryFieldInsideTheFile) {
  for_each_original({0, 1, 2}, [](const Original& original, const TempDir& dir) {
    const writer::Image& image = original.image;
    const std::vector<Fields>& rows = original.rows;
    const std::string& name = original.name;
    std::vector<Expected> cases;

    std::vector<uint8_t> zeroed = image.bytes;
    std::fill(zeroed.begin() + image.block_pos[0], zeroed.begin() + image.block_pos[1], 0);
    cases.push_back({name + ": first block zeroed", zeroed, rows, false});
    std::vector<uint8_t> random = image.bytes;
    std::mt19937 bytes_of(static_cast<uint32_t>(original.version * 10 + original.kind));
    for (uint32_t at = image.block_pos[0]; at < image.block_pos[1]; ++at)
      random[at] = static_cast<uint8_t>(bytes_of());
    cases.push_back({name + ": first block random", random, rows, false});

    std::vector<uint8_t> no_end(image.bytes.begin(), image.bytes.begin() + image.end_pos);
    cases.push_back({name + ": end header removed", no_end, rows});
    std::mt19937 pick(static_cast<uint32_t>(original.version * 100 + original.kind));
    for (int n = 0; n < 3; ++n) {
      const size_t r = 1 + pick() % (kRecords - 1);
      const uint32_t at = image.record_pos[r];
      cases.push_back({name + ": cut at the block of record " + std::to_string(r),
                       std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + at),
                       std::vector<Fields>(rows.begin(), rows.begin() + static_cast<long>(r))});
    }

    // The shortest record of the middle: its values carry no padding.
    const size_t cut = kRecords / 2 - kRecords / 2 % kPadCycle;
    const uint32_t from = image.record_pos[cut], to = image.record_pos[cut + 1];
    for (uint32_t end = from + 1; end < to; ++end) {
      std::vector<Fields> expected(rows.begin(), rows.begin() + static_cast<long>(cut));
      if (const std::optional<Fields> row = cut_row(image.bytes, from, end, rows[cut]))
        expected.push_back(*row);
      cases.push_back({name + ": record " + std::to_string(cut) + " cut at byte " +
                           std::to_string(end - from) + " of its block",
                       std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + end),
                       expected});
    }
    check_all(cases, dir, original.db.fields.size());
  });
}

// A record cut short inside the file: zeros written from inside it on over
// the next block's header, or the next record written again over its tail
// (its bytes from there on lost, the rest of the file moved up). Export and
// recover give its fields that lie wholly before the damage as they are and
// the others empty, never a field made of zeros or of the other block's
// bytes; the untouched records come out exactly.
TEST(DamageHarness, ARecordCutByOtherDamageGivesOnlyItsIntactFields) {
  for_each_original({0, 2}, [](const Original& original, const TempDir& dir) {
    const writer::Image& image = original.image;
    const std::vector<Fields>& rows = original.rows;
    const std::string& name = original.name;
    const size_t fields = original.db.fields.size();
    // The longest record of the middle: its values carry the most padding.
    const size_t hit = kRecords / 2 - kRecords / 2 % kPadCycle + kPadCycle - 1;
    const uint32_t from = image.record_pos[hit], to = image.record_pos[hit + 1];
    const uint32_t data = from + format::min_record_used(static_cast<uint32_t>(fields));
    const auto before = [&](const std::vector<Fields>& all, size_t count) {
      return std::vector<Fields>(all.begin(), all.begin() + static_cast<long>(count));
    };
    std::vector<Expected> cases;
    for (uint32_t at = data; at < to; at += std::max<uint32_t>(1, (to - data) / 7)) {
      const std::string where = std::to_string(at - from);
      const Fields cut = *cut_row(image.bytes, from, at, rows[hit]);

      std::vector<uint8_t> zeroed = image.bytes;
      std::fill(zeroed.begin() + at, zeroed.begin() + to + format::kHeaderSize, 0);
      std::vector<Fields> kept = before(rows, hit);
      kept.push_back(cut);
      std::vector<Fields> found = kept;  // the next record lost its header
      found.insert(found.end(), rows.begin() + static_cast<long>(hit) + 2, rows.end());
      cases.push_back({name + ": zeros from byte " + where + " of record " + std::to_string(hit) +
                           " over the next header",
                       zeroed, found, true, kept});

      std::vector<uint8_t> over(image.bytes.begin(), image.bytes.begin() + at);
      over.insert(over.end(), image.bytes.begin() + to, image.bytes.end());
      std::vector<Fields> all = kept;
      all.insert(all.end(), rows.begin() + static_cast<long>(hit) + 1, rows.end());
      cases.push_back({name + ": the next record written over record " + std::to_string(hit) +
                           " from byte " + where,
                       over, all, true, kept, true});
    }
    check_all(cases, dir, fields);
  });
}

}  // namespace
}  // namespace qad::tool::testing
