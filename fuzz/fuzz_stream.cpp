// libFuzzer target: the buffered character stream alone, against a model.
//
// The input is a small program (stream_program.h): a header that says how
// long the file is and how its BlockFile misbehaves (short reads, one failed
// read, seek or tell, or every read failing from some call on), the file's
// bytes, then takes, seeks from the start, the current position and the end,
// tells, and saves and restores through the save data. The model knows which
// byte each take must give: every take gives -1..255, the file's byte where
// the position lies inside it and no failure was injected, and -1 past the
// end; every tell gives the model's position; every seek answers -1 exactly
// when a BlockFile call failed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "memory_block_file.h"
#include "qad_proc.h"
#include "stream_program.h"

namespace {

using qad::testhost::MemoryBlockFile;

using namespace qad::fuzz::stream_program;

// Bounds the work of one input, so that only a real hang times out.
constexpr long kMaxTakes = 1L << 17;
// Positions from here on do not fit the BlockFile's signed 32-bit offset.
constexpr uint32_t kFirstUnseekable = 0x80000000u;

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "fuzz_stream: %s\n", what.c_str());
  std::abort();
}

struct Input {
  const uint8_t *data;
  size_t size;
  size_t at = 0;

  bool done() const { return at >= size; }
  uint8_t u8() { return at < size ? data[at++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16() | static_cast<uint32_t>(u16()) << 16); }
};

struct Calls {
  int read, seek, tell;
};

class StreamCheck {
 public:
  explicit StreamCheck(std::vector<uint8_t> bytes) : file_(std::move(bytes)) {
    chars_ = VwBlockToChar(file_.block_file());
    proc_ = VwAllocProc();
    if (!chars_ || !proc_) finding("out of memory");
  }
  ~StreamCheck() {
    if (VwCharToBlock(chars_) != file_.block_file()) finding("CharToBlock gave another file");
    VwFreeProc(proc_);
  }
  StreamCheck(const StreamCheck &) = delete;
  StreamCheck &operator=(const StreamCheck &) = delete;

  MemoryBlockFile &file() { return file_; }
  long takes() const { return takes_; }

  void run(Op op, Input &in);

 private:
  Calls calls() const { return {file_.calls.read, file_.calls.seek, file_.calls.tell}; }
  static bool hit(int at, int before, int after) { return at != 0 && at > before && at <= after; }
  uint32_t position() const { return next_ + misses_; }

  void take();
  void takes(long n) {
    for (long k = 0; k < n && takes_ < kMaxTakes; ++k) take();
  }
  void seek_to(uint32_t target, int32_t offset, int origin);
  void seek_from_end(int16_t offset);
  void tell() const;
  void save_and_back(int n);

  MemoryBlockFile file_;
  CharFile *chars_ = nullptr;
  QadProc *proc_ = nullptr;
  uint32_t next_ = 0;    // position of the byte the next good take gives
  uint32_t misses_ = 0;  // takes that gave -1 since then
  long takes_ = 0;
};

void StreamCheck::take() {
  ++takes_;
  const Calls before = calls();
  const bool unseekable = next_ >= kFirstUnseekable;
  const int got = ::take(chars_);
  const Calls after = calls();
  if (got < -1 || got > 255) finding("take gave " + std::to_string(got));
  const bool seek_failed =
      hit(file_.fail_seek_at, before.seek, after.seek) || (unseekable && after.seek > before.seek);
  // A refill gives up on a window it cannot seek to: the BlockFile stands
  // elsewhere (regression test TakeWhereNoSeekGoesGivesTheEndOfTheData).
  const bool read_failed =
      hit(file_.fail_read_at, before.read, after.read) ||
      (file_.fail_read_from != 0 && after.read >= file_.fail_read_from && after.read > before.read);
  const bool inside = next_ < file_.data.size();
  if (got >= 0) {
    if (!inside || got != file_.data[next_])
      finding("take at " + std::to_string(next_) + " gave " + std::to_string(got));
    ++next_;
    misses_ = 0;
    return;
  }
  if (inside && !read_failed && !seek_failed)
    finding("take at " + std::to_string(next_) + " inside the file gave -1");
  // Past the end the stream folds its overshoot into the position it stands on.
  if (++misses_ > static_cast<uint32_t>(-qad::kCountFloor)) next_ += misses_, misses_ = 0;
}

void StreamCheck::seek_to(uint32_t target, int32_t offset, int origin) {
  const Calls before = calls();
  const int32_t result = VwCharSeek(chars_, offset, origin);
  const Calls after = calls();
  const bool seeked = after.seek > before.seek;
  const bool failed =
      seeked && (target >= kFirstUnseekable || hit(file_.fail_seek_at, before.seek, after.seek));
  if (result != (failed ? -1 : 0))
    finding("seek to " + std::to_string(target) + " gave " + std::to_string(result));
  next_ = target;
  misses_ = 0;
}

void StreamCheck::seek_from_end(int16_t offset) {
  const Calls before = calls();
  const int32_t result = VwCharSeek(chars_, offset, VW_SEEK_END);
  const Calls after = calls();
  const int64_t target = static_cast<int64_t>(file_.data.size()) + offset;
  const int first_seek = before.seek + 1;
  const bool end_failed = target < 0 || hit(file_.fail_seek_at, before.seek, first_seek) ||
                          hit(file_.fail_tell_at, before.tell, after.tell);
  if (end_failed) {
    // The stream stays where it was.
    if (result != -1) finding("seek from the end that failed gave " + std::to_string(result));
    return;
  }
  const bool moved_failed = hit(file_.fail_seek_at, first_seek, after.seek);
  if (result != (moved_failed ? -1 : 0))
    finding("seek from the end gave " + std::to_string(result));
  next_ = static_cast<uint32_t>(target);
  misses_ = 0;
}

void StreamCheck::tell() const {
  const uint32_t told = VwCharTell(chars_);
  if (told != position())
    finding("tell gave " + std::to_string(told) + ", not " + std::to_string(position()));
}

void StreamCheck::save_and_back(int n) {
  if (VwStreamTell(chars_, proc_) != 0) finding("StreamTell failed");
  VwSaveData saved;
  VwGetData(&saved, proc_);
  if (saved.tell_pos != position()) finding("StreamTell saved another position");
  const uint32_t back = saved.tell_pos;
  takes(n);
  VwSaveData scratch{};
  VwSetData(&scratch, proc_);
  VwSetData(&saved, proc_);
  const Calls before = calls();
  const int32_t result = VwStreamSeek(chars_, proc_);
  const Calls after = calls();
  const bool failed =
      after.seek > before.seek &&
      (back >= kFirstUnseekable || hit(file_.fail_seek_at, before.seek, after.seek));
  if (result != (failed ? -1 : 0)) finding("StreamSeek gave " + std::to_string(result));
  next_ = back;
  misses_ = 0;
}

void StreamCheck::run(Op op, Input &in) {
  switch (op) {
    case kTake: takes(in.u8() + 1L); break;
    case kTakeLong: takes(in.u16() + 1L); break;
    case kSeekSet: {
      const uint32_t target = in.u32();
      seek_to(target, static_cast<int32_t>(target), VW_SEEK_SET);
      break;
    }
    case kSeekNear: {
      const uint16_t target = in.u16();
      seek_to(target, target, VW_SEEK_SET);
      break;
    }
    case kSeekCur: {
      const auto step = static_cast<int16_t>(in.u16());
      seek_to(position() + static_cast<uint32_t>(static_cast<int32_t>(step)), step, VW_SEEK_CUR);
      break;
    }
    case kSeekEnd: seek_from_end(static_cast<int16_t>(in.u16())); break;
    case kTell: tell(); break;
    case kSaveAndBack: save_and_back(in.u8()); break;
    case kOpCount: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const size_t wanted = in.u16();
  const uint8_t max_read = in.u8();
  const uint8_t fail_read_at = in.u8(), fail_seek_at = in.u8(), fail_tell_at = in.u8();
  const uint8_t fail_read_from = in.u8();
  const size_t available = size > kHeaderBytes ? size - kHeaderBytes : 0;
  const size_t length = wanted < available ? wanted : available;
  StreamCheck check(std::vector<uint8_t>(data + in.at, data + in.at + length));
  in.at += length;
  MemoryBlockFile &file = check.file();
  if (max_read != 0) file.max_read = max_read;
  file.fail_read_at = fail_read_at;
  file.fail_seek_at = fail_seek_at;
  file.fail_tell_at = fail_tell_at;
  file.fail_read_from = fail_read_from;
  while (!in.done() && check.takes() < kMaxTakes)
    check.run(static_cast<Op>(in.u8() % kOpCount), in);
  return 0;
}
