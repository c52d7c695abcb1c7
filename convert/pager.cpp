#include "pager.h"

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "flush_or_fail.h"
#include "tool_error.h"

namespace qad::tool {
namespace {

// As git and psql page: -S keeps long lines whole (scrolled sideways, not
// wrapped), -F quits when it all fits, -X leaves the text on the screen.
constexpr char kDefaultPager[] = "less -S -F -X";
// What the shell answers for a command it cannot find or run.
constexpr int kShellCannotRun = 126;
constexpr int kShellNotFound = 127;

// Sets a signal's action for the life of the object.
class SignalAction {
 public:
  SignalAction(int signal_number, sighandler_t action)
      : signal_(signal_number), before_(std::signal(signal_number, action)) {}
  ~SignalAction() { std::signal(signal_, before_); }
  SignalAction(const SignalAction&) = delete;
  SignalAction& operator=(const SignalAction&) = delete;

 private:
  int signal_;
  sighandler_t before_;
};

// Makes the process group pgrp the terminal's foreground. A process that is
// not in the foreground may do so only while it ignores SIGTTOU.
void give_foreground(pid_t pgrp) {
  const SignalAction quiet(SIGTTOU, SIG_IGN);
  ::tcsetpgrp(STDOUT_FILENO, pgrp);
}

[[noreturn]] void run_pager(const std::string& pager, int read_end, bool foreground) {
  ::setpgid(0, 0);
  if (foreground) give_foreground(::getpgrp());
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::dup2(read_end, STDIN_FILENO);
  ::close(read_end);
  ::execl("/bin/sh", "sh", "-c", pager.c_str(), static_cast<char*>(nullptr));
  ::_exit(kShellNotFound);
}

}  // namespace

Screen screen_of_standard_output(bool paging_wanted) {
  Screen screen;
  winsize size{};
  // A qad run in the background pages nothing: its pager could not read
  // the keyboard.
  if (!paging_wanted || !::isatty(STDOUT_FILENO) ||
      ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || ::tcgetpgrp(STDOUT_FILENO) != ::getpgrp())
    return screen;
  const char* pager = std::getenv("PAGER");
  screen.pager = pager ? pager : kDefaultPager;
  // An empty PAGER asks for none.
  if (!screen.pager.empty()) screen.lines = size.ws_row;
  return screen;
}

PagedOutput::~PagedOutput() {
  if (pager_ >= 0) close_pager();
}

void PagedOutput::put_line(std::string_view line) {
  if (pager_gone_) return;
  if (pager_ >= 0) {
    std::string text(line);
    text += '\n';
    return write_to_pager(text);
  }
  if (screen_.lines == 0) {
    out_ << line << '\n';
    return;
  }
  held_.append(line);
  held_ += '\n';
  if (++held_lines_ >= screen_.lines) start_pager();
}

void PagedOutput::finish() {
  if (pager_ < 0) {
    out_ << held_;
    held_.clear();
    return flush_or_fail(out_);
  }
  close_pager();
  if (status_ == kShellCannotRun || status_ == kShellNotFound)
    throw OutputError("the pager '" + screen_.pager +
                      "' could not be run: set PAGER to one, or give --no-pager");
}

void PagedOutput::start_pager() {
  out_.flush();
  int ends[2];
  if (::pipe(ends) != 0) {
    screen_.lines = 0;  // no pager to be had: the terminal takes it all
    out_ << held_;
    held_.clear();
    return;
  }
  const bool foreground = ::tcgetpgrp(STDOUT_FILENO) == ::getpgrp();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[1]);
    run_pager(screen_.pager, ends[0], foreground);
  }
  ::close(ends[0]);
  if (child < 0) {
    ::close(ends[1]);
    screen_.lines = 0;
    out_ << held_;
    held_.clear();
    return;
  }
  ::setpgid(child, child);
  pager_ = child;
  pipe_ = ends[1];
  took_foreground_ = foreground;
  sigpipe_before_ = std::signal(SIGPIPE, SIG_IGN);
  const std::string held = std::move(held_);
  held_.clear();
  write_to_pager(held);
}

void PagedOutput::write_to_pager(std::string_view text) {
  while (!text.empty() && !pager_gone_) {
    const ssize_t n = ::write(pipe_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      pager_gone_ = true;  // quit by the reader: what is left is not wanted
      break;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void PagedOutput::close_pager() {
  ::close(pipe_);
  pipe_ = -1;
  int status = 0;
  while (::waitpid(pager_, &status, 0) < 0 && errno == EINTR) {
  }
  pager_ = -1;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  if (took_foreground_) give_foreground(::getpgrp());
  std::signal(SIGPIPE, sigpipe_before_);
}

}  // namespace qad::tool
