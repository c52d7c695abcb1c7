// Output for a person at a terminal that pages itself when it is taller
// than the screen: lines are held until they pass the screen's height, and
// then go through the pager ($PAGER, default "less -S -F -X"); an output
// that fits is written as it is. The pager gets the terminal's foreground,
// so that an interrupt typed into it reaches the pager alone, and qad waits
// for it before going on.
#ifndef QAD_TOOL_PAGER_H
#define QAD_TOOL_PAGER_H

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace qad::tool {

// What a paged output needs to know of the terminal: none when standard
// output is not one, or paging was turned off.
struct Screen {
  size_t lines = 0;  // 0: never page
  std::string pager;
};

// The screen standard output shows, with $PAGER or the default pager;
// lines 0 unless standard output is a terminal and paging is wanted.
Screen screen_of_standard_output(bool paging_wanted);

class PagedOutput {
 public:
  PagedOutput(std::ostream& out, Screen screen) : out_(out), screen_(std::move(screen)) {}
  ~PagedOutput();
  PagedOutput(const PagedOutput&) = delete;
  PagedOutput& operator=(const PagedOutput&) = delete;

  // One line, without its line end.
  void put_line(std::string_view line);
  // Writes what is held, or closes the pager and waits for it. Throws
  // OutputError when standard output could not be written.
  void finish();

 private:
  void start_pager();
  void write_to_pager(std::string_view text);
  void close_pager();

  std::ostream& out_;
  Screen screen_;
  std::string held_;
  size_t held_lines_ = 0;
  pid_t pager_ = -1;
  int pipe_ = -1;
  bool pager_gone_ = false;  // the pager quit before the end: the rest is not wanted
  bool took_foreground_ = false;
  int status_ = 0;                         // the pager's exit status
  sighandler_t sigpipe_before_ = SIG_DFL;  // SIGPIPE's action before the pager
};

}  // namespace qad::tool

#endif  // QAD_TOOL_PAGER_H
