/*
 * Opens a path as a database in stages: a regular file, a probe of it, an optional overlay that
 * patches values, then the filter's document over the topmost view. Failures on the way become
 * ToolError with kExitInput and the path in front. open_run repeats the stages on a new handle for
 * one run of records, reusing the probe and patches that the constructor stored.
 */
#include "input_database.h"

#include <sys/stat.h>

#include <system_error>

#include "plain_values.h"
#include "tool_error.h"

namespace qad::tool {
namespace {

host::BlockFilePtr open_regular_file(const std::string& path) {
  struct stat st {};
  // A failed stat passes through, so that the open below reports the reason, such as a missing
  // file.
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
                             ValueMode values, uint32_t run_bytes)
    : filter_(filter), path_(path), file_(open_regular_file(path)) {
  try {
    probe_ = host::probe(file_.get(), run_bytes);
  } catch (const std::runtime_error& error) {
    throw ToolError(kExitInput, path + ": " + error.what());
  }
  if (probe_.status != host::ProbeStatus::Database)
    throw ToolError(kExitInput, path + ": " + probe_.problem);
  // The document gets a bare pointer to this view; file_ and overlay_ are declared before
  // document_ and so are destroyed after it.
  BlockFile* view = file_.get();
  if (values == ValueMode::Plain) {
    patches_ = host::plain_value_patches(probe_);
    overlay_ = host::overlay(file_.get(), patches_);
    view = overlay_.get();
  }
  document_ = open_document(view);
}

std::unique_ptr<host::Document> InputDatabase::open_document(BlockFile* view) const {
  try {
    return std::make_unique<host::Document>(filter_, view);
  } catch (const host::NotADatabase& error) {
    throw ToolError(kExitInput, path_ + ": not a database (" + error.what() + ")");
  }
}

std::unique_ptr<RunInput> InputDatabase::open_run(const host::RecordRun& run) const {
  auto input = std::make_unique<RunInput>();
  input->file_ = open_regular_file(path_);
  BlockFile* view = input->file_.get();
  if (overlay_) {
    input->overlay_ = host::overlay(view, patches_);
    view = input->overlay_.get();
  }
  // The overlay lies under the splice because the patches were made from a probe of the uncut
  // file.
  input->splice_ = host::splice(view, probe_.first_record_pos, run.from);
  try {
    input->document_ = std::make_unique<host::Document>(filter_, input->splice_.get());
  } catch (const host::NotADatabase&) {
    // Unlike in open_document, a refusal is no error here: the caller gets null.
    input->document_.reset();
  }
  // Damaged names that run on into the first record read differently
  // without it.
  if (!input->document_ || input->document_->columns() != document_->columns()) return nullptr;
  return input;
}

}  // namespace qad::tool
