/*
 * Walks the chain of blocks in an image and rebuilds its settings, column names and records. open
 * comes first: it searches from the chain start for each block it needs and fills the Opened that
 * the other readers work from. Names are read before records, because the version-3 names reader
 * can lower field_count, which decides how many values a record gives. The position in File is
 * shared state: helpers such as take_bytes read on from where their caller left it.
 */
#include "model_reader.h"

#include <algorithm>

#include "qad_blocks.h"
#include "qad_format.h"

namespace qad::model {

namespace {

// Limits both the descriptors that are kept and the record lengths that are held at one time.
constexpr int kFieldTableSize = 200;
constexpr uint16_t kClassMask = 0xFF00;

// block_key holds the class in its high byte and the kind in its low byte: 0x0203 is class 2, kind
// 3.
uint8_t kind_of(const Walk& walk) { return static_cast<uint8_t>(walk.block_key & 0xFF); }
uint8_t class_of(const Walk& walk) { return static_cast<uint8_t>(walk.block_key >> 8); }

// Starts a walk at the chain start and stops on the first block `wanted` accepts.
template <typename Wanted>
bool find_block(File& file, Walk& walk, Wanted wanted) {
  // Each search begins anew, so blocks are found whatever their order in the chain. On success the
  // walk stays on the block found, with next_block_pos already past it.
  walk.next_block_pos = format::kChainStart;
  walk.block_key = 0;
  for (;;) {
    if (get_next_block(file, walk) == kChainEnd) return false;
    if (wanted()) return true;
  }
}

bool find_names_v3(File& file, Walk& walk) {
  walk.next_block_pos = format::kChainStart;
  walk.block_key = 0;
  for (;;) {
    if (get_next_block(file, walk) == kChainEnd) return false;
    format::BlockHeader h;
    h.pos = walk.block_pos;
    h.block_class = class_of(walk);
    h.kind = kind_of(walk);
    // The callback moves the file position, which does no harm: get_next_block seeks to
    // next_block_pos before it reads.
    if (format::is_names_v3(h, [&](uint32_t pos) {
          file.seek(pos);
          return file.get();
        }))
      return true;
    // Positions of 0x80000000 and above are negative as signed numbers and end the search.
    if (static_cast<int32_t>(walk.next_block_pos) < 0) return false;
  }
}

void read_descriptors(File& file, Opened& db, const Walk& walk) {
  // The loop tests at its end, so one descriptor is read even from an empty block. fields can then
  // hold an entry while field_count is 0.
  int64_t pos = db.desc_block_pos + format::kHeaderSize;
  do {
    Descriptor d;
    // One seek serves three neighbouring bytes: the first no-name mark, the type and the second
    // mark. A field is unnamed only when both marks are there.
    file.seek(pos + format::kDescNoNameByte2);
    const int b2 = file.get();
    d.type_byte = static_cast<uint8_t>(file.get());
    const int b4 = file.get();
    d.no_name = b2 == format::kNoNameMark2 && b4 == format::kNoNameMark4;
    file.seek(pos + format::kDescFormatByte);
    d.format_byte = static_cast<uint8_t>(file.get());
    db.fields.push_back(d);
    pos += db.desc_size;
  } while (static_cast<int32_t>(pos + format::kDescMinUsed) <=
               static_cast<int32_t>(walk.block_end) &&
           static_cast<int>(db.fields.size()) < kFieldTableSize);
}

void read_settings(File& file, Opened& db, const Walk& walk) {
  db.settings = format::read_settings([&](uint32_t offset) {
    file.seek(walk.block_pos + offset);
    return file.get();
  });
}

// A count of zero or less gives an empty string. Past the end of the data get() returns -1, so the
// string is filled with 0xFF bytes and keeps its full length.
std::string take_bytes(File& file, int count) {
  std::string bytes;
  for (int k = 0; k < count; ++k) bytes.push_back(static_cast<char>(file.get()));
  return bytes;
}

bool named(const Opened& db, int field) {
  return field >= static_cast<int>(db.fields.size()) || !db.fields[field].no_name;
}

// The version-3 scan, with its count, its consumed bytes and its follow-on.
class NamesV3Scan {
 public:
  NamesV3Scan(File& file, uint32_t names_block_pos) : file_(file), block_pos_(names_block_pos) {
    start_block();
  }

  // Finds the next marker; false when the names ran out.
  bool find_marker() {
    // Looks for the bytes 1, 0 and the marker's third byte. The byte that breaks a match is tried
    // again as a first byte, so in 1, 1, 0 the second 1 can still start a marker.
    int c = take();
    for (;;) {
      while (c != 1) {
        if (c < 0) return false;
        c = take();
      }
      bool complete = false;
      const int d = take();
      if (d == 0) {
        const int e = take();
        if (e == format::kNameMarker[2])
          complete = true;
        else
          c = e;
      } else {
        c = d;
      }
      // Both numbers are compared as signed 16-bit values, so 40000 counts as -25536. A marker
      // that ends past the count is accepted only if a follow-on block exists; the file then
      // stands just after that block's count, and the entry is read from there.
      if (static_cast<int16_t>(consumed_) > static_cast<int16_t>(count_) && !follow_on())
        return false;
      if (complete) return true;
    }
  }

  std::string take_entry() {
    const int length = file_.get() & 0xFF;
    file_.seek(file_.tell() + format::kNameEntrySkip);
    // These bytes bypass take(), so they are added here: the text, its length byte and the skipped
    // bytes. A name of 4 bytes adds 5 plus the skip.
    consumed_ += length + 1 + static_cast<int>(format::kNameEntrySkip);
    return take_bytes(file_, length);
  }

 private:
  int take() {
    ++consumed_;
    return file_.get();
  }

  void start_block() {
    file_.seek(block_pos_ + format::kNamesV3CountAt);
    count_ = file_.get_short();
    consumed_ = 0;
  }

  bool follow_on() {
    Walk walk;
    // The walk starts at the current block, so the first call steps over it and the second reaches
    // its successor. Only that direct successor can continue the names.
    walk.next_block_pos = block_pos_;
    if (get_next_block(file_, walk) == kChainEnd) return false;
    if (get_next_block(file_, walk) == kChainEnd) return false;
    if (kind_of(walk) != format::kKindNamesV3 || class_of(walk) < format::kNamesV3MinClass)
      return false;
    block_pos_ = walk.block_pos;
    start_block();
    return true;
  }

  File& file_;
  uint32_t block_pos_;
  int count_ = 0;
  int consumed_ = 0;
};

std::vector<std::string> read_names_v3(File& file, Opened& db) {
  std::vector<std::string> names;
  NamesV3Scan scan(file, db.names_block_pos);
  for (int i = 0; i < db.field_count; ++i) {
    if (!named(db, i)) {
      names.emplace_back();
      continue;
    }
    // Unnamed fields use up no marker. When the markers run out, the columns end there: 5 named
    // fields with 3 markers leave a field_count of 3.
    if (!scan.find_marker()) {
      db.field_count = i;
      break;
    }
    names.push_back(scan.take_entry());
  }
  return names;
}

// The filter reads the table in windows of 50; the result is the same as reading it at once.
std::vector<std::string> read_names_v4(File& file, const Opened& db) {
  // The table has one entry more than there are fields, as name i runs from offset i to offset i +
  // 1. Offsets 0, 4, 9 give names of 4 and 5 bytes.
  std::vector<int16_t> offsets;
  file.seek(db.names_block_pos + format::kNamesV4Table);
  for (int i = 0; i <= db.field_count; ++i)
    offsets.push_back(static_cast<int16_t>(file.get_short()));
  std::vector<std::string> names;
  for (int i = 0; i < db.field_count; ++i) {
    file.seek(db.names_block_pos + format::kNamesV4Base + offsets[i]);
    names.push_back(take_bytes(file, std::max(0, offsets[i + 1] - offsets[i])));
  }
  return names;
}

// The file holds the end of each value, and a length is the distance from the previous end: with
// prev 10, the ends 14, 14, 20 give 4, 0, 6. Reading goes on from the current position, and
// lengths is indexed from the start of the window.
void read_lengths(File& file, int first, int field_count, int prev, std::vector<int16_t>& lengths) {
  for (int m = 0; m < kFieldTableSize && first + m < field_count; ++m) {
    const int end = file.get_short();
    lengths[m] = static_cast<int16_t>(end - prev);
    prev = end;
  }
}

// r is the position just after the block header. One byte is skipped, then come the start of the
// data and the ends of the values, all 16-bit and counted from r.
std::vector<std::string> read_record(File& file, int64_t r, int field_count) {
  file.seek(r);
  file.get();
  const auto data_start = static_cast<int16_t>(file.get_short());
  int64_t d = r + data_start;
  std::vector<int16_t> lengths(kFieldTableSize, 0);
  read_lengths(file, 0, field_count, data_start, lengths);
  std::vector<std::string> values;
  int base = 0;
  for (int i = 0; i < field_count; ++i) {
    const int16_t length = lengths[i - base];
    file.seek(d);
    d += length;
    values.push_back(take_bytes(file, length));
    if ((i + 1) % kFieldTableSize == 0) {
      base = i + 1;
      // Goes back to the end of the last value done, which is the prev of the next window. After
      // 200 fields that is r + 401, since the ends start at r + 3 and the 200th lies 398 bytes
      // further.
      file.seek(r + 1 + 2 * base);
      read_lengths(file, base, field_count, file.get_short(), lengths);
    }
  }
  return values;
}

}  // namespace

// The position advances past the end as well, so tell() keeps counting there.
int File::get() {
  if (pos_ < 0 || pos_ >= static_cast<int64_t>(bytes_.size())) {
    ++pos_;
    return -1;
  }
  return bytes_[pos_++];
}

// Two reads past the end give -1 - 256 = -257, which is cut to 65279 and not reported as an end.
int File::get_short() {
  const int a = get();
  const int b = get();
  return (a + b * 256) & 0xFFFF;
}

int get_next_block(File& file, Walk& walk) {
  file.seek(walk.next_block_pos);
  walk.block_key = static_cast<uint16_t>(file.get() << 8);
  walk.block_pos = walk.next_block_pos;
  file.seek(walk.next_block_pos + format::kHeaderLength);
  const int lo = file.get();
  const int hi = file.get();
  // The length is signed, so 0x8000 and above turn negative and end the chain just as zero does. A
  // positive length makes each step move forward, so a walk cannot loop.
  const auto length = static_cast<int16_t>(hi * 256 + lo);
  if (length <= 0) return kChainEnd;
  // The length is counted from the block's first byte, header included, and so is the used size
  // that gives block_end.
  walk.next_block_pos += length;
  const int used = file.get_short();
  walk.block_end = walk.block_pos + used;
  file.get();
  file.get();
  const int kind = file.get();
  walk.block_key = static_cast<uint16_t>(walk.block_key + kind);
  if (kind == format::kKindSpecial31) return kBlockSpecial;
  return kind < 0 ? kChainEnd : kBlockOrdinary;
}

// ok stays false on every early return, and the members filled up to that point keep their values.
Opened open(File& file) {
  Opened db;
  Walk& walk = db.walk;
  if (!find_block(file, walk, [&] { return kind_of(walk) == format::kKindVersion; })) return db;
  file.seek(walk.block_pos + format::kVersionByte);
  // Any version byte other than kVersion4 is read as version 3.
  db.is_v4 = file.get() == format::kVersion4;
  db.desc_size = db.is_v4 ? format::kDescSizeV4 : format::kDescSizeV3;
  const bool names_found =
      db.is_v4 ? find_block(file, walk, [&] { return kind_of(walk) == format::kKindNamesV4; })
               : find_names_v3(file, walk);
  if (!names_found) return db;
  db.names_block_pos = walk.block_pos;
  if (!find_block(file, walk, [&] {
        return kind_of(walk) == format::kKindDescriptors &&
               (walk.block_key & kClassMask) <= format::kDescriptorsMaxClass << 8;
      }))
    return db;
  // An incomplete last descriptor is dropped by the division. A used size smaller than the header
  // turns negative in the cast and counts as no fields.
  db.field_count = std::max(
      0, static_cast<int>(walk.block_end - walk.block_pos - format::kHeaderSize) / db.desc_size);
  db.desc_block_pos = walk.block_pos;
  read_descriptors(file, db, walk);
  if (!find_block(file, walk, [&] { return walk.block_key == format::kSettingsKey; })) return db;
  read_settings(file, db, walk);
  // This search has to be the last one, because read_records continues from the walk it leaves
  // behind.
  const bool record_found =
      find_block(file, walk, [&] { return kind_of(walk) == format::kKindRecord; });
  db.record_pos = walk.block_pos;
  db.ok = record_found;
  return db;
}

std::vector<std::string> read_names(File& file, Opened& db) {
  return db.is_v4 ? read_names_v4(file, db) : read_names_v3(file, db);
}

std::vector<std::vector<std::string>> read_records(File& file, const Opened& db) {
  std::vector<std::vector<std::string>> records;
  // The walk is copied, so db is unchanged and can be read again. The first record is read without
  // a check, which requires that db.ok is true.
  Walk walk = db.walk;
  uint32_t record_pos = db.record_pos;
  for (;;) {
    records.push_back(read_record(file, record_pos + format::kHeaderSize, db.field_count));
    int result;
    do {
      result = get_next_block(file, walk);
    } while (kind_of(walk) != format::kKindRecord && result != kChainEnd);
    if (result == kChainEnd) return records;
    record_pos = walk.block_pos;
  }
}

// If the open fails, names and records stay empty and back.db.ok tells the caller.
ReadBack read_back(const std::vector<uint8_t>& bytes) {
  File file(bytes);
  ReadBack back;
  back.db = open(file);
  if (!back.db.ok) return back;
  back.names = read_names(file, back.db);
  back.records = read_records(file, back.db);
  return back;
}

}  // namespace qad::model
