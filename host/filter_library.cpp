#include "filter_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qad::host {
namespace {

namespace fs = std::filesystem;

// The host's number for VwGetRtns: 19 asks for every slot.
constexpr unsigned kRoutineCount = VW_RTN_COUNT;
constexpr uint16_t kExpectedSaveDataSize = VW_SAVE_DATA_SIZE;
// Room for the widest VwGetInfo answer asked for (the type-id list).
constexpr size_t kInfoAnswerSize = 2 * VW_ID_ENTRIES;

std::string executable_dir() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

template <typename T>
const T* data_object(void* handle, const char* name, const std::string& path) {
  const void* address = dlsym(handle, name);
  if (!address) throw FilterLibraryError(path + ": the library exports no " + name);
  return static_cast<const T*>(address);
}

template <typename Fn>
Fn routine(const VwRoutine* table, int slot, const std::string& path) {
  if (!table[slot])
    throw FilterLibraryError(path + ": the routine table has no entry " + std::to_string(slot));
  return reinterpret_cast<Fn>(table[slot]);
}

uint16_t info_u16(VwGetInfoFn get_info, unsigned code) {
  unsigned char answer[kInfoAnswerSize] = {};
  if (get_info(answer, code, 0) == 0) return 0;
  uint16_t value;
  std::memcpy(&value, answer, sizeof value);
  return value;
}

}  // namespace

void FilterLibrary::Closer::operator()(void* handle) const {
  if (handle) dlclose(handle);
}

std::vector<std::string> FilterLibrary::candidates(const std::string& explicit_path) {
  if (!explicit_path.empty()) return {explicit_path};
  if (const char* env = std::getenv(kFilterEnvVar); env && *env) return {env};
  std::vector<std::string> places;
  if (const std::string dir = executable_dir(); !dir.empty()) {
    places.push_back((fs::path(dir) / kFilterFileName).string());
    places.push_back((fs::path(dir) / ".." / "lib" / kFilterFileName).lexically_normal().string());
  }
#ifdef QAD_BUILD_FILTER_DIR
  places.push_back((fs::path(QAD_BUILD_FILTER_DIR) / kFilterFileName).string());
#endif
  return places;
}

FilterLibrary FilterLibrary::load(const std::string& explicit_path) {
  const std::vector<std::string> places = candidates(explicit_path);
  for (const std::string& place : places) {
    std::error_code error;
    if (!fs::exists(place, error)) continue;
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
      throw FilterLibraryError(std::string("cannot load the filter library: ") + dlerror());
    FilterLibrary library(std::unique_ptr<void, Closer>(handle), place);
    library.take_routines();
    library.check_identity();
    library.check_info();
    return library;
  }
  std::string tried;
  for (const std::string& place : places) tried += (tried.empty() ? "" : ", ") + place;
  throw FilterLibraryError("filter library " + std::string(kFilterFileName) + " not found (tried " +
                           tried + "; set " + kFilterEnvVar + " or --filter)");
}

FilterLibrary::FilterLibrary(std::unique_ptr<void, Closer> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

void FilterLibrary::take_routines() {
  void* get_rtns_address = dlsym(handle_.get(), "VwGetRtns");
  if (!get_rtns_address) throw FilterLibraryError(path_ + ": not a filter library (no VwGetRtns)");
  VwRoutine table[VW_RTN_COUNT] = {};
  reinterpret_cast<VwGetRtnsFn>(get_rtns_address)(table, kRoutineCount);
  routines_.stream_open = routine<VwStreamOpenFn>(table, VW_RTN_STREAM_OPEN, path_);
  routines_.stream_section = routine<VwStreamSectionFn>(table, VW_RTN_STREAM_SECTION, path_);
  routines_.stream_read = routine<VwStreamReadFn>(table, VW_RTN_STREAM_READ, path_);
  routines_.get_info = routine<VwGetInfoFn>(table, VW_RTN_GET_INFO, path_);
  routines_.local_up = routine<VwLocalUpFn>(table, VW_RTN_LOCAL_UP, path_);
  routines_.local_down = routine<VwLocalDownFn>(table, VW_RTN_LOCAL_DOWN, path_);
  routines_.alloc_proc = routine<VwAllocProcFn>(table, VW_RTN_ALLOC_PROC, path_);
  routines_.free_proc = routine<VwFreeProcFn>(table, VW_RTN_FREE_PROC, path_);
  routines_.set_user = routine<VwSetUserFn>(table, VW_RTN_SET_USER, path_);
  routines_.set_so_rtn = routine<VwSetSoRtnFn>(table, VW_RTN_SET_SO_RTN, path_);
  routines_.stream_close = routine<VwStreamCloseFn>(table, VW_RTN_STREAM_CLOSE, path_);
}

void FilterLibrary::check_identity() {
  const uint32_t types = *data_object<uint32_t>(handle_.get(), "NTypesPerFilter", path_);
  const auto* ids = data_object<IdentityEntry>(handle_.get(), "VwQadId", path_);
  bool found = false;
  for (uint32_t i = 0; i < types && i < VW_ID_ENTRIES; ++i) {
    const IdentityEntry& entry = ids[i];
    const std::string name(entry.type_name, strnlen(entry.type_name, VW_TYPE_NAME_SIZE));
    found = found || (entry.type_id == kQadTypeId && name == kQadTypeName);
  }
  if (!found)
    throw FilterLibraryError(path_ + ": the library does not read \"" + kQadTypeName + "\" files");
  init_data_offset_ = *data_object<uint32_t>(handle_.get(), "InitDataOffset", path_);
  init_data_ = data_object<char>(handle_.get(), "VwQadInit", path_);
}

void FilterLibrary::check_info() {
  const VwGetInfoFn get_info = routines_.get_info;
  if (info_u16(get_info, VW_INFO_SAVE_DATA_SIZE) != kExpectedSaveDataSize)
    throw FilterLibraryError(path_ + ": unexpected answer to the save-data size query");
  unsigned char ids[kInfoAnswerSize] = {};
  const uint16_t types = info_u16(get_info, VW_INFO_TYPE_COUNT);
  if (types == 0 || types > VW_ID_ENTRIES || get_info(ids, VW_INFO_TYPE_IDS, 0) == 0)
    throw FilterLibraryError(path_ + ": the library lists no file types");
  bool listed = false;
  for (uint16_t i = 0; i < types; ++i) {
    uint16_t id;
    std::memcpy(&id, ids + 2 * i, sizeof id);
    listed = listed || id == kQadTypeId;
  }
  if (!listed)
    throw FilterLibraryError(path_ + ": the library does not list type " +
                             std::to_string(kQadTypeId));
  // The months copy must end before the output table the filter keeps after it.
  init_data_size_ = info_u16(get_info, VW_INFO_INIT_DATA_SIZE);
  if (init_data_offset_ + init_data_size_ > info_u16(get_info, VW_INFO_SO_RTNS_OFFSET))
    throw FilterLibraryError(path_ + ": inconsistent record layout");
}

}  // namespace qad::host
