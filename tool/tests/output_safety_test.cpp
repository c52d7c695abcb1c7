// Outputs that never destroy: an input is never written, a device or FIFO is
// written in place, a link is kept, a replaced file keeps its mode, a file
// marked read-only is kept, and an interrupt leaves no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kExitOutput = 3;
constexpr char kExpected[] = "Text\nv\n";
// The memory devices of Linux: a sink, and one that is always full.
constexpr unsigned kMemMajor = 1, kNullMinor = 3, kFullMinor = 7;

std::string saved(const TempDir& dir, const std::string& name = "in.qad") {
  return save_db(dir, name, one_text_field({"v"}));
}

bool has_temp_file(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().filename().string().find(".part") != std::string::npos) return true;
  return false;
}

// The output is the input, by its name, through a link or a second name.
TEST(OutputSafety, AnInputIsNeverWritten) {
  TempDir dir;
  const std::string db = saved(dir);
  const std::string original = read_file(db);
  fs::create_symlink("in.qad", dir.path("link"));
  fs::create_hard_link(db, dir.path("second.csv"));
  fs::copy_file(db, dir.path("copy.qad"));
  const std::vector<std::vector<std::string>> commands = {
      {"export", db, "-o", db},
      {"export", db, "-o", dir.path("link")},
      {"export", db, "-o", dir.path("second.csv")},
      {"export", db, "-f", "sqlite", "-o", dir.path("link")},
      {"recover", db, "-o", dir.path("link")},
      {"recover", dir.path("copy.qad"), "--like", db, "-o", db},
      {"recover", dir.path("copy.qad"), "--like", db, "--report", db},
  };
  for (const auto& args : commands) {
    const RunResult run = run_qad(args, dir);
    EXPECT_EQ(run.code, kExitOutput) << args.back();
    EXPECT_NE(run.err.find("is the input"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(db), original) << args.back();
  }
  EXPECT_FALSE(has_temp_file(dir.dir()));
}

// One line starting "qad: " that says what was refused.
void expect_refusal(const RunResult& run, const std::string& says, const std::string& what) {
  EXPECT_EQ(run.code, kExitOutput) << what << ": " << run.err;
  const std::vector<std::string> lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 1u) << what << ": " << run.err;
  EXPECT_EQ(lines[0].rfind("qad: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(says), std::string::npos) << what << ": " << lines[0];
}

// Every output of every command against every input, and against the other
// outputs, whether the file exists yet or not, by any of its names.
TEST(OutputSafety, NoOutputIsAnInputOrAnotherOutput) {
  TempDir dir;
  const std::string first = saved(dir, "first.qad"), second = saved(dir, "second.qad");
  const std::string database = read_file(first);
  write_file(dir.path("old.csv"), "old");
  fs::create_symlink("second.qad", dir.path("to_second"));
  fs::create_symlink("old.csv", dir.path("to_old"));
  fs::create_symlink("new.csv", dir.path("to_new"));
  fs::create_directories(dir.path("sub"));
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"doctor", "first.qad", "second.qad", "--map", "second.qad"},
       "second.qad: is the input second.qad"},
      {{"doctor", "first.qad", "second.qad", "--map", "to_second"}, "is the input second.qad"},
      {{"recover", "first.qad", "--like", "second.qad", "--report", "to_second"},
       "is the input second.qad"},
      {{"recover", "first.qad", "-o", "new.csv", "--report", "new.csv"},
       "new.csv: named by both -o and --report"},
      {{"recover", "first.qad", "-o", "to_new", "--report", "sub/../new.csv"},
       "named by both -o and --report"},
      {{"recover", "first.qad", "-o", "old.csv", "--report", "to_old"},
       "named by both -o and --report"},
      // Through a link: a name ending in .csv would name another format than -f.
      {{"recover", "first.qad", "-f", "sqlite", "-o", "to_old", "--report", "old.csv"},
       "named by both -o and --report"},
      // The tests' standard output is this file.
      {{"doctor", "first.qad", "--map", ".stdout"}, "named by both standard output and --map"},
  };
  for (const Case& c : cases) {
    const RunResult run = run_qad(c.args, dir);
    expect_refusal(run, c.says, c.args.back());
    EXPECT_EQ(read_file(first), database);
    EXPECT_EQ(read_file(second), database);
    EXPECT_EQ(read_file(dir.path("old.csv")), "old");
    EXPECT_FALSE(fs::exists(dir.path("new.csv"))) << c.args.back();
  }
  EXPECT_FALSE(has_temp_file(dir.dir()));
}

// A database named manifest.csv in the directory batch writes to: the
// manifest would replace it, so the whole batch is refused before any
// output is written.
TEST(OutputSafety, BatchNeverWritesItsManifestOverAnInput) {
  TempDir dir;
  fs::create_directories(dir.path("in"));
  const std::string manifest = saved(dir, "in/manifest.csv");
  saved(dir, "in/other.qad");
  const std::string original = read_file(manifest);
  const RunResult run = run_qad({"batch", "in", "-o", "in"}, dir);
  expect_refusal(run, "is the input", "manifest");
  EXPECT_EQ(read_file(manifest), original);
  EXPECT_EQ(dir.entries("in"), (std::vector<std::string>{"manifest.csv", "other.qad"}));
}

// Standard output opened on an input (the shell's >> and 1<> keep its
// bytes) is refused as cat refuses it, by every command that writes there.
TEST(OutputSafety, StandardOutputIsNeverAnInput) {
  TempDir dir;
  fs::create_directories(dir.path("tree"));
  const std::string db = saved(dir, "tree/in.qad");
  const std::string original = read_file(db);
  struct Case {
    std::vector<std::string> args;
    std::string redirection;
    std::string says;
  };
  const std::string stdout_is = "standard output is the input tree/in.qad";
  const std::vector<Case> cases = {
      {{"export", "tree/in.qad"}, ">>tree/in.qad", stdout_is},
      {{"export", "tree/in.qad"}, "1<>tree/in.qad", stdout_is},
      {{"export", "-"},
       "<tree/in.qad 1<>tree/in.qad",
       "standard output is the input standard input"},
      {{"export", "tree/in.qad", "-o", "/dev/stdout"},
       "1<>tree/in.qad",
       "is the input tree/in.qad"},
      {{"info", "tree/in.qad"}, ">>tree/in.qad", stdout_is},
      {{"schema", "tree/in.qad"}, ">>tree/in.qad", stdout_is},
      {{"doctor", "tree/in.qad"}, ">>tree/in.qad", stdout_is},
      {{"recover", "tree/in.qad"}, "1<>tree/in.qad", stdout_is},
      {{"batch", "tree", "-o", "out"}, ">>tree/in.qad", stdout_is},
      {{"find", "tree"}, ">>tree/in.qad", "standard output is the database tree/in.qad"},
  };
  for (const Case& c : cases) {
    const RunResult run = run_shell("( " + qad_command(c.args) + " " + c.redirection + " )", dir);
    expect_refusal(run, c.says, c.args[0] + " " + c.redirection);
    EXPECT_EQ(read_file(db), original) << c.args[0];
  }
  EXPECT_FALSE(fs::exists(dir.path("out")));

  // Output to another file beside the inputs stays as it was: the list of
  // find is one of the files it looks at.
  const RunResult listed =
      run_shell("( " + qad_command({"find", "tree"}) + " >tree/list.txt )", dir);
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(read_file(dir.path("tree/list.txt")).rfind("tree/in.qad\t", 0), 0u);
}

// A database named like an output, in the directory batch writes to.
TEST(OutputSafety, BatchNeverWritesOverAnInput) {
  TempDir dir;
  const std::string db = saved(dir, "named.csv");
  const std::string original = read_file(db);
  const RunResult run = run_qad({"batch", dir.path("."), "-o", dir.path(".")}, dir);
  EXPECT_EQ(run.code, kExitOutput) << run.err;
  EXPECT_NE(run.err.find("is the input"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(db), original);
}

TEST(OutputSafety, ALinkIsKeptAndTheFileItNamesReplaced) {
  TempDir dir;
  const std::string db = saved(dir);
  fs::create_directories(dir.path("real"));
  write_file(dir.path("real/out.csv"), "old");
  fs::create_directories(dir.path("links"));
  fs::create_symlink("../real/out.csv", dir.path("links/out.csv"));
  const RunResult run = run_qad({"export", db, "-o", dir.path("links/out.csv")}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(dir.path("links/out.csv")));
  EXPECT_EQ(read_file(dir.path("real/out.csv")), kExpected);
  EXPECT_FALSE(has_temp_file(dir.dir()));
}

// A device node of the test's own: a sink is written in place and stays a
// device; a full one fails with the output code.
TEST(OutputSafety, ADeviceIsWrittenInPlace) {
  TempDir dir;
  const std::string db = saved(dir);
  if (mknod(dir.path("null").c_str(), S_IFCHR | 0666, makedev(kMemMajor, kNullMinor)) != 0 ||
      mknod(dir.path("full").c_str(), S_IFCHR | 0666, makedev(kMemMajor, kFullMinor)) != 0)
    GTEST_SKIP() << "mknod is not permitted here";
  for (const std::string format : {"csv", "sqlite", "xlsx"}) {
    const RunResult to_null = run_qad({"export", db, "-f", format, "-o", dir.path("null")}, dir);
    EXPECT_EQ(to_null.code, 0) << to_null.err;
    EXPECT_TRUE(fs::is_character_file(dir.path("null"))) << format;
    const RunResult to_full = run_qad({"export", db, "-f", format, "-o", dir.path("full")}, dir);
    EXPECT_EQ(to_full.code, kExitOutput) << format;
    EXPECT_TRUE(fs::is_character_file(dir.path("full"))) << format;
  }
  EXPECT_FALSE(has_temp_file(dir.dir()));
}

TEST(OutputSafety, AFifoIsFedAndStandardOutputIsWrittenInPlace) {
  TempDir dir;
  const std::string db = saved(dir);
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const RunResult fed =
      run_shell("{ cat fifo >read.txt & } && QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " +
                    shell_quoted(QAD_BINARY) + " export in.qad -o fifo && wait",
                dir);
  ASSERT_EQ(fed.code, 0) << fed.err;
  EXPECT_EQ(read_file(dir.path("read.txt")), kExpected);
  EXPECT_TRUE(fs::is_fifo(dir.path("fifo")));

  const RunResult dash = run_qad({"export", db, "-o", "-"}, dir);
  ASSERT_EQ(dash.code, 0) << dash.err;
  EXPECT_EQ(dash.out, kExpected);

  // A link of our own to the open standard output, as /dev/stdout is one:
  // written in place, the link kept.
  fs::create_symlink("/proc/self/fd/1", dir.path("stdout"));
  const RunResult open_file =
      run_shell("{ QAD_FILTER=" + shell_quoted(QAD_FILTER_PATH) + " " + shell_quoted(QAD_BINARY) +
                    " export in.qad -o stdout | cat; }",
                dir);
  EXPECT_EQ(open_file.out, kExpected) << open_file.err;
  EXPECT_TRUE(fs::is_symlink(dir.path("stdout")));
}

TEST(OutputSafety, AReplacedFileKeepsItsModeAndAReadOnlyOneIsKept) {
  TempDir dir;
  const std::string db = saved(dir);
  const std::string out = dir.path("out.csv");
  write_file(out, "old");
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(run_qad({"export", db, "-o", out}, dir).code, 0);
  EXPECT_EQ(read_file(out), kExpected);
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  write_file(out, "keep");
  fs::permissions(out, fs::perms::owner_read | fs::perms::group_read);
  const RunResult refused = run_qad({"export", db, "-o", out}, dir);
  EXPECT_EQ(refused.code, kExitOutput);
  EXPECT_NE(refused.err.find("not writable"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(out), "keep");
}

// As cp without -p: a setuid, setgid or sticky bit would hold for the file
// of whoever runs qad, not for the owner who set it.
TEST(OutputSafety, AReplacedFileLosesSetuidSetgidAndSticky) {
  TempDir dir;
  const std::string db = saved(dir);
  const std::string out = dir.path("out.csv");
  write_file(out, "old");
  constexpr mode_t kSetIdsAnd0755 = 06755, kSticky = 01000, k0755 = 0755;
  for (const mode_t mode : {kSetIdsAnd0755, kSticky | k0755}) {
    ASSERT_EQ(::chmod(out.c_str(), mode), 0);
    ASSERT_EQ(run_qad({"export", db, "-o", out}, dir).code, 0);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, k0755) << std::oct << mode;
  }
}

// sqlite and xlsx are made in a temporary file and then copied into a
// stream: a reader that goes away fails the copy, with the output's code and
// one line, and the temporary file goes too.
TEST(OutputSafety, APipeWhoseReaderGoesAwayLeavesNoTemporaryFile) {
  TempDir dir;
  fs::create_directories(dir.path("tmp"));
  // Values that do not compress, so that either format fills the pipe many times over.
  writer::Database db = one_text_field({});
  uint32_t state = 1;
  for (int i = 0; i < 4000; ++i) {
    std::string value;
    for (int j = 0; j < 200; ++j) {
      state = state * 1664525u + 1013904223u;
      value += static_cast<char>('a' + (state >> 24) % 26);
    }
    db.records.push_back({value});
  }
  save_db(dir, "big.qad", db);
  for (const std::string format : {"sqlite", "xlsx"}) {
    const std::string qad = qad_command({"export", "big.qad", "-f", format, "-o", "/dev/stdout"},
                                        "TMPDIR=" + shell_quoted(dir.path("tmp")));
    const RunResult run =
        run_shell("{ " + qad + " 2>err.txt; echo $? >code.txt; } | head -c 10 >/dev/null", dir);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(read_file(dir.path("code.txt")), "3\n") << format;
    const std::vector<std::string> lines = lines_of(read_file(dir.path("err.txt")));
    ASSERT_EQ(lines.size(), 1u) << format;
    EXPECT_NE(lines[0].find("Broken pipe"), std::string::npos) << lines[0];
    EXPECT_TRUE(dir.entries("tmp").empty()) << format;
  }
}

// The leak checker of a sanitized build cannot work under strace.
constexpr char kUntracedLeaks[] = "ASAN_OPTIONS=${ASAN_OPTIONS}:detect_leaks=0";

// Whether every open of a path in a temporary file's place makes a new file
// (mkstemp's exclusive create, or a file without a name): one that opened
// such a name again could be given whatever someone put there meanwhile.
// Each line of trace is one call, as strace writes it.
std::string reopened_temp_name(const std::string& trace, const std::string& temp_dir) {
  for (const std::string& line : lines_of(trace)) {
    const bool opens = line.find(" open(") != std::string::npos ||
                       line.find(" openat(") != std::string::npos ||
                       line.find(" creat(") != std::string::npos;
    const bool temp_place =
        line.find(".part") != std::string::npos || line.find("\"" + temp_dir) != std::string::npos;
    const bool makes_new =
        line.find("O_EXCL") != std::string::npos || line.find("O_TMPFILE") != std::string::npos;
    if (opens && temp_place && !makes_new) return line;
  }
  return {};
}

// SQLite and workbooks are written through the descriptor of their
// temporary file, beside a file they replace or in $TMPDIR for a stream; no
// format opens a temporary file again by its name. Shown by tracing the
// calls: a swap of the name would otherwise go unseen.
TEST(OutputSafety, ATemporaryFileIsNeverOpenedAgainByName) {
  TempDir dir;
  if (run_shell("strace -f -qq -e trace=none true", dir).code != 0)
    GTEST_SKIP() << "strace cannot trace here";
  saved(dir);
  fs::create_directories(dir.path("tmp"));
  const std::string temp_dir = dir.path("tmp");
  const std::string strace = "TMPDIR=" + shell_quoted(temp_dir) + " " + kUntracedLeaks +
                             " strace -f -qq -e trace=%file -o trace.txt";
  for (const std::string format : {"sqlite", "xlsx", "csv"}) {
    for (const std::string& output : {"out." + format, std::string("/dev/stdout")}) {
      const std::string what = format + " to " + output;
      const RunResult run = run_shell(
          qad_command({"export", "in.qad", "-f", format, "-o", output}, strace) + " >stdout.bin",
          dir);
      ASSERT_EQ(run.code, 0) << what << ": " << run.err;
      const std::string trace = read_file(dir.path("trace.txt"));
      ASSERT_NE(trace.find("open"), std::string::npos) << what;
      EXPECT_EQ(reopened_temp_name(trace, temp_dir), "") << what;
      EXPECT_TRUE(dir.entries("tmp").empty()) << what;
    }
  }
  EXPECT_EQ(read_file(dir.path("out.csv")), kExpected);
  EXPECT_EQ(run_shell("sqlite3 out.sqlite 'SELECT * FROM \"in\"'", dir).out, "v\n");
}

// The temporary file's name swapped for a link to another file while qad
// waits at its flush to disk (strace stops it there): the output is not put
// in place, the file linked to is not written, and the link, not being
// qad's, stays. A stop at another call, once the temporary file is there,
// serves as well (the name is checked before the rename), and qad is woken
// until it ends, so that a stop seen early cannot leave it stopped for ever.
TEST(OutputSafety, ATemporaryNameSwappedForALinkIsNotPutInPlace) {
  TempDir dir;
  if (run_shell("strace -f -qq -e trace=none true", dir).code != 0)
    GTEST_SKIP() << "strace cannot trace here";
  saved(dir);
  const std::string stop_at_flush = std::string(kUntracedLeaks) +
                                    " strace -f -qq -o /dev/null -e trace=fsync -e "
                                    "inject=fsync:signal=SIGSTOP:when=1";
  for (const std::string format : {"csv", "sqlite", "xlsx"}) {
    const std::string out = "out." + format;
    write_file(dir.path(out), "old");
    write_file(dir.path("victim"), "secret");
    const std::string qad = qad_command({"export", "in.qad", "-o", out}, stop_at_flush);
    const RunResult run = run_shell(
        "{ " + qad + " 2>err.txt & tracer=$!; " +
            "for wait in $(seq 600); do pid=$(pgrep -P $tracer) && ls " + out +
            ".part* >/dev/null 2>&1 && grep -qs 'State:.*stop' /proc/$pid/status && break; "
            "sleep 0.05; done; " +
            "part=$(ls " + out + ".part*) && mv \"$part\" stolen && ln -s victim \"$part\"; " +
            "while kill -0 $pid 2>/dev/null; do kill -CONT $pid; sleep 0.1; done; wait $tracer; }",
        dir);
    EXPECT_EQ(run.code, kExitOutput) << format << ": " << read_file(dir.path("err.txt"));
    const std::vector<std::string> lines = lines_of(read_file(dir.path("err.txt")));
    ASSERT_EQ(lines.size(), 1u) << format;
    EXPECT_NE(lines[0].find("not replaced: its temporary file was swapped"), std::string::npos)
        << lines[0];
    EXPECT_EQ(read_file(dir.path(out)), "old") << format;
    EXPECT_EQ(read_file(dir.path("victim")), "secret") << format;
    for (const std::string& entry : dir.entries())
      if (entry.find(".part") != std::string::npos) {
        EXPECT_TRUE(fs::is_symlink(dir.path(entry))) << entry;
        fs::remove(dir.path(entry));
      }
  }
}

// The temporary name is cut so that it stays within the limit of a name.
TEST(OutputSafety, ANameOfTheLongestKindWorks) {
  TempDir dir;
  const std::string db = saved(dir);
  const std::string name(254, 'n');
  const RunResult run = run_qad({"export", db, "-o", name}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(read_file(dir.path(name)), kExpected);
}

pid_t start_qad(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<char*> argv;
  std::string binary = QAD_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> owned = args;
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  setenv("QAD_FILTER", QAD_FILTER_PATH, 1);
  const int sink = open("/dev/null", O_WRONLY);
  dup2(sink, STDOUT_FILENO);
  dup2(sink, STDERR_FILENO);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

// Interrupts at several moments of a batch on two jobs: whatever the moment,
// no temporary file stays behind.
TEST(OutputSafety, AnInterruptedBatchLeavesNoTemporaryFile) {
  TempDir dir;
  writer::Database db = one_text_field({});
  for (int i = 0; i < 200; ++i) db.records.push_back({std::string(200, 'a' + i % 26)});
  fs::create_directories(dir.path("in"));
  const std::string first = save_db(dir, "in/db0.qad", db);
  for (int i = 1; i < 300; ++i)
    fs::copy_file(first, dir.path("in/db" + std::to_string(i) + ".qad"));
  for (int round = 0; round < 12; ++round) {
    const std::string out = dir.path("out" + std::to_string(round));
    const pid_t pid = start_qad({"batch", dir.path("in"), "-o", out, "-j", "2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    kill(pid, round % 2 ? SIGINT : SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (fs::exists(out)) {
      EXPECT_FALSE(has_temp_file(out)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace qad::tool::testing
