#pragma once
// The program's entry: parses the command line, checks that the input file
// exists, builds the session and runs one subcommand. Returns the process's
// exit status (0 success, 1 a failed command, 2 a command-line error).

#include <functional>
#include <span>

#include "tarnel/session/session.hpp"
#include "tarnel/tui/error_report.hpp"
#include "tarnel/tui/program_environment.hpp"

namespace tarnel::tui {

// The default session of the program: every component's parts, unknown
// encodings and layouts allowed, with the settings of the program's environment.
TarnelSession make_program_session(const ProgramEnvironment& env = {});

// Makes the session a command runs with (its runtime's threads among it).
// Called only once the command line asks for a command: help, version and a
// command-line error need none of it.
using SessionMaker = std::function<TarnelResult<TarnelSession>()>;

int launch(std::span<const char* const> args, const SessionMaker& make_session);

// Ends a failed command: "Error: " and the report's one line on standard
// error; returns the exit status 1. Every failure of the program that is not
// a command-line error or a stop leaves through here.
int report_failure(const ErrorReport& report);

}  // namespace tarnel::tui
