// dump_cpp: the same dump as dump.c, on the installed C++ host library.
//
//   dump_cpp DATABASE [FILTER]
//
// FilterLibrary::load finds the filter (FILTER, else $QAD_FILTER, else the
// one installed with the qad package the program was built with, beside the
// program, ../lib, and libvs_qad.so.0 on the library search path) and checks
// it; open_file gives a BlockFile over the database; Document reads
// the columns and hands over the records one at a time.
#include <qad/host/block_file.h>
#include <qad/host/document.h>
#include <qad/host/filter_library.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

// Bytes outside printable ASCII as \xNN: the values are in the file's code page.
void print_bytes(const std::string& text) {
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\')
      std::putchar(c);
    else
      std::printf("\\x%02X", c);
  }
}

void print_columns(const std::vector<qad::host::Column>& columns) {
  int number = 0;
  for (const qad::host::Column& column : columns) {
    std::printf("column %d: ", ++number);
    print_bytes(column.name);
    std::printf(" (%s, %s)\n", column.text ? "text" : "other", qad::host::align_name(column.align));
  }
}

void print_row(const std::vector<qad::host::Column>& columns, const qad::host::Row& row,
               uint64_t number) {
  for (size_t i = 0; i < row.size(); ++i) {
    std::printf("  ");
    print_bytes(columns[i].name);
    std::printf(": ");
    if (row[i])
      print_bytes(*row[i]);
    else
      std::printf("(empty)");  // an empty number, money, date or time
    std::putchar('\n');
  }
  std::printf("end of record %llu\n", static_cast<unsigned long long>(number));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: dump_cpp DATABASE [FILTER]\n");
    return 1;
  }
  try {
    const auto filter = qad::host::FilterLibrary::load(argc == 3 ? argv[2] : "");
    const qad::host::BlockFilePtr file = qad::host::open_file(argv[1]);
    qad::host::Document document(filter, file.get());
    print_columns(document.columns());
    uint64_t records = 0;
    document.read_rows([&](const qad::host::Row& row) {
      print_row(document.columns(), row, ++records);
      return true;
    });
    std::printf("%llu records\n", static_cast<unsigned long long>(records));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dump_cpp: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
