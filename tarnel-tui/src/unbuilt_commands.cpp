// Subcommands whose engines have not landed yet fail cleanly.
#include "tarnel/tui/commands.hpp"

namespace tarnel::tui {
namespace {
ErrorReport unbuilt(const char* command) {
  return ErrorReport(TarnelError::not_implemented(command, "this build of tn"));
}
}  // namespace

CommandResult exec_browse(const TarnelSession&, const BrowseArgs&) { return unbuilt("browse"); }

}  // namespace tarnel::tui
