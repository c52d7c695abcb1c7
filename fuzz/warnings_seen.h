// The fuzz targets of the writers count qad's warnings rather than print
// them: a repaired text must be warned of, and nothing else.
#ifndef QAD_FUZZ_WARNINGS_SEEN_H
#define QAD_FUZZ_WARNINGS_SEEN_H

#include <cstddef>

namespace qad::fuzz {

// Warnings reported so far.
size_t warnings_seen();

}  // namespace qad::fuzz

#endif  // QAD_FUZZ_WARNINGS_SEEN_H
