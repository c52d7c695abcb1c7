// Loading the filter library the way a host framework does: find it, dlopen
// it, take its routine table and check that it names the file type we read.
#ifndef QAD_HOST_FILTER_LIBRARY_H
#define QAD_HOST_FILTER_LIBRARY_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter_routines.h"
#include "vwqad.h"

namespace qad::host {

// The library is missing or does not answer as the filter must.
class FilterLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kFilterFileName[] = "libvs_qad.so";
inline constexpr char kFilterEnvVar[] = "QAD_FILTER";

// The filter installed beside this library, as a program built through the
// CMake package learns it: find_package(qad) defines QAD_INSTALLED_FILTER
// for every target that links qad::host. Empty elsewhere.
#ifdef QAD_INSTALLED_FILTER
#define QAD_FILTER_OF_THE_PACKAGE QAD_INSTALLED_FILTER
#else
#define QAD_FILTER_OF_THE_PACKAGE ""
#endif

class FilterLibrary {
 public:
  // The places tried, in order: the explicit path if not empty, else the
  // QAD_FILTER variable if set (either one alone, no fallback), else the
  // filter of the package the program was built with (packaged, when not
  // empty), next to the executable, ../lib relative to it, the SONAME
  // (libvs_qad.so.0) looked up by the dynamic linker (the RUNPATH of the
  // program, LD_LIBRARY_PATH and the system library directories), and last
  // the library directory this library was built to be installed in.
  static std::vector<std::string> candidates(
      const std::string& explicit_path, const std::string& packaged = QAD_FILTER_OF_THE_PACKAGE);

  // Loads the first candidate that exists; throws FilterLibraryError.
  static FilterLibrary load(const std::string& explicit_path = {},
                            const std::string& packaged = QAD_FILTER_OF_THE_PACKAGE);

  const FilterRoutines& routines() const { return routines_; }
  const std::string& path() const { return path_; }
  // The host's copy of the month names, placed into each QadProc.
  const char* init_data() const { return init_data_; }
  uint32_t init_data_offset() const { return init_data_offset_; }
  uint32_t init_data_size() const { return init_data_size_; }

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  FilterLibrary(std::unique_ptr<void, Closer> handle, std::string path);
  void take_routines();
  void check_identity();
  void check_info();

  std::unique_ptr<void, Closer> handle_;
  std::string path_;
  FilterRoutines routines_{};
  const char* init_data_ = nullptr;
  uint32_t init_data_offset_ = 0;
  uint32_t init_data_size_ = 0;
};

}  // namespace qad::host

#endif  // QAD_HOST_FILTER_LIBRARY_H
