// One raw deflate stream made of pieces of text deflated apart, on worker
// threads when there are some: each piece but the last ends on a byte with a
// sync flush and no final block, so the pieces joined in order are one
// stream; their CRC-32s are joined likewise. A bounded number of pieces is in
// flight, so memory stays flat however long the stream.
#ifndef QAD_TOOL_PIECE_DEFLATER_H
#define QAD_TOOL_PIECE_DEFLATER_H

#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qad::tool {

// zlib's fastest level: the sheets are mostly short repeated markup, which
// it already packs about as tightly as the slower levels.
constexpr int kWorkbookDeflateLevel = 1;

// A raw deflate stream of zlib, kept from piece to piece.
class RawDeflater {
 public:
  explicit RawDeflater(int level = kWorkbookDeflateLevel);
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;
  // Appends text deflated as a stream of its own to out: ending on a byte
  // boundary without a final block, or with the final block when last.
  void deflate_piece(std::string_view text, bool last, std::string& out);

 private:
  z_stream stream_{};
};

// Text as non-final stored deflate blocks: its deflated form whose length
// depends on the text's length alone, to be put in room reserved before it.
std::string stored_blocks(std::string_view text);
size_t stored_blocks_size(size_t text_bytes);

// CRC-32 of text.
uint32_t crc_of(std::string_view text);
// CRC-32 of a then b, from theirs.
uint32_t crc_joined(uint32_t crc_a, uint32_t crc_b, uint64_t b_bytes);

// How a workbook's export shares its threads between marking up the rows
// and deflating the markup: about even shares of thread time (on 1M mixed
// rows deflating takes 3.8 s and the markup 2.7 s; on short rows 1.8 s and
// 2.4 s). Each side gets jobs threads while both fit the machine's CPUs; past
// that the CPUs are split between them, so that the writer's thread, whose
// pace is the export's, does not wait for CPUs behind twice as many busy
// threads as there are.
struct WorkbookThreads {
  unsigned rows = 1;
  unsigned deflating = 0;  // 0: on the writer's own thread
};
WorkbookThreads workbook_threads(unsigned jobs, unsigned cpus);

class PieceDeflater {
 public:
  using Sink = std::function<void(std::string_view deflated)>;
  // threads 0: pieces are deflated on the caller's thread.
  PieceDeflater(unsigned threads, Sink sink);
  ~PieceDeflater();
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  // A cleared buffer for the next piece, from those given back.
  std::string spare();
  // The next piece of the stream. Hands the finished pieces on in order;
  // waits while too many are in flight. Rethrows what a worker threw.
  void add(std::string text);
  // The last piece: hands everything on and ends the stream. The next add()
  // starts a new one.
  void finish(std::string text);
  // The CRC-32 and length of the text of the stream finished last.
  uint32_t crc() const { return finished_crc_; }
  uint64_t size() const { return finished_size_; }

 private:
  struct Piece {
    std::string text;
    bool last = false;
    std::string deflated;
    uint32_t crc = 0;
    bool done = false;
    std::exception_ptr error;
  };

  void submit(std::string text, bool last);
  void hand_on_done(size_t most_in_flight);
  void hand_on(Piece& piece);
  void work();
  static void deflate_one(RawDeflater& deflater, Piece& piece);

  Sink sink_;
  size_t most_in_flight_;
  std::unique_ptr<RawDeflater> own_deflater_;  // with no workers
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable piece_done_;
  std::deque<std::unique_ptr<Piece>> in_flight_;  // in stream order
  std::deque<Piece*> to_do_;
  std::vector<std::string> spares_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  uint32_t finished_crc_ = 0;
  uint64_t finished_size_ = 0;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_PIECE_DEFLATER_H
