/*
 * Drives one document through the filter's routine table as a HostPlan says and reports the first
 * promise broken. run_document chooses one pass or two by the keep pattern; read_document opens
 * the file, lets a Document make the section, reading, restoring and rereading passes, closes it
 * and fills a RunResult. Those passes share one CheckingHost, whose first problem ends their
 * loops. The section pass has to come before fields are chosen, since it gives the column count,
 * and the first pass is copied before a later one restarts the host's records.
 */
#include "document_run.h"

#include "checking_host.h"
#include "filter_routines.h"
#include "memory_block_file.h"
#include "vwqad.h"

namespace qad::fuzz {
namespace {

// Bytes of the prefix that carry the plan, and the flags of its fourth byte.
enum PrefixByte : size_t {
  kStopEvery,
  kMaxRead,
  kRereads,
  kFlags,
  kFailReadAt,
  kFailSeekAt,
  kKeepPattern,
  kPlanBytes
};
constexpr uint8_t kFlagSectionTwice = 0x01;
constexpr uint8_t kFlagEndBreakZero = 0x02;
constexpr uint8_t kFlagNoRestore = 0x04;
constexpr uint8_t kFlagFailCalls = 0x08;  // the next two bytes choose a read and a seek to fail
constexpr size_t kPatternBits = 8;        // of the keep pattern, repeated over the fields

// The routines a host finds in the table that VwGetRtns fills.
const host::FilterRoutines &table() {
  // Built on the first call and kept for the whole process, so the millions of runs of a fuzzer do
  // not fill the table again.
  static const host::FilterRoutines routines = [] {
    VwRoutine slots[VW_RTN_COUNT] = {};
    VwGetRtns(slots, VW_RTN_COUNT);
    host::FilterRoutines typed = host::typed_routines(slots);
    // Set after typed_routines, so this entry is the linked function whatever the slots held.
    typed.stream_select = &VwStreamSelect;
    return typed;
  }();
  return routines;
}

// Holds the plan by reference, so the plan must outlive it. proc and chars are released by
// close(), not by a destructor: each way out of read_document has to give them back itself.
struct Document {
  const HostPlan &plan;
  testhost::MemoryBlockFile file;
  CheckingHost host;
  QadProc *proc = nullptr;
  CharFile *chars = nullptr;
  int stream_reads = 0;
  VwSaveData saved{};
  size_t saved_at = 0;  // records seen when the point was saved
  bool has_saved = false;

  Document(const std::vector<uint8_t> &bytes, const HostPlan &p) : plan(p), file(bytes) {
    // 0 means no limit, so the file's own default is left in place instead of a limit of no bytes.
    if (plan.max_read != 0) file.max_read = plan.max_read;
    file.fail_read_at = plan.fail_read_at;
    file.fail_seek_at = plan.fail_seek_at;
    host.stop_every = plan.stop_every;
    host.end_break_zero = plan.end_break_zero;
  }

  bool problem() const { return !host.problem().empty(); }

  // The fields the plan keeps, told to the filter or kept by the host alone.
  void keep_fields(bool tell_the_filter) {
    host.kept.resize(static_cast<size_t>(host.columns()));
    // The pattern repeats every 8 fields: 0x05 over 10 columns keeps fields 0, 2 and 8.
    for (size_t i = 0; i < host.kept.size(); ++i)
      host.kept[i] = (plan.keep_pattern >> (i % kPatternBits) & 1) != 0;
    // Kept by the host alone, the filter still sends every value and the host leaves the others
    // out of its digests.
    if (!tell_the_filter) return;
    host.kept_by_filter = true;
    const int32_t answer =
        table().stream_select(host.kept.data(), static_cast<uint32_t>(host.kept.size()), proc);
    if (answer != VW_RESULT_OK) host.fail("a selection of every column refused");
  }
  // A failed read is retried by a later take, so a part read again after a
  // failed call may differ from its first reading.
  bool comparable() const { return !problem() && plan.fail_read_at == 0 && plan.fail_seek_at == 0; }

  // Each call reads one record at least, so the loop ends with the chain.
  void read_to_the_end(bool save_at_first_stop) {
    while (!host.ended() && !problem()) {
      const int before = host.breaks();
      table().stream_read(chars, proc);
      ++stream_reads;
      // Without progress the end break might never come, so a call that sends no break ends the
      // loop as a problem.
      if (host.breaks() == before) return host.fail("a read that sent no break");
      // The point is saved once, at the first stop that is not the end; after the end break there
      // is nothing left to read on to.
      if (host.ended() || !save_at_first_stop || has_saved) continue;
      // stream_tell puts the position into proc and get_data copies it out, so the two must stay
      // in this order.
      table().stream_tell(chars, proc);
      table().get_data(&saved, proc);
      saved_at = host.records().size();
      has_saved = true;
    }
  }

  void section() {
    const uint32_t before = VwCharTell(chars);
    table().stream_section(chars, proc);
    if (VwCharTell(chars) != before) host.fail("the section pass moved the stream");
  }

  void section_again() {
    const uint64_t first = host.section_digest();
    const int columns = host.columns();
    section();
    // The first digest and column count were taken before the second pass, which overwrites both
    // in the host.
    if (comparable() && (host.section_digest() != first || host.columns() != columns))
      host.fail("a second section pass sent other columns");
  }

  // Back to the saved point: the rest of the document must read as before.
  void restore_and_read_on(const std::vector<RecordSeen> &first_pass) {
    host.restart_records();
    // The rest is read without early stops, so this also checks that where the reads stop does not
    // change the records.
    host.stop_every = 0;
    // The mirror of the saving: the position goes back into proc first, because stream_seek takes
    // it from there.
    table().set_data(&saved, proc);
    table().stream_seek(chars, proc);
    read_to_the_end(false);
    // With 10 records in the first pass and a point saved after 3, the tail is the last 7.
    const std::vector<RecordSeen> tail(first_pass.begin() + static_cast<long>(saved_at),
                                       first_pass.end());
    if (comparable() && host.records() != tail)
      host.fail("reading on from a saved point gave other records");
  }

  void read_again(const std::vector<RecordSeen> &first_pass) {
    const size_t n = first_pass.size();
    // An empty first pass makes count 0, so the loop below does not run and never divides by it.
    const size_t count = plan.rereads < n ? plan.rereads : n;
    for (size_t k = 0; k < count && !problem(); ++k) {
      // Spreads the rereads evenly: 10 records and 4 rereads take indexes 0, 2, 5 and 7.
      const RecordSeen &wanted = first_pass[k * n / count];
      host.restart_records();
      table().stream_read_record(chars, wanted.position, proc);
      if (host.records().size() != 1 || host.ended())
        return host.fail("reading one record again sent other breaks");
      if (comparable() && host.records().front() != wanted)
        host.fail("record at " + std::to_string(wanted.position) + " read again differs");
    }
  }

  void close() {
    table().stream_close(chars, proc);
    BlockFile *back = nullptr;
    table().local_down(chars, &back, 0);
    if (back != file.block_file()) host.fail("LocalDown gave back another BlockFile");
    table().free_proc(proc);
  }
};

}  // namespace

HostPlan HostPlan::from_prefix(const uint8_t *data, size_t size) {
  HostPlan plan;
  // Input too short to hold a whole plan gets the defaults, and no byte past its end is read.
  if (size < kPlanBytes) return plan;
  plan.stop_every = data[kStopEvery];
  plan.max_read = data[kMaxRead];
  plan.rereads = data[kRereads];
  plan.section_twice = (data[kFlags] & kFlagSectionTwice) != 0;
  plan.end_break_zero = (data[kFlags] & kFlagEndBreakZero) != 0;
  // The flag is inverted: a zero byte asks for the restore, which needs an early stop to take
  // effect.
  plan.restore = (data[kFlags] & kFlagNoRestore) == 0;
  if (data[kFlags] & kFlagFailCalls) {
    plan.fail_read_at = data[kFailReadAt];
    plan.fail_seek_at = data[kFailSeekAt];
  }
  plan.keep_pattern = data[kKeepPattern];
  return plan;
}

namespace {

enum class Keeping { Every, ToldToTheFilter, ByTheHost };

RunResult read_document(const std::vector<uint8_t> &bytes, const HostPlan &plan, Keeping keeping) {
  RunResult result;
  Document doc(bytes, plan);
  doc.proc = table().alloc_proc();
  if (!doc.proc) return result.problem = "no QadProc", result;
  table().local_up(doc.file.block_file(), &doc.chars, doc.proc);
  if (!doc.chars) {
    // close() needs a CharFile, so here the QadProc is freed directly.
    table().free_proc(doc.proc);
    return result.problem = "no CharFile", result;
  }
  doc.host.attach(doc.proc, table().set_so_rtn, table().set_user);
  FilterInfo info{};
  result.open_result = table().stream_open(doc.chars, 0, 0, &info, doc.proc);
  if (result.open_result == 0) {
    doc.section();
    // Only now is the number of columns known, which sizes the marks.
    if (keeping != Keeping::Every) doc.keep_fields(keeping == Keeping::ToldToTheFilter);
    if (plan.section_twice) doc.section_again();
    doc.read_to_the_end(plan.restore);
    const std::vector<RecordSeen> first_pass = doc.host.records();
    result.records = first_pass.size();
    result.first_pass = first_pass;
    if (doc.has_saved && !doc.problem()) doc.restore_and_read_on(first_pass);
    doc.read_again(first_pass);
  } else if (result.open_result != VW_RESULT_NOT_A_DATABASE) {
    doc.host.fail("open gave " + std::to_string(result.open_result));
  }
  doc.close();
  result.digest = doc.host.digest();
  result.columns = doc.host.columns();
  result.stream_reads = doc.stream_reads;
  // Taken after close(), which can add a problem of its own.
  result.problem = doc.host.problem();
  return result;
}

}  // namespace

RunResult run_document(const std::vector<uint8_t> &bytes, const HostPlan &plan) {
  if (plan.keep_pattern == 0) return read_document(bytes, plan, Keeping::Every);
  RunResult result = read_document(bytes, plan, Keeping::ToldToTheFilter);
  const bool comparable = plan.fail_read_at == 0 && plan.fail_seek_at == 0;
  // An injected failure may hit the two passes at different places, so they are compared only when
  // none was planned.
  if (!result.problem.empty() || !comparable) return result;
  const RunResult by_the_host = read_document(bytes, plan, Keeping::ByTheHost);
  if (by_the_host.first_pass != result.first_pass)
    result.problem = "the fields kept read otherwise when the filter was told to leave the others";
  return result;
}

}  // namespace qad::fuzz
