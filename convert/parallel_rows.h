// Records read in runs on several threads: each run is read through its own
// view of the file, decoded and formatted apart, and written in file order by
// the thread that formatted it, so the output is byte for byte what one
// thread writes.
#ifndef QAD_TOOL_PARALLEL_ROWS_H
#define QAD_TOOL_PARALLEL_ROWS_H

#include <cstdint>
#include <vector>

#include "encoding.h"
#include "formats/row_writer.h"
#include "input_database.h"
#include "options.h"
#include "progress.h"
#include "run_turns.h"
#include "timeline.h"

namespace qad::tool {

// The bytes of the file read as one run: small enough that the runs held
// at once stay a few megabytes, large enough that opening one costs little
// against reading it.
inline constexpr uint32_t kRunBytes = 256 * 1024;

struct RunsResult {
  uint64_t rows = 0;
  uint64_t replaced = 0;  // bytes of the runs written apart written as U+FFFD
};

// Writes the rows of every run of input.probe() through writer, whose
// fragments() must not be null, using up to jobs threads, each with a
// decoder of its own; each thread writes the runs it formats, in turn, the
// first once gate opens. From a run that does not read apart on, the rest of
// the file is read on this thread with decoder. Rethrows the first failure,
// of a worker or of the writer, once every thread has stopped. timeline, if
// given, is told of each run and of the waits for the output. Each run's
// document fills in the fields marked in fields alone (all of them when it
// is empty), as input.document() must already.
RunsResult write_rows_in_runs(InputDatabase& input, Decoder& decoder, RowWriter& writer,
                              const std::vector<bool>& fields, unsigned jobs, OutputGate& gate,
                              Progress* progress, Timeline* timeline);

}  // namespace qad::tool

#endif  // QAD_TOOL_PARALLEL_ROWS_H
