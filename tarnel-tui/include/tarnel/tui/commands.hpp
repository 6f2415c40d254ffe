#pragma once
// The subcommands. Each writes its report to standard output (convert only to
// standard error) and returns an error report on failure.

#include <variant>

#include "tarnel/session/session.hpp"
#include "tarnel/tui/cli.hpp"
#include "tarnel/tui/error_report.hpp"

namespace tarnel::tui {

using CommandResult = std::variant<std::monostate, ErrorReport>;

// Success, or the report of `outcome`'s error: a command that ends with a
// write to standard output ends as the write does.
inline CommandResult command_result(const TarnelResult<void>& outcome) {
  if (!outcome.ok()) return ErrorReport(outcome.error());
  return std::monostate{};
}

CommandResult exec_tree(const TarnelSession& session, const TreeArgs& args);
CommandResult exec_convert(const TarnelSession& session, const ConvertArgs& args);
CommandResult exec_browse(const TarnelSession& session, const BrowseArgs& args);
CommandResult exec_inspect(const TarnelSession& session, const InspectArgs& args);
CommandResult exec_query(const TarnelSession& session, const QueryArgs& args);
CommandResult exec_segments(const TarnelSession& session, const SegmentsArgs& args);

}  // namespace tarnel::tui
