#pragma once
// The command line of `tn`: one definition (CLI11) with six subcommands, and
// the plain values the dispatcher switches on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace tarnel::tui {

inline constexpr const char* kCommandName = "tarnel-tui";
inline constexpr const char* kCommandVersion = "0.1.0";

enum class TreeMode : std::uint8_t { Array = 0, Layout = 1 };

struct TreeArgs {
  TreeMode mode = TreeMode::Layout;
  std::string file;
  bool json = false;
  bool verbose = false;  // layout mode only
};

enum class ConvertStrategy : std::uint8_t { Btrblocks = 0, Compact = 1 };

struct ConvertArgs {
  std::string file;
  ConvertStrategy strategy = ConvertStrategy::Btrblocks;
  bool quiet = false;
};

struct BrowseArgs {
  std::string file;
};

enum class InspectMode : std::uint8_t { Eof = 0, Postscript = 1, Footer = 2 };

struct InspectArgs {
  std::optional<InspectMode> target;  // none shows every section
  std::string file;
  bool json = false;
};

struct QueryArgs {
  std::string file;
  std::string sql;
  bool timer = false;  // the in-process time of each step, on standard error
};

struct SegmentsArgs {
  std::string file;
};

// In declaration order: the index is the subcommand's code.
using Commands = std::variant<TreeArgs, ConvertArgs, BrowseArgs, InspectArgs, QueryArgs, SegmentsArgs>;

struct Cli {
  Commands command;
  // The input path of whichever subcommand was chosen.
  const std::string& file() const;
};

// How the program ends without running a subcommand: help and version on
// standard output with status 0, every command-line error on standard error
// with status 2.
struct CommandLineExit {
  int status = 2;
  std::string out;
  std::string err;
};

// Parses the process arguments (`args[0]` is the program's path; its file name
// is the program's name in usage lines).
std::variant<Cli, CommandLineExit> parse_command_line(std::span<const char* const> args);

// The command-line error for an input path that does not exist.
CommandLineExit missing_file_exit(std::span<const char* const> args, const std::string& path);

}  // namespace tarnel::tui
