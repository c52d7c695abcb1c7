// qad: reads "Q&A Database" files through the filter library and writes
// their records in today's formats. main() wires the subcommands and is the
// one place where errors are reported.
#include <malloc.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <iostream>

#include "ascii_case.h"
#include "commands/batch_command.h"
#include "commands/doctor_command.h"
#include "commands/export_command.h"
#include "commands/find_command.h"
#include "commands/info_command.h"
#include "commands/recover_command.h"
#include "commands/schema_command.h"
#include "output_file.h"
#include "tool_error.h"

#ifndef QAD_VERSION
#error "QAD_VERSION must be defined by the build"
#endif

namespace qad::tool {
namespace {

constexpr char kExitCodesHelp[] =
    "Exit codes: 0 ok, 1 usage, 2 input (cannot open or read, empty, not a database, no records; "
    "recover: nothing found), 3 output, 4 filter library missing or unfit, 5 incomplete: rows "
    "written differ from the records the file holds, or the file is damaged, 6 out of memory, "
    "7 a fault of qad.";

// How much more the heap grows when it must. Threads reading runs of records
// at once each grow their first buffers to a few hundred KiB: with room to
// spare that takes few calls into the kernel, which would serialise them
// against the page faults of the other threads.
constexpr int kHeapGrowthPad = 64 << 20;
constexpr char kHelpCommand[] = "help";
constexpr char kHelpCommandHelp[] = "Print the help of qad or of one command";
// What qad itself takes before a command.
const std::vector<std::string> kTopOptions = {"--help", "-h", "--version"};
// What a mistyped option before a command is offered as.
const std::vector<std::string> kTopLongOptions = {"--help", "--version"};
// Names this far apart (in edits) are offered as what was meant.
constexpr size_t kMostEditsSuggested = 2;

struct Command {
  CLI::App* app;
  std::function<int()> run;
};

size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The candidate closest to name, when it is close enough to be what was
// meant; a name in other case is as close as can be.
std::string nearest(const std::string& name, const std::vector<std::string>& candidates) {
  std::string best;
  size_t best_edits = kMostEditsSuggested + 1;
  for (const std::string& candidate : candidates) {
    const size_t edits = edit_distance(host::ascii_lowered(name), host::ascii_lowered(candidate));
    if (edits < best_edits) best_edits = edits, best = candidate;
  }
  return best;
}

class Tool {
 public:
  Tool()
      : app_("Reads Q&A Database files and writes their records as CSV, JSON, SQLite and more.",
             "qad") {
    app_.set_version_flag("--version", std::string("qad ") + QAD_VERSION);
    app_.footer(kExitCodesHelp);
    add(setup_export(app_, export_), [this] { return run_export(export_); });
    add(setup_info(app_, info_), [this] { return run_info(info_); });
    add(setup_find(app_, find_), [this] { return run_find(find_); });
    add(setup_batch(app_, batch_), [this] { return run_batch(batch_); });
    add(setup_schema(app_, schema_), [this] { return run_schema(schema_); });
    add(setup_doctor(app_, doctor_), [this] { return run_doctor(doctor_); });
    add(setup_recover(app_, recover_), [this] { return run_recover(recover_); });
    for (CLI::App* converting : {export_app(), find("batch")->app, find("recover")->app})
      converting->footer(converting->get_footer() + "\n\n" + kExitCodesHelp);
    help_ = app_.add_subcommand(kHelpCommand, kHelpCommandHelp);
    help_->add_option("COMMAND", help_command_, "The command whose help to print");
    help_->footer("qad help COMMAND prints the same as qad COMMAND --help.");
  }

  int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
      throw UsageError("a command is needed: " + command_list() + " (see 'qad help')");
    if (args[0][0] != '-') {
      if (args[0] == kHelpCommand) return help(args);
      known_command(args[0]);
    } else {
      known_top_option(args[0]);
    }
    try {
      app_.parse(argc, argv);
    } catch (const CLI::Success& done) {
      return app_.exit(done);  // --help, --version
    } catch (const CLI::ExtrasError& error) {
      const bool after_end_of_options = std::find(args.begin(), args.end(), "--") != args.end();
      throw UsageError(after_end_of_options ? extras_after_end_message() : extras_message(error));
    } catch (const CLI::ParseError& error) {
      throw UsageError(usage_message(error));
    }
    for (const Command& command : commands_)
      if (command.app->parsed()) return command.run();
    throw UsageError("a command is needed: " + command_list() + " (see 'qad help')");
  }

 private:
  void add(CLI::App* app, std::function<int()> run) { commands_.push_back({app, std::move(run)}); }

  std::string command_list() const {
    std::string out;
    for (const Command& command : commands_)
      out += (out.empty() ? "" : ", ") + command.app->get_name();
    return out;
  }

  std::vector<std::string> command_names() const {
    std::vector<std::string> names;
    for (const Command& command : commands_) names.push_back(command.app->get_name());
    return names;
  }

  const Command* find(const std::string& name) const {
    for (const Command& command : commands_)
      if (command.app->get_name() == name) return &command;
    return nullptr;
  }

  // Throws the usage error for a name that is no command, with the nearest one.
  void known_command(const std::string& name) const {
    if (find(name)) return;
    const std::string meant = nearest(name, command_names());
    const std::string hint =
        meant.empty() ? "commands: " + command_list() : "did you mean '" + meant + "'?";
    throw UsageError("unknown command '" + name + "' (" + hint + ")");
  }

  // Throws the usage error for an option qad itself does not take, with the
  // nearest one it does.
  void known_top_option(const std::string& arg) const {
    const std::string name = arg.substr(0, arg.find('='));
    if (std::find(kTopOptions.begin(), kTopOptions.end(), name) != kTopOptions.end()) return;
    const std::string meant = nearest(name, kTopLongOptions);
    throw UsageError("unknown option '" + name + "'" +
                     (meant.empty() ? " (qad takes --help and --version before a command)"
                                    : " (did you mean '" + meant + "'?)") +
                     "; see 'qad help'");
  }

  CLI::App* export_app() const { return find("export")->app; }

  int help(const std::vector<std::string>& args) {
    if (args.size() > 2) throw UsageError("help takes at most one COMMAND");
    if (args.size() == 1) {
      std::cout << app_.help();
      return kExitOk;
    }
    if (args[1] == kHelpCommand) {
      std::cout << help_->help("qad");
      return kExitOk;
    }
    known_command(args[1]);
    std::cout << find(args[1])->app->help("qad");
    return kExitOk;
  }

  // One line: CLI11's message, the command it concerns and where help is.
  std::string usage_message(const CLI::ParseError& error) const {
    const std::string found = parsed_command();
    const std::string where = found == "qad" ? "" : found;
    std::string message = error.what();
    for (char& c : message)
      if (c == '\n') c = ' ';
    const std::string help = where.empty() ? "qad help" : "qad help " + where;
    return (where.empty() ? "" : where + ": ") + message + "; see '" + help + "'";
  }

  // An option the command does not have, with the nearest one it has;
  // other extra arguments as CLI11 says them.
  std::string extras_message(const CLI::ExtrasError& error) const {
    const Command* command = find(parsed_command());
    if (!command) return usage_message(error);
    for (const std::string& extra : command->app->remaining()) {
      if (extra.size() < 2 || extra[0] != '-') continue;
      const std::string name = extra.substr(0, extra.find('='));
      std::vector<std::string> options;
      for (const CLI::Option* option : command->app->get_options())
        for (const std::string& long_name : option->get_lnames())
          options.push_back("--" + long_name);
      const std::string meant = nearest(name, options);
      const std::string where = command->app->get_name();
      return where + ": unknown option '" + name + "'" +
             (meant.empty() ? "" : " (did you mean '" + meant + "'?)") + "; see 'qad help " +
             where + "'";
    }
    return usage_message(error);
  }

  // Everything after "--" is a file name, so an option there is one too.
  std::string extras_after_end_message() const {
    const std::string where = parsed_command();
    return where + ": every argument after '--' is a file name, and " + where +
           " was given more than it takes: put the options before '--' (qad " + where +
           " -o OUT -- FILE)";
  }

  std::string parsed_command() const {
    for (const Command& command : commands_)
      if (command.app->parsed()) return command.app->get_name();
    return "qad";
  }

  CLI::App app_;
  CLI::App* help_ = nullptr;
  std::string help_command_;  // only for help's own help: qad help is run before parsing
  ExportOptions export_;
  InfoOptions info_;
  FindOptions find_;
  BatchOptions batch_;
  SchemaOptions schema_;
  DoctorOptions doctor_;
  RecoverOptions recover_;
  std::vector<Command> commands_;
};

}  // namespace
}  // namespace qad::tool

int main(int argc, char** argv) {
  using namespace qad::tool;
  hold_interrupts_for_cleanup();
  mallopt(M_TOP_PAD, kHeapGrowthPad);
  try {
    Tool tool;
    return tool.run(argc, argv);
  } catch (...) {
    const ToolError error = current_error("");
    report_error(error.what());
    return error.code();
  }
}
