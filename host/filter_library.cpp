/*
 * Finds a filter library, loads it with dlopen and refuses it unless its exports and its answers
 * agree with what this host was built for. load walks the places candidates lists, takes the first
 * that opens, then fills the routine table, checks the exported identity and questions the filter
 * itself, in that order, since each check uses what the one before stored. Failure at any of these
 * steps throws FilterLibraryError and closes the library. The routine pointers and init_data point
 * into the loaded library, so they hold only while the FilterLibrary that owns the handle lives.
 */
#include "filter_library.h"

#include <dlfcn.h>
#include <link.h>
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

#ifndef QAD_FILTER_SONAME
#error "QAD_FILTER_SONAME must be defined by the build"
#endif
// Where the filter is when this library is installed where it was built for.
#ifndef QAD_FILTER_INSTALL_PATH
#error "QAD_FILTER_INSTALL_PATH must be defined by the build"
#endif

// The last candidate is the library's SONAME alone, for the dynamic linker
// to look up: the program's RUNPATH, LD_LIBRARY_PATH, the system directories.
bool looked_up_by_name(const std::string& place) { return place == QAD_FILTER_SONAME; }

std::string shown_place(const std::string& place) {
  return looked_up_by_name(place) ? place + " on the library search path" : place;
}

// Where the dynamic linker found the library.
std::string loaded_path(void* handle, const std::string& place) {
  const link_map* map = nullptr;
  // An empty name in the link map tells nothing, so the place that was tried stands in for it in
  // path() and the error messages.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name)
    return place;
  return map->l_name;
}

std::string executable_dir() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  // Empty when the link cannot be read; candidates then leaves out both places that depend on it.
  return error ? std::string() : exe.parent_path().string();
}

// dlsym gives a bare address, so T is the caller's word for what lies there; nothing here can
// check it.
template <typename T>
const T* data_object(void* handle, const char* name, const std::string& path) {
  const void* address = dlsym(handle, name);
  if (!address) throw FilterLibraryError(path + ": the library exports no " + name);
  return static_cast<const T*>(address);
}

// The entries a document is read with.
constexpr int kRequiredSlots[] = {VW_RTN_STREAM_OPEN, VW_RTN_STREAM_SECTION, VW_RTN_STREAM_READ,
                                  VW_RTN_GET_INFO,    VW_RTN_LOCAL_UP,       VW_RTN_LOCAL_DOWN,
                                  VW_RTN_ALLOC_PROC,  VW_RTN_FREE_PROC,      VW_RTN_SET_USER,
                                  VW_RTN_SET_SO_RTN,  VW_RTN_STREAM_CLOSE};

// Asks for one 16-bit answer. A refused query reads as 0, so callers cannot tell it from a true 0.
// The buffer has room for the longest answer because the call passes no size.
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

std::vector<std::string> FilterLibrary::candidates(const std::string& explicit_path,
                                                   const std::string& packaged) {
  if (!explicit_path.empty()) return {explicit_path};
  // A variable set to an empty string counts as unset.
  if (const char* env = std::getenv(kFilterEnvVar); env && *env) return {env};
  std::vector<std::string> places;
  if (!packaged.empty()) places.push_back(packaged);
  if (const std::string dir = executable_dir(); !dir.empty()) {
    places.push_back((fs::path(dir) / kFilterFileName).string());
    // Worked out on the text of the path alone: /opt/app/bin gives /opt/app/lib/libvs_qad.so.
    places.push_back((fs::path(dir) / ".." / "lib" / kFilterFileName).lexically_normal().string());
  }
  places.push_back(QAD_FILTER_SONAME);
  places.push_back(QAD_FILTER_INSTALL_PATH);
  return places;
}

FilterLibrary FilterLibrary::load(const std::string& explicit_path, const std::string& packaged) {
  const std::vector<std::string> places = candidates(explicit_path, packaged);
  for (const std::string& place : places) {
    const bool by_name = looked_up_by_name(place);
    std::error_code error;
    // A place that cannot be examined counts as absent. The SONAME skips this test, as only the
    // linker knows where it would look.
    if (!by_name && !fs::exists(place, error)) continue;
    // A file path is made absolute: dlopen would look a bare name up instead.
    const std::string file = by_name ? place : fs::absolute(place, error).string();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed lookup by name moves on to the next place, but a file that exists and will not load
    // ends the search below, so its error is not hidden by another filter.
    if (!handle && by_name) continue;
    if (!handle)
      throw FilterLibraryError(std::string("cannot load the filter library: ") + dlerror());
    // From here the handle has an owner, so a throw from the checks below closes the library.
    FilterLibrary library(std::unique_ptr<void, Closer>(handle), loaded_path(handle, place));
    library.take_routines();
    library.check_identity();
    library.check_info();
    return library;
  }
  std::string tried;
  for (const std::string& place : places) tried += (tried.empty() ? "" : ", ") + shown_place(place);
  throw FilterLibraryError("filter library " + std::string(kFilterFileName) + " not found (tried " +
                           tried + "): set " + kFilterEnvVar + " to its path, or pass the path");
}

FilterLibrary::FilterLibrary(std::unique_ptr<void, Closer> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

void FilterLibrary::take_routines() {
  void* get_rtns_address = dlsym(handle_.get(), "VwGetRtns");
  if (!get_rtns_address) throw FilterLibraryError(path_ + ": not a filter library (no VwGetRtns)");
  VwRoutine table[VW_RTN_COUNT] = {};
  reinterpret_cast<VwGetRtnsFn>(get_rtns_address)(table, kRoutineCount);
  // Only these slots are certain to be filled; any other routine may be null and must be tested
  // before it is called.
  for (const int slot : kRequiredSlots)
    if (!table[slot])
      throw FilterLibraryError(path_ + ": the routine table has no entry " + std::to_string(slot));
  routines_ = typed_routines(table);
  // Set after typed_routines, whose result replaces the whole struct and would clear it.
  routines_.stream_select =
      reinterpret_cast<VwStreamSelectFn>(dlsym(handle_.get(), "VwStreamSelect"));
}

void FilterLibrary::check_identity() {
  const uint32_t types = *data_object<uint32_t>(handle_.get(), "NTypesPerFilter", path_);
  const auto* ids = data_object<IdentityEntry>(handle_.get(), "VwQadId", path_);
  bool found = false;
  // The bound on VW_ID_ENTRIES holds however many types the library claims.
  for (uint32_t i = 0; i < types && i < VW_ID_ENTRIES; ++i) {
    const IdentityEntry& entry = ids[i];
    // strnlen stops at the field's size, so a name that fills it without a closing zero is still
    // read within bounds.
    const std::string name(entry.type_name, strnlen(entry.type_name, VW_TYPE_NAME_SIZE));
    found = found || (entry.type_id == VW_QAD_TYPE_ID && name == VW_QAD_TYPE_NAME);
  }
  if (!found)
    throw FilterLibraryError(path_ + ": the library does not read \"" VW_QAD_TYPE_NAME "\" files");
  init_data_offset_ = *data_object<uint32_t>(handle_.get(), "InitDataOffset", path_);
  init_data_ = data_object<char>(handle_.get(), "VwQadInit", path_);
}

void FilterLibrary::check_info() {
  const VwGetInfoFn get_info = routines_.get_info;
  if (info_u16(get_info, VW_INFO_SAVE_DATA_SIZE) != kExpectedSaveDataSize)
    throw FilterLibraryError(path_ + ": unexpected answer to the save-data size query");
  unsigned char ids[kInfoAnswerSize] = {};
  const uint16_t types = info_u16(get_info, VW_INFO_TYPE_COUNT);
  // The upper limit keeps the loop below inside ids, which holds VW_ID_ENTRIES numbers of two
  // bytes.
  if (types == 0 || types > VW_ID_ENTRIES || get_info(ids, VW_INFO_TYPE_IDS, 0) == 0)
    throw FilterLibraryError(path_ + ": the library lists no file types");
  bool listed = false;
  for (uint16_t i = 0; i < types; ++i) {
    uint16_t id;
    std::memcpy(&id, ids + 2 * i, sizeof id);
    listed = listed || id == VW_QAD_TYPE_ID;
  }
  if (!listed)
    throw FilterLibraryError(path_ + ": the library does not list type " +
                             std::to_string(VW_QAD_TYPE_ID));
  // The months copy must end before the output table the filter keeps after it.
  init_data_size_ = info_u16(get_info, VW_INFO_INIT_DATA_SIZE);
  // Ending exactly at the table is allowed: offset 100 and size 36 pass with the table at 136 and
  // fail with it at 135.
  if (init_data_offset_ + init_data_size_ > info_u16(get_info, VW_INFO_SO_RTNS_OFFSET))
    throw FilterLibraryError(path_ + ": inconsistent record layout");
}

}  // namespace qad::host
