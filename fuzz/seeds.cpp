/*
 * Builds the fuzzers' starting inputs in memory, each a name with its bytes. A document seed
 * begins as a Database of fields and text values that the writer turns into a file. Damaged ones
 * step in between, changing or adding to the writer's blocks before they are serialized, or they
 * alter the finished bytes by cutting them short or laying a host plan over their start. Stream
 * and typed seeds skip the writer and are put together byte by byte, so they must follow the
 * layouts in stream_program.h and typed_checks.h.
 */
#include "seeds.h"

#include <algorithm>
#include <functional>

#include "qad_format.h"
#include "qad_writer.h"
#include "stream_program.h"

namespace qad::fuzz {
namespace {

using writer::Block;
using writer::Database;
using writer::Field;
using writer::Settings;

// A long text crosses chunks; 0xFF pairs sit inside and at a chunk's end.
std::string long_text() {
  std::string text(300, 'L');
  text[10] = '\xFF';
  text[127] = '\xFF';
  text[200] = '\xFF';
  return text;
}

// The rows hold their nine values in the order of the fields, so a field added here needs a value
// at the same place in each row. Besides ordinary values there is an all-blank row, and text that
// is no number or date, such as "abc" for PRICE and 1995/13/40 for DUE. The version is passed on
// unchecked, which lets document_seeds ask for 0 and 255.
Database every_type(int version) {
  Database db;
  db.version = version;
  db.fields = {Field::text("NAME"),
               Field::text2("CODE"),
               Field::number("QTY", 0, true),
               Field::numeric("RATE", format::kCodeAsStored),
               Field::number("PCT", 3, false),
               Field::money("PRICE", true),
               Field::money("COST", false),
               Field::date("DUE").align(format::kFormatAlignRight),
               Field::time("AT").align(format::kFormatAlignCenter)};
  db.records = {
      {"Smith, J.", "A1", "1234567", "3.25", "-12.5", "1999.9", "7", "1995/03/05", "14:30"},
      {"", "", "", "", "", "", "", "", ""},
      {long_text(), "Z\xFF", "-12", "+7", ".5", "-0.5", "123456789", "2004-11-23", "24:00"},
      {"x", std::string(260, 'T'), "1,2", "12.", "9999999", "abc", "1.", "19/1/1", "00:00"},
      {"y", "\xFF\xFF", "0", "00012", "3.14159", "+1000", "", "1995/13/40", "12:00"},
      {"z", "q", "7", "1.5", "2", "3", "4", "95/02/28", "99999:00"},
  };
  return db;
}

// Each display setting once: dates 1 to 20, the time layouts, both decimal
// marks, the currency before, after and nowhere, spaced or not.
std::vector<Settings> settings_variants() {
  std::vector<Settings> variants;
  for (uint8_t date = format::kDateStyleFirst; date <= format::kDateStyleLast; date += 3) {
    Settings s;
    s.date_style = date;
    // The step of 3 shares no factor with 4, so four variants in a row meet all four remainders:
    // dates 1, 4, 7 and 10 give time styles 1, 0, 3 and 2.
    s.time_style = static_cast<uint8_t>(date % 4);
    // An odd step flips the parity of date on each pass, so the decimal mark alternates: a comma
    // for dates 4 and 10, style 1 for 1 and 7.
    s.decimal_style = date % 2 == 0 ? format::kDecimalComma : 1;
    s.currency_pos = static_cast<uint8_t>(date % 3);
    s.currency_space = date % 2;
    // Five variants in a row run through 0 to 4 decimals: dates 1, 4, 7, 10 and 13 give 1, 4, 2, 0
    // and 3.
    s.money_decimals = static_cast<uint8_t>(date % 5);
    s.currency_char = static_cast<uint8_t>("$E#"[date % 3]);
    variants.push_back(s);
  }
  return variants;
}

// Fields of every type, and some without a name entry in version 3.
Database wide(int version, int count) {
  Database db;
  db.version = version;
  const Field kinds[] = {Field::text("T"),         Field::text2("U"), Field::number("N", 2, true),
                         Field::money("M", false), Field::date("D"),  Field::time("H")};
  std::vector<std::string> first, second;
  for (int i = 0; i < count; ++i) {
    // A copy, so the number goes onto the bare letter of the kind: T0, U1 and so on to H5, then
    // T6.
    Field field = kinds[i % 6];
    field.name += std::to_string(i);
    // Fields 5, 22, 39 and so on. As 17 and 6 share no factor, the unnamed ones change type as
    // they go: a time, a date, then a money field.
    if (version != format::kVersion4 && i % 17 == 5) field.unnamed();
    db.fields.push_back(field);
    const char *values[] = {"t", "u", "1234.5", "77.1", "1995/03/05", "09:15"};
    first.push_back(values[i % 6]);
    // Blanks the T and M columns, whose indexes divide by 3, so these have a value in the first
    // record and none in the second.
    second.push_back(i % 3 == 0 ? "" : values[i % 6]);
  }
  db.records = {first, second};
  return db;
}

// Version-3 names over several blocks, entries split between them.
Database names_over_blocks() {
  // Fields 0, 5, 10, 15 and 20 get names of 32 or 33 characters. Set against a capacity of 40,
  // they leave little room beside them in a block, while the short names between them keep the
  // entry sizes uneven.
  Database db = wide(format::kVersion3, 24);
  for (size_t i = 0; i < db.fields.size(); i += 5)
    db.fields[i].name = "a rather longer name for field " + std::to_string(i);
  db.names_v3_block_capacity = 40;
  return db;
}

Database many_records() {
  Database db;
  db.fields = {Field::text("K"), Field::number("V", 1, true), Field::date("W")};
  // Forty rows that differ in each column and stay valid: row 12 is k12, 444.5 and 1962/04/12. The
  // month runs from 1 to 9 and the day from 10 to 19, which is why a fixed "/0" and "/1" are
  // enough to make two digits.
  for (int i = 0; i < 40; ++i)
    db.records.push_back({"k" + std::to_string(i), std::to_string(i * 37) + ".5",
                          "19" + std::to_string(50 + i) + "/0" + std::to_string(1 + i % 9) + "/1" +
                              std::to_string(i % 10)});
  return db;
}

std::vector<uint8_t> bytes_of(const std::vector<Block> &blocks, bool end_of_chain = true) {
  return writer::serialize(blocks, end_of_chain).bytes;
}

std::vector<uint8_t> bytes_of(const Database &db) { return writer::write(db).bytes; }

// Sets the class, kind and payload only; used and length keep what a new Block starts with.
Block block(uint8_t block_class, uint8_t kind, std::vector<uint8_t> payload) {
  Block b;
  b.block_class = block_class;
  b.kind = kind;
  b.payload = std::move(payload);
  return b;
}

// Gives blocks.size() when no block has the kind. The callers use the result as an index without a
// check, so the kind they ask for must be among the blocks.
size_t index_of_kind(const std::vector<Block> &blocks, uint8_t kind) {
  size_t i = 0;
  while (i < blocks.size() && blocks[i].kind != kind) ++i;
  return i;
}

// Foreign blocks, kind-31 blocks and look-alikes of the wanted blocks
// around and between the records.
std::vector<uint8_t> foreign_blocks(int version) {
  std::vector<Block> blocks = writer::build_blocks(every_type(version));
  const size_t first_record = index_of_kind(blocks, format::kKindRecord);
  blocks.insert(
      blocks.begin() + static_cast<long>(first_record) + 1,
      {block(0, format::kKindSpecial31, {1, 2, 3}), block(2, format::kKindSettings, {4, 4}),
       block(6, format::kKindDescriptors, std::vector<uint8_t>(40, 0x10)),
       block(3, format::kKindNamesV3, {1, 0, 0xFA, 3, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'})});
  // Goes in last: a block put at the front moves the others up by one, and first_record would then
  // point one block too early.
  blocks.insert(blocks.begin(), block(0, format::kKindSpecial31, std::vector<uint8_t>(20, 0xFF)));
  return bytes_of(blocks);
}

// A version-3 names block of a low class, taken by its byte 14 or 15.
std::vector<uint8_t> low_class_names(size_t marked_byte, uint8_t value) {
  std::vector<Block> blocks = writer::build_blocks(every_type(format::kVersion3));
  Block &names = blocks[index_of_kind(blocks, format::kKindNamesV3)];
  names.block_class = 3;
  // marked_byte counts from the start of the block, header included, while payload begins after
  // the header. It must therefore be at least kHeaderSize, or the unsigned difference wraps.
  names.payload[marked_byte - format::kHeaderSize] = value;
  return bytes_of(blocks);
}

// Header fields that lie about the block they head.
std::vector<uint8_t> lying(uint8_t kind, std::function<void(Block &)> edit, int version) {
  std::vector<Block> blocks = writer::build_blocks(every_type(version));
  // The edit comes after build_blocks and before serializing, so it changes a finished block, and
  // only the first one of that kind.
  edit(blocks[index_of_kind(blocks, kind)]);
  return bytes_of(blocks);
}

std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t keep) {
  // Never grows the file: resize alone would pad it with zeros when keep is larger than its size.
  bytes.resize(keep < bytes.size() ? keep : bytes.size());
  return bytes;
}

// A host plan in the bytes before the chain start (HostPlan::from_prefix).
std::vector<uint8_t> with_plan(std::vector<uint8_t> bytes, std::vector<uint8_t> plan) {
  // Overwrites rather than inserts, so the chain start and all later positions stay where they
  // were. The plan must not be longer than the file.
  std::copy(plan.begin(), plan.end(), bytes.begin());
  return bytes;
}

void add(std::vector<Seed> &seeds, std::string name, std::vector<uint8_t> bytes) {
  seeds.push_back({std::move(name), std::move(bytes)});
}

}  // namespace

std::vector<Seed> document_seeds() {
  std::vector<Seed> seeds;
  for (int version : {format::kVersion4, format::kVersion3}) {
    const std::string v = "v" + std::to_string(version) + "_";
    add(seeds, v + "every_type", bytes_of(every_type(version)));
    int n = 0;
    for (const Settings &s : settings_variants()) {
      Database db = every_type(version);
      db.settings = s;
      add(seeds, v + "settings_" + std::to_string(n++), bytes_of(db));
    }
    add(seeds, v + "wide_230", bytes_of(wide(version, 230)));
    add(seeds, v + "foreign_blocks", foreign_blocks(version));
    Database empty;
    empty.version = version;
    // Two records without a single value, in a database without fields; no_records below is the
    // reverse, fields without a record.
    empty.records = {{}, {}};
    add(seeds, v + "no_fields", bytes_of(empty));
    Database no_records = every_type(version);
    no_records.records.clear();
    add(seeds, v + "no_records", bytes_of(no_records));
    add(seeds, v + "desc_used_lies",
        lying(
            format::kKindDescriptors, [](Block &b) { b.used = 0xFFFF; }, version));
    add(seeds, v + "record_length_lies",
        lying(
            format::kKindRecord, [](Block &b) { b.length = 3; }, version));
    add(seeds, v + "record_offsets_lie",
        lying(
            format::kKindRecord,
            [](Block &b) {
              // Changes the offsets inside the payload and leaves the header fields of the block
              // as built.
              b.payload[format::kRecDataStart] = 0x00;
              b.payload[format::kRecDataStart + 1] = 0x80;
              b.payload[format::kRecEndOffsets + 1] = 0x7F;
            },
            version));
    const std::vector<uint8_t> whole = bytes_of(every_type(version));
    // Two cuts a little after the chain start, one in the middle of the file and one 40 bytes
    // before its end.
    for (size_t keep : {size_t{format::kChainStart} + 30, size_t{format::kChainStart} + 200,
                        whole.size() / 2, whole.size() - 40})
      add(seeds, v + "truncated_" + std::to_string(keep), truncated(whole, keep));
  }
  add(seeds, "v3_names_over_blocks", bytes_of(names_over_blocks()));
  Database wide_v3 = wide(format::kVersion3, 230);
  wide_v3.names_v3_block_capacity = 300;
  add(seeds, "v3_wide_names_over_blocks", bytes_of(wide_v3));
  add(seeds, "v3_names_count_lies",
      lying(
          format::kKindNamesV3, [](Block &b) { b.used = 0xFFFF; }, format::kVersion3));
  add(seeds, "v3_low_class_names_14", low_class_names(format::kNamesV3AltByte14, 50));
  add(seeds, "v3_low_class_names_15", low_class_names(format::kNamesV3AltByte15, 48));
  for (int version : {0, 255}) {
    Database db = every_type(version);
    add(seeds, "version_byte_" + std::to_string(version), bytes_of(db));
  }
  Database more_values = every_type(format::kVersion4);
  // The first record now has ten values for nine fields, the second only three.
  more_values.records[0].push_back("extra");
  more_values.records[1].resize(3);
  add(seeds, "v4_records_of_other_lengths", bytes_of(more_values));
  add(seeds, "v4_no_end_of_chain", bytes_of(writer::build_blocks(many_records()), false));
  // Hosts that stop early, read in short pieces, read records again.
  add(seeds, "plan_stop_every_record_short_reads",
      with_plan(bytes_of(many_records()), {1, 7, 5, 0x01}));
  add(seeds, "plan_stop_every_third_end_zero",
      with_plan(bytes_of(every_type(format::kVersion3)), {3, 0, 255, 0x02}));
  add(seeds, "plan_one_byte_reads", with_plan(bytes_of(names_over_blocks()), {2, 1, 2, 0x01}));
  add(seeds, "plan_failed_read_and_seek",
      with_plan(bytes_of(every_type(format::kVersion4)), {2, 0, 2, 0x08, 4, 9}));
  add(seeds, "not_a_database", std::vector<uint8_t>(5000, 0x41));
  add(seeds, "empty", {});
  return seeds;
}

std::vector<Seed> stream_seeds() {
  using namespace stream_program;
  // Lays out one program in the order the format asks for: the size with its low byte first, the
  // misbehaviour bytes, the file itself, then the operations.
  auto program = [](uint16_t size, std::vector<uint8_t> misbehave, std::vector<uint8_t> ops) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    // Pads to the five header bytes from kMaxRead on. Zero there means no limit or no failure, so
    // a list needs to reach only as far as the byte it sets: {0, 2} fails the second read and
    // nothing else.
    misbehave.resize(kHeaderBytes - kMaxRead, 0);
    bytes.insert(bytes.end(), misbehave.begin(), misbehave.end());
    // The term i / 256 keeps the pattern from repeating every 256 bytes, so a position wrong by
    // 256 shows: byte 44 is 52, but byte 300 is 53.
    for (uint16_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + i / 256));
    bytes.insert(bytes.end(), ops.begin(), ops.end());
    return bytes;
  };
  // Through two refills, back into the buffer, to the end and past it.
  const std::vector<uint8_t> walk = {
      kTake, 255,   kTakeLong, 0x00,  0x08,         kTell, kSeekNear, 5,        0,
      kTake, 3,     kSeekCur,  0xF0,  0xFF,         kTake, 1,         kSeekEnd, 0xFE,
      0xFF,  kTake, 9,         kTell, kSaveAndBack, 40,    kTake,     2};
  // Takes 65536 bytes twice, then seeks to 0xFFFFFFF0, 16 below the 32-bit limit, and takes five
  // more. The last seek returns to 3, where five takes fit inside the file of 10 bytes.
  const std::vector<uint8_t> far = {kTakeLong, 0xFF, 0xFF, kTell, kTakeLong, 0xFF,  0xFF, kTell,
                                    kSeekSet,  0xF0, 0xFF, 0xFF,  0xFF,      kTake, 4,    kTell,
                                    kSeekSet,  3,    0,    0,     0,         kTake, 4};
  // The same walk runs over the same 5000 bytes with one kind of misbehaviour at a time, so a
  // difference between those seeds comes from that alone.
  return {
      {"walk", program(5000, {}, walk)},
      {"walk_short_reads", program(5000, {7}, walk)},
      {"walk_failed_read", program(5000, {0, 2}, walk)},
      {"walk_failed_seek", program(5000, {0, 0, 2}, walk)},
      {"walk_failed_tell", program(5000, {0, 0, 0, 1}, walk)},
      {"walk_reads_fail_from", program(5000, {0, 0, 0, 0, 3}, walk)},
      {"far_past_the_end", program(10, {}, far)},
      {"empty_file", program(0, {}, walk)},
  };
}

std::vector<Seed> typed_seeds() {
  struct Value {
    const char *name;
    uint8_t type;
    std::string text;
  };
  // Forty digits, about twice what a 64-bit integer can hold.
  const std::string long_run(40, '7');
  const Value values[] = {
      {"number_integer", format::TYPE_NUMBER, "-0012"},
      {"number_real", format::TYPE_NUMBER, "1234.50"},
      {"number_decimal", format::TYPE_MONEY, "12345678901234567.25"},
      {"number_long_run", format::TYPE_NUMBER, long_run},
      {"date_leap_day", format::TYPE_DATE, "2000-2-29"},
      {"date_not_leap", format::TYPE_DATE, "1900-02-29"},
      {"date_long_year", format::TYPE_DATE, "12345678901-01-01"},
      {"date_long_day", format::TYPE_DATE, "1995-03-" + long_run},
      {"time_seconds", format::TYPE_TIME, "23:59:59"},
      {"time_midnight", format::TYPE_TIME, "24:00"},
      {"time_long_hour", format::TYPE_TIME, "12345678901:00"},
      {"time_long_seconds", format::TYPE_TIME, "9:15:" + long_run},
      {"text", format::TYPE_TEXT, "1995-03-05"},
  };
  std::vector<Seed> seeds;
  for (const Value &value : values) {
    // The type takes byte 0 and the text starts at 1, matching kTypedTypeByte and kTypedTextFrom;
    // a change to those must be made here too.
    std::vector<uint8_t> bytes(1 + value.text.size());
    bytes[0] = value.type;
    std::copy(value.text.begin(), value.text.end(), bytes.begin() + 1);
    seeds.push_back({value.name, std::move(bytes)});
  }
  return seeds;
}

}  // namespace qad::fuzz
