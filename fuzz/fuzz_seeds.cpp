// Writes the seed corpora: fuzz_seeds DIR makes DIR/document, DIR/stream and DIR/typed,
// one file per seed.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "seeds.h"

namespace {

bool write_all(const std::filesystem::path &dir, const std::vector<qad::fuzz::Seed> &seeds) {
  // Makes missing parent directories too and accepts one that exists, so the corpora can be
  // written again in place.
  std::filesystem::create_directories(dir);
  for (const qad::fuzz::Seed &seed : seeds) {
    // A seed replaces an older file of its name; other files in the directory stay.
    std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(seed.bytes.data()),
              static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // Stops at the first corpus that fails, leaving those already written.
  if (!write_all(dir / "document", qad::fuzz::document_seeds()) ||
      !write_all(dir / "stream", qad::fuzz::stream_seeds()) ||
      !write_all(dir / "typed", qad::fuzz::typed_seeds())) {
    std::fprintf(stderr, "fuzz_seeds: cannot write under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
