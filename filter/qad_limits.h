// Every bound of the filter, in one place, with its reason.
#ifndef QAD_LIMITS_H
#define QAD_LIMITS_H

#include <cstdint>

namespace qad {

// Formatted value handed to the host: 251 characters and the NUL.
inline constexpr int kOutTextSize = 252;
inline constexpr int kOutTextMax = kOutTextSize - 1;
// A field's stored bytes for the number, money, date and time formatters:
// 99 bytes and the NUL. Longer values are cut to 99 bytes.
inline constexpr int kRawDataSize = 100;
inline constexpr int kRawDataMax = kRawDataSize - 1;
// Field table entries; descriptors and record offsets are paged by this many.
inline constexpr int kMaxFieldTable = 200;
// A field selection covers every field a stream's 16-bit count can hold, one
// bit a field, so that no database has a field it cannot leave out.
inline constexpr int kMaxSelectedFields = INT16_MAX;
inline constexpr int kFieldsPerSelectionByte = 8;
inline constexpr int kSelectionBytes =
    (kMaxSelectedFields + kFieldsPerSelectionByte - 1) / kFieldsPerSelectionByte;
// Type-1 texts longer than this go to the host in chunks of this size.
inline constexpr int kTextChunk = 128;
// A type-2/3 text is sent whole up to this many stored bytes: the pair rule
// may add one character and the NUL follows. The rest of a longer value is cut.
inline constexpr int kWholeTextMax = kOutTextSize - 2;

inline constexpr uint32_t kStreamBufferSize = 2048;
// Takes past the end keep lowering the counter; below this floor the
// overshoot is folded into the window's base so the 16-bit counter never
// wraps back to a positive value (the position reported stays the same).
inline constexpr int16_t kCountFloor = -16384;

// Positions inside QadProc that the host relies on.
inline constexpr int kMonthsOffset = 2036;
inline constexpr int kSoRtnsOffset = 2180;
inline constexpr int kMinProcSize = 2452;
// End of the filter's own state, just before the padding up to the months.
inline constexpr int kLastStateByte = 2032;

// Date parts: year 6 characters, month 15 (the longest name with its space
// has 10), day 3; the rest of a longer part is not shown.
inline constexpr int kYearPartMax = 6;
inline constexpr int kMonthPartMax = 15;
inline constexpr int kDayPartMax = 3;
inline constexpr int kMonthNameShort = 3;

// write_decimal's limit as the time formatter passes it.
inline constexpr int16_t kHourDigitsLimit = 10;

// Version-4 names: offsets held at a time.
inline constexpr int kNameWindow = 50;
// Column names: 39 bytes and the NUL.
inline constexpr int kColumnNameMax = 39;
inline constexpr uint32_t kCellWidth = 15;

}  // namespace qad

#endif  // QAD_LIMITS_H
