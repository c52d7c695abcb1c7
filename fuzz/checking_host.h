// A host that holds the filter to its promises while it records.
//
// It registers every output routine the filter calls, checks each call as it
// comes (texts NUL-terminated within their bounds, chunks that end at their
// count and follow one another, column definitions that fit their record,
// one value per column in every record, breaks in their order) and folds
// every call into a digest, so that two runs compare by one number and a
// record read twice compares by the digest of its values. It builds no text
// per call: the fuzzers run it millions of times.
#ifndef QAD_FUZZ_CHECKING_HOST_H
#define QAD_FUZZ_CHECKING_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "vwqad.h"

namespace qad::fuzz {

// One record as the host saw it: the position its break carried and the
// digest of its values.
struct RecordSeen {
  uint32_t position;
  uint64_t digest;
  bool operator==(const RecordSeen &) const = default;
};

class CheckingHost {
 public:
  // Answers nonzero to every n-th record break (0: never), so that the read
  // stops early and the host has to call the reader again.
  uint32_t stop_every = 0;
  // The host of the interface ends a read by answering the end break with
  // nonzero; this one can answer it with 0 as well.
  bool end_break_zero = false;
  // Fields marked 0 here (by position) are left out of the digests, as by a
  // host that reads only the others; a field past the marks is kept. With
  // kept_by_filter the filter was given the same selection, and must hand
  // each field left out over as one null value.
  std::vector<uint8_t> kept;
  bool kept_by_filter = false;

  // Registers every output routine and the user values with the filter.
  void attach(QadProc *proc, VwSetSoRtnFn set_so_rtn, VwSetUserFn set_user);

  // The first promise the filter broke; empty while all held.
  const std::string &problem() const { return problem_; }
  void fail(const std::string &what);

  uint64_t digest() const { return digest_; }
  // Digest of the column definitions of the last section pass.
  uint64_t section_digest() const { return section_digest_; }
  const std::vector<RecordSeen> &records() const { return records_; }
  int columns() const { return columns_; }
  int breaks() const { return breaks_; }
  bool ended() const { return ended_; }
  // Forget the records and the end seen so far, keeping the columns, before
  // a part of the document is read again.
  void restart_records();

  // Output routines, called by the filter through the user value.
  void section_kind(int32_t kind);
  void columns_begin();
  void column_def(const ColumnDef *column);
  void columns_end();
  void field_text(const char *text);
  void long_text(bool first, const char *text, int32_t count, int32_t more);
  int32_t record_break(int32_t kind, uint32_t position);

 private:
  enum class Phase { Opened, InSection, Columns, Records };

  void mix(uint64_t value);
  void mix_bytes(const void *bytes, size_t n);
  // Checks the value's place and counts it; false for a field left out.
  bool value_seen();
  bool is_kept(int field) const;

  std::string problem_;
  Phase phase_ = Phase::Opened;
  uint64_t digest_ = 0;
  uint64_t record_digest_ = 0;
  uint64_t section_digest_ = 0;
  int columns_ = 0;
  int section_columns_ = 0;
  int values_in_record_ = 0;
  int record_breaks_ = 0;
  int breaks_ = 0;
  bool in_long_text_ = false;
  bool long_text_kept_ = true;  // the long text whose chunks are coming is kept
  bool after_record_break_ = false;
  bool ended_ = false;
  std::vector<RecordSeen> records_;
};

}  // namespace qad::fuzz

#endif  // QAD_FUZZ_CHECKING_HOST_H
