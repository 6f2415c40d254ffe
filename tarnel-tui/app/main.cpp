// The `tn` program: one runtime for the whole run, the default session bound
// to it, then the command line.
#include <span>

#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/tui/launch.hpp"

int main(int argc, char** argv) {
  std::span<const char* const> args(const_cast<const char* const*>(argv), static_cast<size_t>(argc));
  int status = 0;
  {
    tarnel::Runtime runtime;
    tarnel::TarnelSession session = tarnel::tui::make_program_session();
    tarnel::with_runtime(session, runtime.handle());
    // Commands run on the main thread and wait for their asynchronous work
    // with `block_on`; the runtime shuts down before the process exits.
    status = tarnel::tui::launch(args, session);
  }
  return status;
}
