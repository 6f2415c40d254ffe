// What the parsed command line hands the dispatcher.
#include <gtest/gtest.h>

#include "tarnel/tui/cli.hpp"

namespace tarnel::tui {
namespace {

// Puts the program name in front, since the parser is handed the whole argument vector; taking
// `args` by value keeps that insertion out of the caller's list. A refused line is recorded as a
// failure without ending the test, and the SegmentsArgs returned then only fills the return type:
// a caller asking std::get for another alternative throws.
Cli parse_ok(std::vector<const char*> args) {
  args.insert(args.begin(), "tn");
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    ADD_FAILURE() << "rejected: " << exit->err;
    return Cli{SegmentsArgs{}};
  }
  return std::get<Cli>(parsed);
}

TEST(CliParse, ConvertDefaultsToBtrblocksAndNotQuiet) {
  Cli cli = parse_ok({"convert", "data.parquet"});
  // Stops here on the wrong alternative, before std::get would throw. The index is the command's
  // zero-based place in the variant, so reordering the alternatives breaks this check.
  ASSERT_EQ(cli.command.index(), 1u);
  const auto& args = std::get<ConvertArgs>(cli.command);
  EXPECT_EQ(args.file, "data.parquet");
  EXPECT_EQ(args.strategy, ConvertStrategy::Btrblocks);
  EXPECT_FALSE(args.quiet);
}

TEST(CliParse, ConvertCompactQuiet) {
  auto args = std::get<ConvertArgs>(parse_ok({"convert", "-q", "-s", "compact", "data.parquet"}).command);
  EXPECT_EQ(args.strategy, ConvertStrategy::Compact);
  EXPECT_TRUE(args.quiet);
}

TEST(CliParse, InspectTargetsAndGlobalJson) {
  auto none = std::get<InspectArgs>(parse_ok({"inspect", "f"}).command);
  EXPECT_FALSE(none.target.has_value());
  EXPECT_FALSE(none.json);
  // `--json` must be taken both before and after the target's name, with the same result.
  for (auto args : {std::vector<const char*>{"inspect", "f", "postscript", "--json"},
                    std::vector<const char*>{"inspect", "f", "--json", "postscript"}}) {
    auto inspect = std::get<InspectArgs>(parse_ok(args).command);
    // An empty optional compares unequal to a mode, so a missing target fails here without a
    // has_value check.
    EXPECT_EQ(inspect.target, InspectMode::Postscript);
    EXPECT_TRUE(inspect.json);
    EXPECT_EQ(inspect.file, "f");
  }
  EXPECT_EQ(std::get<InspectArgs>(parse_ok({"inspect", "f", "eof"}).command).target, InspectMode::Eof);
  EXPECT_EQ(std::get<InspectArgs>(parse_ok({"inspect", "f", "footer"}).command).target, InspectMode::Footer);
}

TEST(CliParse, TreeModes) {
  auto layout = std::get<TreeArgs>(parse_ok({"tree", "layout", "-v", "--json", "f"}).command);
  EXPECT_EQ(layout.mode, TreeMode::Layout);
  EXPECT_TRUE(layout.verbose);
  EXPECT_TRUE(layout.json);
  auto array = std::get<TreeArgs>(parse_ok({"tree", "array", "f"}).command);
  EXPECT_EQ(array.mode, TreeMode::Array);
  EXPECT_EQ(array.file, "f");
}

TEST(CliParse, QueryKeepsStatementUnchanged) {
  auto query = std::get<QueryArgs>(parse_ok({"query", "-s", "SELECT  *\tFROM data", "f"}).command);
  // The double space and the tab must survive, as collapsing whitespace would alter string
  // literals inside a statement.
  EXPECT_EQ(query.sql, "SELECT  *\tFROM data");
  EXPECT_EQ(query.file, "f");
  EXPECT_FALSE(query.timer);
  EXPECT_TRUE(std::get<QueryArgs>(parse_ok({"query", "f", "--timer", "-s", "SELECT 1"}).command).timer);
}

TEST(CliParse, BrowseAndSegments) {
  Cli browse = parse_ok({"browse", "f"});
  EXPECT_EQ(browse.command.index(), 2u);
  EXPECT_EQ(browse.file(), "f");
  Cli segments = parse_ok({"segments", "g"});
  EXPECT_EQ(segments.command.index(), 5u);
  EXPECT_EQ(segments.file(), "g");
}

}  // namespace
}  // namespace tarnel::tui
