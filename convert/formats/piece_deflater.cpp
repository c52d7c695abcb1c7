/*
 * Compresses text piece by piece into one raw deflate stream, on worker threads or, with none, on
 * the caller's. The caller passes pieces to add() and the last one to finish(); workers may
 * complete them in any order, but the sink gets them in the order submitted, on the caller's
 * thread. A piece is compressed without reference to earlier ones, and its checksum is joined to
 * the running one as it is handed on. One mutex guards the queues, the done marks and the stop
 * flag that workers share with the caller.
 */
#include "piece_deflater.h"

#include <algorithm>
#include <climits>
#include <new>

#include "parallel_runs.h"
#include "tool_error.h"

namespace qad::tool {
namespace {

constexpr int kRawWindowBits = -15;  // negative: no zlib header or trailer
constexpr int kMemoryLevel = 8;
// The largest length that the block's 16-bit LEN field can hold.
constexpr size_t kStoredBlockMost = 65535;
constexpr size_t kStoredBlockHeader = 5;  // the block's type byte, then LEN and NLEN
constexpr size_t kFlushRoom = 16;         // the empty block a flush ends with, and slack
// Pieces waiting or being deflated per worker: enough to keep each busy
// while the caller makes the next.
constexpr size_t kPiecesPerWorker = 2;
// Fewer CPUs than this are still split, one thread each side.
constexpr unsigned kFewestSplitCpus = 2;

}  // namespace

RawDeflater::RawDeflater(int level) {
  if (deflateInit2(&stream_, level, Z_DEFLATED, kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::bad_alloc();
}

RawDeflater::~RawDeflater() { deflateEnd(&stream_); }

void RawDeflater::deflate_piece(std::string_view text, bool last, std::string& out) {
  // Drops the previous piece's history but keeps the allocated memory, so pieces can be deflated
  // by different threads and still be joined.
  deflateReset(&stream_);
  size_t used = out.size();
  out.resize(used + deflateBound(&stream_, static_cast<uLong>(text.size())) + kFlushRoom);
  const auto* next = reinterpret_cast<const Bytef*>(text.data());
  size_t left = text.size();
  // A sync flush ends on a byte boundary without closing the stream, so the next piece's bytes can
  // follow directly; Z_FINISH marks the final block.
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    const auto take = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
    stream_.next_in = const_cast<Bytef*>(next);
    stream_.avail_in = take;
    stream_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream_.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used, UINT_MAX));
    const uInt room = stream_.avail_out;
    // zlib counts in uInt, so longer text goes in several turns, and the flush is asked for only
    // with the turn that takes the rest.
    const int result = deflate(&stream_, take == left ? flush : Z_NO_FLUSH);
    if (result == Z_STREAM_ERROR) throw InternalError("deflate: the compressor refused its state");
    const size_t consumed = take - stream_.avail_in;
    next += consumed;
    left -= consumed;
    used += room - stream_.avail_out;
    const bool room_left = stream_.avail_out != 0;
    // Input used up is not enough for a piece that isn't last: a full output buffer may mean zlib
    // still holds bytes, so the loop grows it and calls again.
    if (last ? result == Z_STREAM_END : left == 0 && room_left) break;
    if (!room_left) out.resize(out.size() * 2);
  }
  out.resize(used);
}

std::string stored_blocks(std::string_view text) {
  std::string out;
  out.reserve(stored_blocks_size(text.size()));
  // Runs at least once, so empty text still gives one block of five bytes. The text "abc" gets the
  // header 00 03 00 FC FF, lengths low byte first.
  do {
    const size_t take = std::min(text.size(), kStoredBlockMost);
    const auto length = static_cast<uint16_t>(take);
    const auto complement = static_cast<uint16_t>(~length);
    out.push_back('\0');  // not final, stored, then padding to the byte
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(complement & 0xFF));
    out.push_back(static_cast<char>(complement >> 8));
    out.append(text.substr(0, take));
    text.remove_prefix(take);
  } while (!text.empty());
  return out;
}

size_t stored_blocks_size(size_t text_bytes) {
  // Rounds up: 65535 bytes need one block and 65536 need two, 65546 bytes in all.
  const size_t blocks = std::max<size_t>(1, (text_bytes + kStoredBlockMost - 1) / kStoredBlockMost);
  return text_bytes + blocks * kStoredBlockHeader;
}

uint32_t crc_of(std::string_view text) {
  uLong crc = crc32(0, Z_NULL, 0);
  const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
  for (size_t left = text.size(); left > 0;) {
    const auto take = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
    crc = crc32(crc, bytes, take);
    bytes += take;
    left -= take;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t crc_joined(uint32_t crc_a, uint32_t crc_b, uint64_t b_bytes) {
  return static_cast<uint32_t>(crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(b_bytes)));
}

WorkbookThreads workbook_threads(unsigned jobs, unsigned cpus) {
  if (jobs <= 1) return {};
  // With 4 jobs and 6 CPUs, busy is 6 and splits 3 and 3; with 3 CPUs the odd thread goes to
  // deflating, giving 1 and 2.
  const unsigned busy = std::min(2 * jobs, std::max(cpus, kFewestSplitCpus));
  const unsigned deflating = (busy + 1) / 2;
  return {busy - deflating, deflating};
}

PieceDeflater::PieceDeflater(unsigned threads, Sink sink)
    : sink_(std::move(sink)), most_in_flight_(std::max(1u, threads) * kPiecesPerWorker) {
  if (threads == 0) own_deflater_ = std::make_unique<RawDeflater>();
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

PieceDeflater::~PieceDeflater() {
  {
    // Setting the flag under the lock keeps a worker from missing the wake-up between its test and
    // its sleep. Pieces still queued are dropped, so finish() must come first if they matter.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

// Returns an emptied buffer from an earlier piece, so that its capacity can be used again.
std::string PieceDeflater::spare() {
  std::lock_guard lock(mutex_);
  if (spares_.empty()) return {};
  std::string text = std::move(spares_.back());
  spares_.pop_back();
  text.clear();
  return text;
}

void PieceDeflater::add(std::string text) { submit(std::move(text), false); }

void PieceDeflater::finish(std::string text) {
  submit(std::move(text), true);
  // A limit of 0 waits for every piece, so the totals are complete before they are saved and reset
  // for a next stream.
  hand_on_done(0);
  finished_crc_ = crc_;
  finished_size_ = size_;
  crc_ = 0;
  size_ = 0;
}

void PieceDeflater::submit(std::string text, bool last) {
  auto piece = std::make_unique<Piece>();
  piece->text = std::move(text);
  piece->last = last;
  if (own_deflater_) {
    deflate_one(*own_deflater_, *piece);
    hand_on(*piece);
    spares_.push_back(std::move(piece->text));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // The queue of work borrows the pointer while in_flight_ owns the piece, which therefore must
    // stay there until it is done.
    to_do_.push_back(piece.get());
    in_flight_.push_back(std::move(piece));
  }
  work_ready_.notify_one();
  // Holds the caller back when workers lag: with 3 threads the limit is 6, so a seventh piece in
  // flight waits for the front one.
  hand_on_done(most_in_flight_);
}

// Hands on the pieces done at the front, waiting for more while over most.
void PieceDeflater::hand_on_done(size_t most_in_flight) {
  std::unique_lock lock(mutex_);
  while (!in_flight_.empty()) {
    Piece& front = *in_flight_.front();
    if (!front.done) {
      if (in_flight_.size() <= most_in_flight) return;
      piece_done_.wait(lock, [&front] { return front.done; });
    }
    std::unique_ptr<Piece> piece = std::move(in_flight_.front());
    in_flight_.pop_front();
    // The sink runs unlocked, so workers can go on taking and finishing pieces meanwhile.
    lock.unlock();
    hand_on(*piece);
    lock.lock();
    spares_.push_back(std::move(piece->text));
  }
}

void PieceDeflater::hand_on(Piece& piece) {
  // A worker's failure surfaces here, on the caller's thread, when its piece's turn comes and
  // before the sink sees any of it.
  if (piece.error) std::rethrow_exception(piece.error);
  sink_(piece.deflated);
  crc_ = crc_joined(crc_, piece.crc, piece.text.size());
  size_ += piece.text.size();
}

void PieceDeflater::work() {
  host::yield_to_the_taker_on_wake_up();
  RawDeflater deflater;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !to_do_.empty(); });
    if (stopping_) return;
    Piece* piece = to_do_.front();
    to_do_.pop_front();
    lock.unlock();
    deflate_one(deflater, *piece);
    lock.lock();
    // Set under the lock after the results are written, so whoever sees done also sees the
    // deflated bytes, checksum and error.
    piece->done = true;
    piece_done_.notify_all();
  }
}

// Keeps an exception in the piece, because one leaving a thread's function would end the program.
void PieceDeflater::deflate_one(RawDeflater& deflater, Piece& piece) {
  try {
    piece.crc = crc_of(piece.text);
    deflater.deflate_piece(piece.text, piece.last, piece.deflated);
  } catch (...) {
    piece.error = std::current_exception();
  }
}

}  // namespace qad::tool
