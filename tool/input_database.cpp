#include "input_database.h"

#include <sys/stat.h>

#include <system_error>

#include "plain_values.h"
#include "tool_error.h"

namespace qad::tool {
namespace {

host::BlockFilePtr open_regular_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw ToolError(kExitInput, path + ": cannot open: is a directory");
  try {
    return host::open_file(path);
  } catch (const std::system_error& error) {
    throw ToolError(kExitInput, path + ": cannot open: " + error.code().message());
  }
}

}  // namespace

InputDatabase::InputDatabase(const host::FilterLibrary& filter, const std::string& path,
                             ValueMode values)
    : path_(path), file_(open_regular_file(path)) {
  try {
    probe_ = host::probe(file_.get());
  } catch (const std::runtime_error& error) {
    throw ToolError(kExitInput, path + ": " + error.what());
  }
  if (probe_.status != host::ProbeStatus::Database)
    throw ToolError(kExitInput, path + ": " + probe_.problem);
  BlockFile* view = file_.get();
  if (values == ValueMode::Plain) {
    overlay_ = host::overlay(file_.get(), host::plain_value_patches(probe_));
    view = overlay_.get();
  }
  try {
    document_ = std::make_unique<host::Document>(filter, view);
  } catch (const host::NotADatabase& error) {
    throw ToolError(kExitInput, path + ": not a database (" + error.what() + ")");
  }
}

}  // namespace qad::tool
