// The "Q&A Database" file format: offsets, codes and the descriptor mapping.
//
// One header for everything that knows the format: the filter reads by it,
// the writer writes by it, and the tools probe files by it. All numbers in a
// file are little-endian; offsets are from the first byte of their block
// (its header) unless named otherwise.
#ifndef QAD_FORMAT_H
#define QAD_FORMAT_H

#include <cstdint>

namespace qad::format {

// ---- Block chain --------------------------------------------------------

// The chain starts here; the bytes before it are never read.
inline constexpr uint32_t kChainStart = 0xE00;

inline constexpr uint32_t kHeaderClass = 0;  // u8, high byte of the block key
inline constexpr uint32_t kHeaderLength =
    4;                                      // i16, distance to the next header; <= 0 ends the chain
inline constexpr uint32_t kHeaderUsed = 6;  // u16, bytes in use from byte 0 of the header
inline constexpr uint32_t kHeaderFree =
    8;  // 2 bytes the walk drops; the version-3 names scan reads them
inline constexpr uint32_t kHeaderKind = 10;  // u8, low byte of the block key
inline constexpr uint32_t kHeaderSize = 11;  // the payload starts here

inline constexpr uint8_t kKindRecord = 1;
inline constexpr uint8_t kKindNamesV3 = 2;
inline constexpr uint8_t kKindSettings = 4;
inline constexpr uint8_t kKindDescriptors = 7;
inline constexpr uint8_t kKindVersion = 8;
inline constexpr uint8_t kKindNamesV4 = 25;
inline constexpr uint8_t kKindSpecial31 = 31;  // reported apart by the chain walker

inline constexpr uint8_t kNamesV3MinClass = 8;      // names blocks of version 3: class 8 or more
inline constexpr uint8_t kDescriptorsMaxClass = 5;  // descriptor block: class 5 or less
inline constexpr uint8_t kSettingsClass = 1;        // the settings block is exactly key 0x0104

constexpr uint16_t block_key(uint8_t block_class, uint8_t kind) {
  return static_cast<uint16_t>(block_class << 8 | kind);
}
constexpr uint8_t kind_of(uint16_t key) { return static_cast<uint8_t>(key & 0xFF); }
constexpr uint8_t class_of(uint16_t key) { return static_cast<uint8_t>(key >> 8); }
inline constexpr uint16_t kSettingsKey = block_key(kSettingsClass, kKindSettings);

// ---- Version block ------------------------------------------------------

inline constexpr uint32_t kVersionByte = 46;
inline constexpr uint8_t kVersion4 = 4;  // every other value reads as version 3
inline constexpr uint8_t kVersion3 = 3;

inline constexpr uint16_t kDescSizeV3 = 30;
inline constexpr uint16_t kDescSizeV4 = 32;

// A version-3 kind-2 block of a lower class is still the names block when one
// of these bytes carries its value.
inline constexpr uint32_t kNamesV3AltByte14 = 14;
inline constexpr uint32_t kNamesV3AltByte15 = 15;
inline constexpr uint8_t kNamesV3Alt14Value = 50;
inline constexpr uint8_t kNamesV3Alt15Value = 48;

// ---- Settings block -----------------------------------------------------

inline constexpr uint32_t kSetCurrencyChar = 51;
inline constexpr uint32_t kSetCurrencyPos = 57;  // 1 before, 2 after, else none
inline constexpr uint32_t kSetCurrencySpace = 58;
inline constexpr uint32_t kSetMoneyDecimals = 59;  // stored as places + 1
inline constexpr uint32_t kSetDecimalStyle = 60;   // 2: ',' is the decimal mark
inline constexpr uint32_t kSetTimeStyle = 61;
inline constexpr uint32_t kSetDateStyle = 62;
inline constexpr uint32_t kSettingsMinUsed = kSetDateStyle + 1;

inline constexpr uint8_t kCurrencyBefore = 1;
inline constexpr uint8_t kCurrencyAfter = 2;
inline constexpr uint8_t kDecimalComma = 2;
inline constexpr uint8_t kTime12Hour = 1;
inline constexpr uint8_t kTime24HourDot = 3;
inline constexpr uint8_t kTime24Hour = 0;  // any other value
inline constexpr uint8_t kDateStyleFirst = 1;
inline constexpr uint8_t kDateStyleLast = 20;
inline constexpr uint8_t kDateIso = 19;  // year "-" month "-" day, as stored

// ---- Date styles --------------------------------------------------------

// The order of a date's parts; MonthName is "month day, year".
enum class DateOrder : uint8_t { MonthFirst, DayFirst, YearFirst, MonthName };

// How a date style lays out a stored year, month and day.
struct DateStyle {
  DateOrder order;
  char separator;      // between the parts; MonthName has its own
  bool strip_zeros;    // month and day lose a leading "0"
  bool month_name;     // the month by its name
  bool short_name;     // the name's first three letters
  bool short_year;     // "19" dropped
  const char *layout;  // the style as a person reads it
};

// Indexed by style; 0 lays out like 9, every style above 20 like 16.
inline constexpr DateStyle kDateStyles[] = {
    {DateOrder::MonthFirst, '/', false, false, false, false, "mm/dd/yyyy"},
    {DateOrder::MonthName, ' ', false, true, true, false, "Mon d, yyyy"},
    {DateOrder::DayFirst, ' ', false, true, true, false, "d Mon yyyy"},
    {DateOrder::MonthFirst, '/', true, false, false, true, "m/d/yy"},
    {DateOrder::DayFirst, '/', true, false, false, true, "d/m/yy"},
    {DateOrder::MonthFirst, '/', true, false, false, false, "m/d/yyyy"},
    {DateOrder::DayFirst, '/', true, false, false, false, "d/m/yyyy"},
    {DateOrder::MonthFirst, '/', false, false, false, true, "mm/dd/yy"},
    {DateOrder::DayFirst, '/', false, false, false, true, "dd/mm/yy"},
    {DateOrder::MonthFirst, '/', false, false, false, false, "mm/dd/yyyy"},
    {DateOrder::DayFirst, '/', false, false, false, false, "dd/mm/yyyy"},
    {DateOrder::MonthName, ' ', false, true, false, false, "Month d, yyyy"},
    {DateOrder::DayFirst, ' ', false, true, false, false, "d Month yyyy"},
    {DateOrder::MonthFirst, '-', true, false, false, true, "m-d-yy"},
    {DateOrder::MonthFirst, '-', true, false, false, false, "m-d-yyyy"},
    {DateOrder::MonthFirst, '-', false, false, false, true, "mm-dd-yy"},
    {DateOrder::MonthFirst, '-', false, false, false, false, "mm-dd-yyyy"},
    {DateOrder::DayFirst, '.', false, false, false, true, "dd.mm.yy"},
    {DateOrder::DayFirst, '.', false, false, false, false, "dd.mm.yyyy"},
    {DateOrder::YearFirst, '-', false, false, false, false, "yyyy-mm-dd"},
    {DateOrder::YearFirst, '/', false, false, false, false, "yyyy/mm/dd"},
};
static_assert(sizeof kDateStyles / sizeof kDateStyles[0] == kDateStyleLast + 1);
inline constexpr DateStyle kDateStyleAboveLast = kDateStyles[16];

constexpr const DateStyle &date_style(uint8_t style) {
  return style <= kDateStyleLast ? kDateStyles[style] : kDateStyleAboveLast;
}

// ---- Field descriptors --------------------------------------------------

inline constexpr uint32_t kDescNoNameByte2 = 2;  // 64 here and 1 in byte 4: no name entry
inline constexpr uint32_t kDescTypeByte = 3;     // bits 4-7: the type nibble
inline constexpr uint32_t kDescNoNameByte4 = 4;
inline constexpr uint32_t kDescFormatByte = 27;  // bits 0-4 format code, bits 5-6 alignment
// The descriptor loop stops when fewer than this many bytes of the next one
// are in use, whatever the descriptor size.
inline constexpr uint32_t kDescMinUsed = 29;

inline constexpr uint8_t kNoNameMark2 = 64;
inline constexpr uint8_t kNoNameMark4 = 1;

inline constexpr uint8_t kNibbleMask = 0xF0;
inline constexpr uint8_t kNibbleNumeric = 0x10;
inline constexpr uint8_t kNibbleText2 = 0x20;
inline constexpr uint8_t kNibbleText = 0x00;

inline constexpr uint8_t kFormatCodeMask = 0x1F;
inline constexpr uint8_t kFormatAlignMask = 0x60;
inline constexpr uint8_t kFormatAlignLeft = 0x20;
inline constexpr uint8_t kFormatAlignRight = 0x40;
inline constexpr uint8_t kFormatAlignCenter = 0x60;

inline constexpr uint8_t kCodeDate = 24;
inline constexpr uint8_t kCodeTimeBits = 25;  // code & 25 == 25: a time (25, 27, 29, 31)
inline constexpr uint8_t kCodeAsStored = 5;   // number shown with its stored decimals
inline constexpr uint8_t kCodeNoDecimals = 4;
inline constexpr uint8_t kCodeGroupedBase = 15;  // 15..: grouped in threes
inline constexpr uint8_t kCodePlainBase = 5;
inline constexpr uint8_t kMoneyFromGroup = 8;  // code - base >= 8: money
inline constexpr uint8_t kDecimalsAsStored = 127;

// Field type codes.
enum FieldType : uint16_t {
  TYPE_TEXT = 1,
  TYPE_TEXT_ALT = 2,  // never produced; read like the second text type
  TYPE_TEXT2 = 3,
  TYPE_NUMBER = 4,
  TYPE_MONEY = 5,
  TYPE_DATE = 6,
  TYPE_TIME = 7,
};

struct DecodedField {
  uint16_t type;
  uint8_t align;
  uint8_t decimals;   // numbers only; 0 otherwise
  uint8_t thousands;  // numbers and money only; 0 otherwise
};

// The descriptor's type byte and format byte as the field table holds them.
constexpr DecodedField decode_field(uint8_t type_byte, uint8_t format_byte) {
  const uint8_t nibble = type_byte & kNibbleMask;
  const uint8_t code = format_byte & kFormatCodeMask;
  DecodedField d{TYPE_TEXT, 0, 0, 0};
  if (nibble == kNibbleText2) {
    d.type = TYPE_TEXT2;
  } else if (nibble == kNibbleNumeric) {
    if (code == kCodeDate) {
      d.type = TYPE_DATE;
    } else if ((code & kCodeTimeBits) == kCodeTimeBits) {
      d.type = TYPE_TIME;
    } else {
      const bool grouped = code >= kCodeGroupedBase;
      const int group = code - (grouped ? kCodeGroupedBase : kCodePlainBase);
      d.thousands = grouped ? 1 : 0;
      d.align = 1;
      if (group >= kMoneyFromGroup) {
        d.type = TYPE_MONEY;
      } else {
        d.type = TYPE_NUMBER;
        if (!grouped && code == kCodeAsStored)
          d.decimals = kDecimalsAsStored;
        else if (!grouped && code == kCodeNoDecimals)
          d.decimals = 0;
        else
          d.decimals = static_cast<uint8_t>(group);  // codes 0-3 give 251-254
      }
    }
  }
  switch (format_byte & kFormatAlignMask) {
    case kFormatAlignLeft: d.align = 0; break;
    case kFormatAlignRight: d.align = 1; break;
    case kFormatAlignCenter: d.align = 2; break;
    default: break;
  }
  return d;
}

// ---- Names blocks -------------------------------------------------------

// Version 3: entries of marker, length byte, six skipped bytes, the name.
inline constexpr uint8_t kNameMarker[3] = {0x01, 0x00, 0xFA};
inline constexpr uint32_t kNamesV3CountAt = kHeaderUsed;  // the block's used_length
inline constexpr uint32_t kNamesV3ScanFrom = 8;
inline constexpr uint32_t kNameEntrySkip = 6;

// Version 4: offsets (u16) from byte 12, counted from byte 11.
inline constexpr uint32_t kNamesV4Base = 11;
inline constexpr uint32_t kNamesV4Table = 12;

// ---- Record blocks ------------------------------------------------------

// From the first payload byte R: one byte, the data start (u16), then one
// end offset (u16) per field; fields follow without separators.
inline constexpr uint32_t kRecDataStart = 1;
inline constexpr uint32_t kRecEndOffsets = 3;

// Stored value separators.
inline constexpr char kTextPairByte = '\xFF';  // 0xFF and the next byte show as two spaces

}  // namespace qad::format

#endif  // QAD_FORMAT_H
