// The `tn` program.
#include <span>

#include "tarnel/tui/launch.hpp"

int main(int argc, char** argv) {
  std::span<const char* const> args(const_cast<const char* const*>(argv), static_cast<size_t>(argc));
  tarnel::TarnelSession session = tarnel::tui::make_program_session();
  return tarnel::tui::launch(args, session);
}
