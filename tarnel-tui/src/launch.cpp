#include "tarnel/tui/launch.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string_view>

#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/executor/iteration_limit.hpp"
#include "tarnel/array/executor/settings.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/encodings/builtin_session.hpp"
#include "tarnel/layout/encoding.hpp"
#include "tarnel/session/unknown_plugin_policy.hpp"
#include "tarnel/tui/commands.hpp"
#include "tarnel/tui/logger.hpp"
#include "tarnel/utils/utf8.hpp"
#include "terminal_output.hpp"

namespace tarnel::tui {
namespace {

enum class Existence { Exists, Missing, Failed };

// Follows links; a directory exists too. "Not found" is the only missing case.
Existence test_existence(const std::string& path, int* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return Existence::Exists;
  *error = errno;
  if (errno == ENOENT || errno == ENOTDIR) return Existence::Missing;
  return Existence::Failed;
}

CommandResult dispatch(const TarnelSession& session, const Cli& cli) {
  return std::visit(
      [&](const auto& args) -> CommandResult {
        using Args = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<Args, TreeArgs>) return exec_tree(session, args);
        if constexpr (std::is_same_v<Args, ConvertArgs>) return exec_convert(session, args);
        if constexpr (std::is_same_v<Args, BrowseArgs>) return exec_browse(session, args);
        if constexpr (std::is_same_v<Args, InspectArgs>) return exec_inspect(session, args);
        if constexpr (std::is_same_v<Args, QueryArgs>) return exec_query(session, args);
        if constexpr (std::is_same_v<Args, SegmentsArgs>) return exec_segments(session, args);
      },
      cli.command);
}

// Running out of memory breaks no invariant: a failed allocation on the
// command's own thread (the output it puts together, or a task's, thrown
// again where the task is joined) is the command's error, as one inside a
// task is. The command's memory is given back as its stack unwinds.
CommandResult run_command(const TarnelSession& session, const Cli& cli) {
  try {
    return dispatch(session, cli);
  } catch (const std::bad_alloc&) {
    return ErrorReport(TarnelError::other(exception_text(std::current_exception())));
  }
}

// Help and version are what the command was asked for: one that cannot be
// written fails as a command's output does. A parse error's own message goes
// to standard error, where a failure has nowhere to be reported; the words it
// repeats are shown as typed text is, and so is anything else it holds.
int finish_command_line(const CommandLineExit& exit) {
  if (auto written = write_standard_output(exit.out); !written.ok()) return report_failure(written.error());
  print_to_stderr(exit.err);
  return exit.status;
}

// What the command wrote is out of the process before its status is given:
// the C library's own flush at exit could fail only after status 0.
int command_status(const CommandResult& result) {
  if (auto* report = std::get_if<ErrorReport>(&result)) return report_failure(*report);
  if (auto flushed = flush_standard_output(); !flushed.ok()) return report_failure(flushed.error());
  return 0;
}

}  // namespace

int report_failure(const ErrorReport& report) {
  print_to_stderr("Error: " + report.display() + "\n");
  return 1;
}

TarnelSession make_program_session(const ProgramEnvironment& env) {
  TarnelSession session = builtin_session();
  session.replace(env.layout);
  session.replace(env.database);
  // With the encodings beyond the built-in ones it switches on (the patched
  // plug-in under the experimental flag), so the program reads what the
  // file writer may write.
  apply_executor_settings(session, env.executor);
  // Executions take TARNEL_MAX_ITERATIONS, read when the first one needs it.
  session.replace(ProcessIterationLimit{});
  session.set_allow_unknown();
  return session;
}

namespace {

int launch_command(std::span<const char* const> args, const SessionMaker& make_session) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) return finish_command_line(*exit);
  const Cli& cli = std::get<Cli>(parsed);

  int error = 0;
  switch (test_existence(cli.file(), &error)) {
    case Existence::Exists: break;
    case Existence::Missing:
      // A name that is not UTF-8 cannot be put into the parser's message.
      if (validate_utf8(cli.file())) return report_failure(TarnelError::assertion_failed("file path"));
      return finish_command_line(missing_file_exit(args, cli.file()));
    case Existence::Failed: return report_failure(TarnelError::from_io(error, cli.file()));
  }

  auto session = make_session();
  if (!session.ok()) return report_failure(session.error());
  return command_status(run_command(*session, cli));
}

}  // namespace

// An allocation that fails before the command runs (the parser's, under a
// limit just above the least at which the program answers) ends it as a
// failed command, with its one line.
int launch(std::span<const char* const> args, const SessionMaker& make_session) {
  init_logger();
  try {
    return launch_command(args, make_session);
  } catch (const std::bad_alloc&) {
    return report_failure(ErrorReport(TarnelError::other(exception_text(std::current_exception()))));
  }
}

}  // namespace tarnel::tui
