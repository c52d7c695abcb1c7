/*
 * Turns an input name into an opened database, and its failures into the tool's errors.
 * InputSource settles on a path that can be opened repeatedly, copying standard input and other
 * inputs that are not regular files; InputDatabase then opens that path with the settings its
 * constructors gather. Errors from opening, or from choosing an encoding later, go through
 * throw_as_tool_error(), which names the input as the user did.
 */
#include "input_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "encoding.h"
#include "stream_look.h"
#include "tool_error.h"

namespace qad::tool {
namespace {

// A file that has a version block but not what the filter needs is a
// damaged database rather than none.
bool is_damaged(const host::OpenFacts& refused) {
  return refused.status == host::ProbeStatus::Damaged || refused.offset;
}

// The commands that help with a damaged file, after what is wrong with it.
std::string damage_advice(const std::string& name) {
  return "qad doctor " + name + " shows how, qad recover " + name + " reads what remains";
}

constexpr char kStandardInput[] = "-";

std::string errno_text() { return std::strerror(errno); }

std::string temp_directory() {
  // A TMPDIR that is set but empty counts as unset.
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// A temporary file that is already unlinked; its descriptor.
int unlinked_temp_file(const std::string& name) {
  std::string path = temp_directory() + "/qad-input.XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0)
    throw InputError(name + ": cannot make a temporary copy in " + temp_directory() + ": " +
                     errno_text());
  // mkstemp() has put the real name into path; once that is removed, the data lives as long as a
  // descriptor on it stays open.
  unlink(path.c_str());
  return fd;
}

}  // namespace

bool is_standard_input(const std::string& name) { return name == kStandardInput; }

std::string input_name(const std::string& name) {
  return is_standard_input(name) ? "standard input" : name;
}

// The temporary copy of a stream, closed when the last InputSource naming it goes.
struct InputSource::Copy {
  // Owned here alone: a copied Copy would close the same descriptor twice.
  int fd;
  explicit Copy(int descriptor) : fd(descriptor) {}
  ~Copy() { close(fd); }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
};

InputSource::InputSource(const std::string& name) : name_(input_name(name)), path_(name) {
  const bool from_stdin = is_standard_input(name);
  if (!from_stdin) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) throw InputError(name_ + ": cannot open: " + errno_text());
    if (S_ISDIR(st.st_mode)) throw InputError(name_ + ": cannot open: is a directory");
    // path_ stays the name given and copy_ null. The file is not opened here, so one without read
    // permission fails later, when path() is opened.
    if (S_ISREG(st.st_mode)) return;
  }
  const int in = from_stdin ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw InputError(name_ + ": cannot open: " + errno_text());
  // Held by the member before the copying starts, so a throw further down still closes the
  // descriptor.
  copy_ = std::make_shared<const Copy>(unlinked_temp_file(name_));
  const StreamCopy copy =
      copy_stream(in, copy_->fd, database_stream_limits(copy_->fd, kLongestDatabase));
  if (!from_stdin) close(in);
  if (const std::string problem = copy_problem(copy, kLongestDatabase, temp_directory());
      !problem.empty())
    throw InputError(name_ + ": " + problem);
  // Opening this path gives a new open file with its own position, so each reader starts at byte
  // 0. It works while copy_ keeps the descriptor open.
  path_ = "/proc/self/fd/" + std::to_string(copy_->fd);
}

std::string InputSource::named(std::string text) const {
  if (path_ == name_) return text;
  // Turns "/proc/self/fd/5: empty" into "standard input: empty". The search goes on after the name
  // just put in, so a name that contains the path cannot make it loop.
  for (size_t at = text.find(path_); at != std::string::npos;
       at = text.find(path_, at + name_.size()))
    text.replace(at, path_.size(), name_);
  return text;
}

InputDatabase::InputDatabase(const host::FilterLibrary& filter, const std::string& path,
                             ValueMode values, uint32_t run_bytes)
    : InputDatabase(filter, InputSource(path), values, run_bytes) {}

InputDatabase::InputDatabase(const host::FilterLibrary& filter, InputSource source,
                             ValueMode values, uint32_t run_bytes, unsigned threads)
    : source_(std::move(source)) {
  host::OpenSettings settings;
  settings.plain = values == ValueMode::Plain;
  settings.run_bytes = run_bytes;
  settings.threads = threads;
  // source_ is set by now, which open() needs for the path and for naming the input in errors.
  opened_ = open(filter, settings);
}

InputDatabase::InputDatabase(const host::FilterLibrary& filter, InputSource source,
                             ValueMode values, std::shared_ptr<const host::RecoveryPlan> plan)
    : source_(std::move(source)) {
  host::OpenSettings settings;
  settings.plain = values == ValueMode::Plain;
  settings.plan = std::move(plan);
  opened_ = open(filter, settings);
}

std::unique_ptr<host::OpenedDatabase> InputDatabase::open(
    const host::FilterLibrary& filter, const host::OpenSettings& settings) const {
  try {
    return std::make_unique<host::OpenedDatabase>(filter, source_.path(), settings);
  } catch (const host::OpenError& error) {
    throw_as_tool_error(error);
  }
}

void InputDatabase::throw_as_tool_error(const host::OpenError& error) const {
  const host::OpenFacts& facts = error.facts();
  // Without a status in the facts, the error's own words are used, with the path read replaced by
  // the input's name.
  if (!facts.status) throw InputError(source_.named(error.what()));
  // The probe refused the file. A damaged one is named by its damage in the
  // sentence every front end says, then the commands that help with it; any
  // other in the probe's words.
  const std::string text = refusal_text(error);
  // Only the status decides the type: a refusal with an offset but another status gets the damage
  // advice in its text and is still thrown as InputError.
  if (*facts.status == host::ProbeStatus::Damaged) throw DamagedError(text);
  throw InputError(text);
}

std::string InputDatabase::refusal_text(const host::OpenError& error) const {
  const host::OpenFacts& facts = error.facts();
  if (error.kind() == host::OpenError::Kind::Damaged)
    return source_.named(error.what()) + "; " + damage_advice(source_.name());
  const std::string text = source_.name() + ": " + facts.problem;
  if (!is_damaged(facts)) return text;
  return text + " (the file is damaged: " + damage_advice(source_.name()) + ")";
}

Encoding InputDatabase::text_encoding(Encoding asked) const {
  if (asked != Encoding::Auto) return asked;
  Encoding chosen = asked;
  try {
    chosen = chosen_encoding(*opened_);
  } catch (const host::OpenError& error) {
    throw_as_tool_error(error);
  }
  // Reached for auto alone; each such call chooses afresh and prints the note again.
  report_note(source_.name() + ": --encoding auto chose " + encoding_name(chosen));
  return chosen;
}

}  // namespace qad::tool
