// The `tn` program. The subcommands arrive as the file format, the layouts
// and the SQL integration land; for now it answers help and version.
#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
  CLI::App app{"", "tarnel-tui"};
  app.set_version_flag("-V,--version", "tarnel-tui " TARNEL_VERSION);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
