// The command line of the built `tn`, byte for byte: standard output,
// standard error and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

// One run of the program and all it may print. In the rows below one of `out` and `err` is filled
// and the other is empty, which also pins that nothing leaks to the wrong stream: help and version
// that were asked for go to `out`, refusals to `err`.
struct GoldenCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its INSTANTIATE list. Two lists may share a name, as with
  // UnknownSubcommand, because the list's own prefix keeps them apart.
  const char* name;
  // The words after the program's name. A hex escape runs on through every hex digit that follows
  // it, so a literal is split where such a digit comes next: "\xff\xfe" "end" would otherwise read
  // as the single escape \xfee.
  std::vector<std::string> args;
  std::string out;
  std::string err;
  // 0 for help and version, 2 for a command line that is refused, which includes a file that does
  // not exist, and 1 for the file name that is not UTF-8.
  int status;
};

// The raw string starts right after its parenthesis and ends in a blank line, and both count in
// the comparison. A subcommand's description here is also the first line of that subcommand's own
// help, so rewording one means changing both texts.
const char* const kTopHelp = R"(Usage: tn [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit
  -V,--version                Display program version information and exit

Subcommands:
  tree                        Print tree views of a Tarnel file (layout tree or array tree)
  convert                     Convert a Parquet file to a Tarnel file. Chunking occurs on Parquet RowGroup boundaries
  browse                      Interactively browse the Tarnel file
  inspect                     Inspect Tarnel file footer and metadata
  query                       Execute a SQL query against a Tarnel file using DuckDB
  segments                    Display segment information for a Tarnel file
  help                        Print this help message or the help of the given subcommand

)";

// Unlike the top level's help, a subcommand's starts with its description and puts the usage line
// second. No version option is listed, in keeping with `tree --version` being refused as
// unexpected. The same text answers `help tree` and `tree help`, and it is the tail of
// kTreeMissing.
const char* const kTreeHelp = R"(Print tree views of a Tarnel file (layout tree or array tree)
Usage: tn tree [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit

Subcommands:
  array                       Display the array encoding tree (loads and materializes arrays)
  layout                      Display the layout tree structure (metadata only, no array loading)
  help                        Print this help message or the help of the given subcommand

)";

// The set {btrblocks,compact} shown here recurs in the message for a refused strategy, so a new
// strategy changes this text and those rows together. Convert has no subcommands, hence no `help`
// entry of its own: its help is reached by `convert --help` or `help convert`.
const char* const kConvertHelp = R"(Convert a Parquet file to a Tarnel file. Chunking occurs on Parquet RowGroup boundaries
Usage: tn convert [OPTIONS] FILE

Positionals:
  FILE REQUIRED               Path to the Parquet file on disk to convert to Tarnel

Options:
  -h,--help                   Print this help message and exit
  -s,--strategy STRATEGY:{btrblocks,compact}=btrblocks
                              Compression strategy
                                btrblocks: Use the BtrBlocks compressor strategy (default)
                                compact:   Use the Compact compression strategy for more aggressive compression
  -q,--quiet                  Execute quietly. No output will be printed

)";

// FILE is required, though checked after parsing.
const char* const kInspectHelp = R"(Inspect Tarnel file footer and metadata
Usage: tn inspect [OPTIONS] FILE [SUBCOMMAND]

Positionals:
  FILE REQUIRED               Path to the Tarnel file to inspect

Options:
  -h,--help                   Print this help message and exit
  --json                      Output as JSON

Subcommands:
  eof                         Read and display the EOF marker (8 bytes at end of file)
  postscript                  Read and display the postscript
  footer                      Read and display all footer segments
  help                        Print this help message or the help of the given subcommand

)";

// A macro and not a constant, so that it joins the literal before it: "FILE is required\n" RERUN
// is one literal of two lines. It brings its own newline. The messages for a missing subcommand go
// without it, because the full help follows them.
#define RERUN "Run with --help for more information.\n"

// What `tn` prints with no words, and with `--` alone. The first operand must be a std::string,
// since two character pointers cannot be added. The names in the message stand in the order of the
// help's list, with `help` last, so adding a subcommand touches both.
const std::string kTopMissing =
    std::string("A subcommand is required, one of: tree, convert, browse, inspect, query, segments, help\n") + kTopHelp;
// The same for `tree` and `tree --`: the missing mode is answered with the help of tree, not with
// that of the top level.
const std::string kTreeMissing = std::string("A subcommand is required, one of: array, layout, help\n") + kTreeHelp;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in GoldenCase's namespace.
// Without it a parameter would be printed as a dump of the object's bytes in listings and
// failures.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// Holds no state, as each row is a separate run of the program. Three lists feed it, Cases,
// TypedControls and EndOfOptions, so a new command line needs a new row and no new test body.
class CommandLineGolden : public ::testing::TestWithParam<GoldenCase> {};

// Runs the row's words once and compares both streams in full and then the status. The checks are
// EXPECT, so one failing run shows every difference: an error printed to the wrong stream, for
// example, shows up in `out` and `err` alike.
TEST_P(CommandLineGolden, PrintsAndEndsExactly) {
  const GoldenCase& c = GetParam();
  // Rows that expect "does not exist" rely on names such as gone.tarnel being absent from the
  // directory the program runs in. Such a row also shows that everything before the file check was
  // accepted: `query --sql= gone.tarnel` gets that far, so an empty statement passes the parser.
  TnRun run = run_tn(c.args);
  EXPECT_EQ(run.out, c.out);
  // Long and short flags are refused differently when a value is attached. `--quiet=yes` gives
  // "--quiet takes no value", while `-q=1` is read as a cluster of short flags and is named whole
  // as unexpected. For a short option that does take a value, the rest of the word is the value,
  // equals sign included: `-s=compact` is refused as "=compact".
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
}

// The rows fix which complaint wins when several apply. An unknown option beats a missing
// argument, a missing FILE beats a missing `--sql` (`query --` names only FILE), and both a
// missing `--sql` and a bad strategy beat a file that does not exist, as in `query
// missing.tarnel`. Several unexpected words share one message in the order typed, with "arguments
// were" in place of "argument was". The function at the end of the list names each test after its
// row; the default would be a number that shifts when rows are inserted.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineGolden,
    ::testing::Values(
        GoldenCase{"NoArgumentsShowsHelpOnStderr", {}, "", kTopMissing, 2},
        GoldenCase{"HelpOnStdout", {"--help"}, kTopHelp, "", 0},
        GoldenCase{"VersionOnStdout", {"--version"}, "tarnel-tui 0.1.0\n", "", 0},
        GoldenCase{"ShortVersion", {"-V"}, "tarnel-tui 0.1.0\n", "", 0},
        GoldenCase{"SubcommandHasNoVersion", {"tree", "--version"}, "",
                   "The following argument was not expected: --version\n" RERUN, 2},
        GoldenCase{"TreeWithoutModeShowsItsHelp", {"tree"}, "", kTreeMissing, 2},
        // The help subcommand of each command with subcommands: on standard output, status 0.
        GoldenCase{"HelpSubcommand", {"help"}, kTopHelp, "", 0},
        GoldenCase{"HelpSubcommandOfAName", {"help", "tree"}, kTreeHelp, "", 0},
        GoldenCase{"HelpSubcommandOfTree", {"tree", "help"}, kTreeHelp, "", 0},
        GoldenCase{"HelpSubcommandOfAPath", {"help", "convert"}, kConvertHelp, "", 0},
        GoldenCase{"HelpSubcommandOfAnUnknownName", {"help", "frobnicate"}, "",
                   "The following argument was not expected: frobnicate\n" RERUN, 2},
        GoldenCase{"TreeLayoutWithoutFile", {"tree", "layout"}, "", "FILE is required\n" RERUN, 2},
        GoldenCase{"VerboseBelongsToLayoutMode", {"tree", "array", "--verbose", "x"}, "",
                   "The following argument was not expected: --verbose\n" RERUN, 2},
        GoldenCase{"ConvertHelp", {"convert", "--help"}, kConvertHelp, "", 0},
        GoldenCase{"InspectHelpShowsTheFileRequired", {"inspect", "--help"}, kInspectHelp, "", 0},
        // What the top level does not know is named, not the subcommand it leaves missing.
        GoldenCase{"UnknownOption", {"--frobnicate"}, "", "The following argument was not expected: --frobnicate\n" RERUN,
                   2},
        GoldenCase{"MisspeltVersion", {"--verison"}, "", "The following argument was not expected: --verison\n" RERUN, 2},
        GoldenCase{"UnknownShortOption", {"-x"}, "", "The following argument was not expected: -x\n" RERUN, 2},
        GoldenCase{"UnknownSubcommand", {"bogus"}, "", "The following argument was not expected: bogus\n" RERUN, 2},
        GoldenCase{"UnknownWords", {"bogus", "-x", "f"}, "",
                   "The following arguments were not expected: bogus -x f\n" RERUN, 2},
        GoldenCase{"UnknownSubcommandOptions", {"segments", "--aa", "--bb", "x"}, "",
                   "The following arguments were not expected: --aa --bb\n" RERUN, 2},
        GoldenCase{"UnknownSubcommandOption", {"segments", "--frobnicate", "x"}, "",
                   "The following argument was not expected: --frobnicate\n" RERUN, 2},
        // An unknown option of a subcommand is named before the argument it leaves missing.
        GoldenCase{"QueryUnknownOptionWithoutFile", {"query", "--bogus"}, "",
                   "The following argument was not expected: --bogus\n" RERUN, 2},
        GoldenCase{"ConvertUnknownOptionWithoutFile", {"convert", "--bogus"}, "",
                   "The following argument was not expected: --bogus\n" RERUN, 2},
        GoldenCase{"QueryUnknownOptionWithoutSql", {"query", "f.tarnel", "--bogus"}, "",
                   "The following argument was not expected: --bogus\n" RERUN, 2},
        GoldenCase{"TreeLayoutUnknownOptionsWithoutFile", {"tree", "layout", "-x", "--bogus"}, "",
                   "The following arguments were not expected: -x --bogus\n" RERUN, 2},
        GoldenCase{"UnknownOptionsOnBothLevels", {"--aa", "query", "--bb"}, "",
                   "The following arguments were not expected: --aa --bb\n" RERUN, 2},
        // A stray word is what the missing option was meant to hold: the option is named.
        GoldenCase{"QueryStatementWithoutItsOption", {"query", "f.tarnel", "SELECT 1"}, "", "--sql is required\n" RERUN,
                   2},
        GoldenCase{"StrategyIsCaseSensitive", {"convert", "-s", "COMPACT", "missing.parquet"}, "",
                   "--strategy: COMPACT not in {btrblocks,compact}\n" RERUN, 2},
        GoldenCase{"QueryNeedsSql", {"query", "missing.tarnel"}, "", "--sql is required\n" RERUN, 2},
        GoldenCase{"InspectTargetWithoutFile", {"inspect", "postscript"}, "", "FILE is required\n" RERUN, 2},
        // A flag given a value is named as typed, whatever the value; help and version too.
        GoldenCase{"FlagGivenAValue", {"convert", "--quiet=yes", "x"}, "", "--quiet takes no value\n" RERUN, 2},
        GoldenCase{"JsonFlagGivenOne", {"inspect", "f.tarnel", "--json=1"}, "", "--json takes no value\n" RERUN, 2},
        GoldenCase{"JsonFlagGivenZero", {"tree", "layout", "f.tarnel", "--json=0"}, "",
                   "--json takes no value\n" RERUN, 2},
        GoldenCase{"TimerFlagGivenOne", {"query", "f.tarnel", "--timer=1", "-s", "SELECT 1"}, "",
                   "--timer takes no value\n" RERUN, 2},
        GoldenCase{"FlagGivenAnEmptyValue", {"tree", "layout", "--verbose=", "f.tarnel"}, "",
                   "--verbose takes no value\n" RERUN, 2},
        GoldenCase{"HelpGivenAValue", {"--help=1"}, "", "--help takes no value\n" RERUN, 2},
        GoldenCase{"SubcommandHelpGivenZero", {"query", "--help=0"}, "", "--help takes no value\n" RERUN, 2},
        GoldenCase{"VersionGivenAValue", {"--version=1"}, "", "--version takes no value\n" RERUN, 2},
        // An option given the empty value after its "=" takes no other word.
        GoldenCase{"OptionGivenAnEmptyValue", {"convert", "--strategy=", "--quiet", "x"}, "",
                   "--strategy:  not in {btrblocks,compact}\n" RERUN, 2},
        GoldenCase{"StatementGivenAnEmptyValue", {"query", "--sql=", "gone.tarnel"}, "",
                   "File 'gone.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"FlagWithAValueAfterTheEndOfOptions", {"segments", "--", "f.tarnel", "--json=1"}, "",
                   "The following argument was not expected: --json=1\n" RERUN, 2},
        GoldenCase{"FlagGivenTwice", {"inspect", "x", "--json", "--json"}, "",
                   "--json: At Most 1 required but received 2\n" RERUN, 2},
        GoldenCase{"OptionGivenTwice", {"convert", "-s", "compact", "-s", "compact", "x"}, "",
                   "--strategy: At Most 1 required but received 2\n" RERUN, 2},
        GoldenCase{"MissingFile", {"inspect", "no-such-file.tarnel"}, "",
                   "File 'no-such-file.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForQuery", {"query", "-s", "SELECT 1", "nope/x.tarnel"}, "",
                   "File 'nope/x.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForBrowse", {"browse", "gone.tarnel"}, "", "File 'gone.tarnel' does not exist.\n" RERUN,
                   2},
        GoldenCase{"MissingFileForTreeLayout", {"tree", "layout", "--json", "gone.tarnel"}, "",
                   "File 'gone.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForTreeArray", {"tree", "array", "gone.tarnel"}, "",
                   "File 'gone.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForSegments", {"segments", "dir/gone.tarnel"}, "",
                   "File 'dir/gone.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForConvert", {"convert", "gone.parquet"}, "",
                   "File 'gone.parquet' does not exist.\n" RERUN, 2},
        // A name that is not UTF-8 cannot be quoted in the parser's message.
        GoldenCase{"MissingFileNotUtf8", {"inspect", "gone\xff.tarnel"}, "",
                   "Error: Assertion failed error: file path\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// U+FFFD, which stands for each control character and each byte that is not
// UTF-8 of a typed word the parser's message repeats.
#define FFFD "\xef\xbf\xbd"

// Typed words with what a terminal takes as commands (screen clears, colours,
// window titles, BEL, newline, tab, DEL, C1 controls, line separators) and
// bytes that are not UTF-8, in each place of the parser's messages that
// repeats a word: shown as text from a file is, on the message's one line.
INSTANTIATE_TEST_SUITE_P(
    TypedControls, CommandLineGolden,
    ::testing::Values(
        GoldenCase{"MissingFileForInspect", {"inspect", "a\x1b[2Jb.tarnel"}, "",
                   "File 'a" FFFD "[2Jb.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForTreeArray", {"tree", "array", "caf\xc3\xa9\x1b]0;title\x07.tarnel"}, "",
                   "File 'caf\xc3\xa9" FFFD "]0;title" FFFD ".tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForTreeLayout", {"tree", "layout", "line\nbreak\ttab.tarnel"}, "",
                   "File 'line" FFFD "break" FFFD "tab.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForConvert", {"convert", "del\x7f\xc2\x9b" "31m.parquet"}, "",
                   "File 'del" FFFD FFFD "31m.parquet' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForQuery", {"query", "-s", "SELECT 1", "sep\xe2\x80\xa8\xe2\x80\xa9.tarnel"}, "",
                   "File 'sep" FFFD FFFD ".tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForBrowse", {"browse", "\x1b[H\x1b[J"}, "",
                   "File '" FFFD "[H" FFFD "[J' does not exist.\n" RERUN, 2},
        GoldenCase{"MissingFileForSegments", {"segments", "nel\xc2\x85.tarnel"}, "",
                   "File 'nel" FFFD ".tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"UnknownTopLevelOption", {"--x\x1b[31m"}, "",
                   "The following argument was not expected: --x" FFFD "[31m\n" RERUN, 2},
        GoldenCase{"UnknownSubcommand", {"\x1b[2Jinspect"}, "",
                   "The following argument was not expected: " FFFD "[2Jinspect\n" RERUN, 2},
        GoldenCase{"UnknownOptionOfASubcommand", {"query", "f.tarnel", "--x\x1b[31m"}, "",
                   "The following argument was not expected: --x" FFFD "[31m\n" RERUN, 2},
        GoldenCase{"UnknownOptionOfAnInspectTarget", {"inspect", "f.tarnel", "footer", "--\x07"}, "",
                   "The following argument was not expected: --" FFFD "\n" RERUN, 2},
        GoldenCase{"StrayWordNotUtf8", {"convert", "p.parquet", "\xff\xfe" "end"}, "",
                   "The following argument was not expected: " FFFD FFFD "end\n" RERUN, 2},
        GoldenCase{"StrayWordsAfterTheEndOfOptions", {"segments", "--", "f.tarnel", "\x1b[1m", "b\xc0r"}, "",
                   "The following arguments were not expected: " FFFD "[1m b" FFFD "r\n" RERUN, 2},
        GoldenCase{"ClusterOfShortFlags", {"convert", "-q\x1b[2J", "p.parquet"}, "",
                   "The following argument was not expected: -q" FFFD "[2J\n" RERUN, 2},
        GoldenCase{"StrategyValue", {"convert", "-s", "compact\x1b[1m\n", "p.parquet"}, "",
                   "--strategy: compact" FFFD "[1m" FFFD " not in {btrblocks,compact}\n" RERUN, 2},
        GoldenCase{"HelpOfAnUnknownName", {"help", "\x1b]0;t\x07"}, "",
                   "The following argument was not expected: " FFFD "]0;t" FFFD "\n" RERUN, 2},
        GoldenCase{"HelpOfAnUnknownModeOfTree", {"tree", "help", "array\r"}, "",
                   "The following argument was not expected: array" FFFD "\n" RERUN, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The program's own path, which whoever started it chose, is named in the
// usage line as a typed word is shown, in help on standard output too. With
// an empty one (a program started with no arguments at all) the line gives
// the command's name.
TEST(CommandLine, UsageLinesShowTheProgramsPathAsTypedWordsAre) {
  // Unlike GoldenCase, a row holds no expected output, only how the program's name should appear.
  // The rest is taken from a run under the plain name.
  struct Case {
    // Free text, as it goes into the failure trace and not into a test's name.
    const char* name;
    // What the program is told it was started as; it may be empty.
    std::string path;
    std::vector<std::string> args;
    // The last component of `path` after replacement, so "/opt/bin/tn\x1b[2J" loses its
    // directories and its escape byte becomes U+FFFD. A path with nothing after its last slash,
    // such as "bin/", has no such component and gives tarnel-tui.
    std::string shown;
  };
  // The rows cover help on standard output and missing subcommands on standard error, at the top
  // level and below it. In "./tn\xc2\x9b" the two bytes encode one C1 control and give one U+FFFD,
  // just as the single stray byte \xff does: replacement goes by character where the bytes are
  // valid UTF-8.
  const std::vector<Case> cases = {
      {"help, an escape sequence", "/opt/bin/tn\x1b[2J", {"--help"}, "tn" FFFD "[2J"},
      {"a missing subcommand, a newline", "tn\nx", {}, "tn" FFFD "x"},
      {"a missing mode of tree, a window title", "tn\x1b]0;t\x07", {"tree"}, "tn" FFFD "]0;t" FFFD},
      {"the help subcommand, a byte not UTF-8", "tn\xff", {"help", "tree"}, "tn" FFFD},
      {"a subcommand's help, a C1 control", "./tn\xc2\x9b", {"inspect", "--help"}, "tn" FFFD},
      {"no path", "", {"--help"}, "tarnel-tui"},
      {"a path that names no file", "bin/", {}, "tarnel-tui"},
  };
  // `text` with `shown` for "tn" in its usage line.
  const auto naming = [](std::string text, const std::string& shown) {
    // The words around the name keep the search to the usage line, so a "tn" elsewhere in the text
    // is left alone.
    const std::string usage = "Usage: tn ";
    // `usage` has 10 characters and the name starts 3 before its end: with the usage line at the
    // start of the text, position 0 + 10 - 3 = 7 is the "t", and 2 characters are replaced. Text
    // without a usage line, such as the empty stream of a run, comes back unchanged, which lets
    // the caller pass both streams through here.
    if (const size_t at = text.find(usage); at != std::string::npos) text.replace(at + usage.size() - 3, 2, shown);
    return text;
  };
  for (const Case& c : cases) {
    // Names the row in any failure below, as all rows share one test.
    SCOPED_TRACE(c.name);
    // The run under the plain name is the yardstick. The golden rows already pin its text, so this
    // test compares nothing but the effect of the path.
    const TnRun expected = run_tn(c.args);
    // Two silent runs would compare equal and prove nothing. A failure here ends the whole test,
    // including the rows still to come.
    ASSERT_NE(expected.out + expected.err, "");
    const TnRun run = run_tn_as(c.path, c.args);
    // Both streams are compared because the usage line is on standard output for help and on
    // standard error for a missing subcommand.
    EXPECT_EQ(run.out, naming(expected.out, c.shown));
    EXPECT_EQ(run.err, naming(expected.err, c.shown));
    // The path may change the name shown but not the outcome: 0 for the help rows and 2 for those
    // that lack a subcommand.
    EXPECT_EQ(run.status, expected.status);
  }
}

// `--` ends the options of every subcommand: what follows fills the
// positional words (then names a subcommand that is due), however it is
// spelled, and a word missing after it is reported as missing. A cluster of
// short flags is named as typed. Files that do not exist show what was
// taken as the file.
INSTANTIATE_TEST_SUITE_P(
    EndOfOptions, CommandLineGolden,
    ::testing::Values(
        GoldenCase{"TopLevelAlone", {"--"}, "", kTopMissing, 2},
        GoldenCase{"TopLevelNamesTheSubcommand", {"--", "inspect", "-gone.tarnel"}, "",
                   "File '-gone.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"TopLevelTakesNoOption", {"--", "--help"}, "",
                   "The following argument was not expected: --help\n" RERUN, 2},
        GoldenCase{"TopLevelFlagGivenAValue", {"-V=1"}, "", "The following argument was not expected: -V=1\n" RERUN, 2},
        GoldenCase{"HelpSubcommandNamesAfterIt", {"help", "--", "convert"}, kConvertHelp, "", 0},
        GoldenCase{"TreeAlone", {"tree", "--"}, "", kTreeMissing, 2},
        GoldenCase{"TreeModeAfterIt", {"tree", "--", "layout", "-v"}, "", "File '-v' does not exist.\n" RERUN, 2},
        GoldenCase{"TreeLayoutAlone", {"tree", "layout", "--"}, "", "FILE is required\n" RERUN, 2},
        GoldenCase{"TreeLayoutFile", {"tree", "layout", "-v", "--", "--json"}, "",
                   "File '--json' does not exist.\n" RERUN, 2},
        GoldenCase{"TreeLayoutStrayWord", {"tree", "layout", "--", "gone.tarnel", "-v"}, "",
                   "The following argument was not expected: -v\n" RERUN, 2},
        GoldenCase{"TreeLayoutFlagGivenAValue", {"tree", "layout", "-v=1", "gone.tarnel"}, "",
                   "The following argument was not expected: -v=1\n" RERUN, 2},
        GoldenCase{"TreeArrayAlone", {"tree", "array", "--"}, "", "FILE is required\n" RERUN, 2},
        GoldenCase{"TreeArrayFile", {"tree", "array", "--", "-"}, "", "File '-' does not exist.\n" RERUN, 2},
        GoldenCase{"TreeArrayUnknownShortOption", {"tree", "array", "-x=1", "gone.tarnel"}, "",
                   "The following argument was not expected: -x=1\n" RERUN, 2},
        GoldenCase{"ConvertAlone", {"convert", "--"}, "", "FILE is required\n" RERUN, 2},
        GoldenCase{"ConvertFile", {"convert", "-q", "--", "-p.parquet"}, "", "File '-p.parquet' does not exist.\n" RERUN,
                   2},
        GoldenCase{"ConvertStrayWord", {"convert", "--", "p.parquet", "extra"}, "",
                   "The following argument was not expected: extra\n" RERUN, 2},
        GoldenCase{"ConvertDashesAsAValue", {"convert", "-s", "--", "p.parquet"}, "",
                   "--strategy: -- not in {btrblocks,compact}\n" RERUN, 2},
        GoldenCase{"ConvertFlagGivenAValue", {"convert", "-q=1", "p.parquet"}, "",
                   "The following argument was not expected: -q=1\n" RERUN, 2},
        GoldenCase{"ConvertFlagThenUnknownLetter", {"convert", "-qx", "p.parquet"}, "",
                   "The following argument was not expected: -qx\n" RERUN, 2},
        GoldenCase{"ConvertFlagThenDigit", {"convert", "-q1", "p.parquet"}, "",
                   "The following argument was not expected: -q1\n" RERUN, 2},
        GoldenCase{"ConvertValueAfterEquals", {"convert", "-s=compact", "p.parquet"}, "",
                   "--strategy: =compact not in {btrblocks,compact}\n" RERUN, 2},
        GoldenCase{"ConvertFlagsThenValue", {"convert", "-qscompact", "--", "-gone.parquet"}, "",
                   "File '-gone.parquet' does not exist.\n" RERUN, 2},
        GoldenCase{"BrowseAlone", {"browse", "--"}, "", "FILE is required\n" RERUN, 2},
        GoldenCase{"BrowseFile", {"browse", "--", "-b.tarnel"}, "", "File '-b.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"BrowseUnknownShortOption", {"browse", "-x=1", "gone.tarnel"}, "",
                   "The following argument was not expected: -x=1\n" RERUN, 2},
        GoldenCase{"InspectAlone", {"inspect", "--"}, "", "FILE is required\n" RERUN, 2},
        GoldenCase{"InspectFileSpeltAsAnOption", {"inspect", "--", "--json"}, "",
                   "File '--json' does not exist.\n" RERUN, 2},
        GoldenCase{"InspectFileSpeltAsATarget", {"inspect", "--", "footer"}, "", "File 'footer' does not exist.\n" RERUN,
                   2},
        GoldenCase{"InspectTargetAfterTheFile", {"inspect", "--", "gone.tarnel", "footer"}, "",
                   "File 'gone.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"InspectTargetAfterIt", {"inspect", "gone.tarnel", "--", "footer"}, "",
                   "File 'gone.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"InspectFileAfterTheTarget", {"inspect", "eof", "--", "-gone.tarnel"}, "",
                   "File '-gone.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"InspectUnknownTarget", {"inspect", "--", "gone.tarnel", "bogus"}, "",
                   "The following argument was not expected: bogus\n" RERUN, 2},
        GoldenCase{"InspectStrayWord", {"inspect", "--", "gone.tarnel", "eof", "--json"}, "",
                   "The following argument was not expected: --json\n" RERUN, 2},
        GoldenCase{"InspectFlagGivenAValue", {"inspect", "-h=1", "gone.tarnel"}, "",
                   "The following argument was not expected: -h=1\n" RERUN, 2},
        GoldenCase{"QueryAlone", {"query", "--"}, "", "FILE is required\n" RERUN, 2},
        GoldenCase{"QueryFile", {"query", "-s", "SELECT 1", "--", "-x.tarnel"}, "",
                   "File '-x.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"QueryOptionAfterIt", {"query", "--", "-x.tarnel", "-s", "SELECT 1"}, "",
                   "The following arguments were not expected: -s SELECT 1\n" RERUN, 2},
        GoldenCase{"QueryDashesAsTheStatement", {"query", "gone.tarnel", "-s", "--"}, "",
                   "File 'gone.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"QueryUnknownShortOption", {"query", "-x=1", "gone.tarnel", "-s", "SELECT 1"}, "",
                   "The following argument was not expected: -x=1\n" RERUN, 2},
        GoldenCase{"SegmentsAlone", {"segments", "--"}, "", "FILE is required\n" RERUN, 2},
        GoldenCase{"SegmentsFile", {"segments", "--", "-s.tarnel"}, "", "File '-s.tarnel' does not exist.\n" RERUN, 2},
        GoldenCase{"SegmentsDashesTwice", {"segments", "--", "--"}, "", "File '--' does not exist.\n" RERUN, 2},
        GoldenCase{"SegmentsUnknownShortOption", {"segments", "-s=1", "gone.tarnel"}, "",
                   "The following argument was not expected: -s=1\n" RERUN, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The help subcommand shows what --help shows, however the command is named.
TEST(CommandLine, TheHelpSubcommandShowsWhatHelpShows) {
  // Both spellings: the command's own `help` subcommand, and the top level's `help` given the
  // command's name. Each row needs at least two words, since the failure messages below read
  // args[0] and args[1].
  const std::vector<std::vector<std::string>> same_as_inspect_help = {{"inspect", "help"}, {"help", "inspect"}};
  const TnRun expected = run_tn({"inspect", "--help"});
  // Stops if the yardstick itself failed, as comparing the other spellings with the output of a
  // failed run would say nothing about help.
  ASSERT_EQ(expected.status, 0);
  for (const auto& args : same_as_inspect_help) {
    const TnRun run = run_tn(args);
    EXPECT_EQ(run.status, 0) << args[0] << " " << args[1];
    EXPECT_EQ(run.out, expected.out) << args[0] << " " << args[1];
    EXPECT_EQ(run.err, "");
  }
  // One level deeper: tree's own `help` takes the name of a mode and shows that mode's help, not
  // tree's.
  const TnRun array = run_tn({"tree", "help", "array"});
  EXPECT_EQ(array.status, 0);
  EXPECT_EQ(array.out, run_tn({"tree", "array", "--help"}).out);
  // rfind with position 0 can match only at the very start, so this is a prefix test; otherwise it
  // returns npos. It is needed beside the comparison above, which would also hold if both commands
  // printed the same wrong help, such as that of tree. The usage line must carry the full command
  // path, "tn tree array".
  EXPECT_EQ(array.out.rfind("Display the array encoding tree (loads and materializes arrays)\nUsage: tn tree array", 0), 0u)
      << array.out;
}

}  // namespace
}  // namespace tarnel::tui::testing
