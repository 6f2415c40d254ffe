// Every command of `tn` on a file whose field names (top level and inside a
// struct), string values and path hold what a terminal takes as commands:
// escape sequences, BEL, DEL, C1 controls, line separators and bytes that
// are not UTF-8. Nothing of it may reach standard output or standard error
// raw; text shows each name as the browser does, JSON keeps it in escapes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/utils/escape.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Clears the screen, then retitles the window.
const std::string kEscName = "evil\x1b[2J\x1b]0;pwned\x07x";
// DEL, then the one-byte control sequence introducer as a C1 code point.
const std::string kStructName = "nest\x7f\xc2\x9b" "31m";
const std::string kBellName = "in\x07ner\tfield\nnext";
// NEL and a line separator.
const std::string kC1Name = "c1\xc2\x85\xe2\x80\xa8";
const std::string kValue = "v\x1b]0;t\x07\xc2\x9b" "2J";
const std::string kPath = "in\x1b[1mput\x07";
// Written as valid UTF-8, then made invalid in the converted file: no writer
// of ours makes such a name, another may.
const std::string kMarkedName = "bad\xc3\xa9name";
const std::string kBrokenName = "bad\xff\xfename";

// The first place a terminal could take as a command: a C0 control other
// than newline and tab, DEL, a C1 control, a line or paragraph separator, or
// a byte that is not part of valid UTF-8.
std::optional<size_t> first_unsafe(std::string_view text) {
  if (std::optional<Utf8Error> error = validate_utf8(text)) return error->valid_up_to;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) return i;
    if (b == 0xC2 && next < 0xA0) return i;
    if (text.substr(i, 3) == "\xe2\x80\xa8" || text.substr(i, 3) == "\xe2\x80\xa9") return i;
  }
  return std::nullopt;
}

void expect_terminal_safe(const std::string& text, const char* stream) {
  const std::optional<size_t> at = first_unsafe(text);
  if (!at) return;
  std::string shown;
  display_escaped(shown, std::string_view(text).substr(*at > 40 ? *at - 40 : 0, 80));
  ADD_FAILURE() << stream << " holds a raw control at byte " << *at << ": ..." << shown << "...";
}

// Every key and string of a document.
void collect_strings(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(value.get<std::string>());
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      out.push_back(key);
      collect_strings(member, out);
    }
  }
  if (value.is_array()) {
    for (const auto& element : value) collect_strings(element, out);
  }
}

enum class Form { Text, Json, Error };

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  Form form;
  std::vector<std::string> shows;  // the names (or values) the output holds
};

// Every command that reads `file`, with what it shows of it.
std::vector<CommandCase> commands_on(const std::string& file) {
  const std::vector<std::string> names = {kEscName, kStructName, kBellName, kC1Name};
  return {
      {"tree layout", {"tree", "layout", file}, Form::Text, names},
      {"tree layout verbose", {"tree", "layout", "-v", file}, Form::Text, names},
      {"tree layout json", {"tree", "layout", "--json", file}, Form::Json, names},
      {"tree array", {"tree", "array", file}, Form::Text, {kEscName, kStructName, kBellName, kC1Name, kValue + "0"}},
      {"segments", {"segments", file}, Form::Json, {kEscName, kStructName + "." + kBellName, kStructName + "." + kC1Name}},
      {"inspect", {"inspect", file}, Form::Text, {kPath, kEscName, kStructName, kBellName, kC1Name}},
      {"inspect json", {"inspect", file, "--json"}, Form::Json, {kPath, kEscName, kStructName, kBellName, kC1Name}},
      {"query", {"query", file, "-s", "SELECT * FROM data LIMIT 2"}, Form::Json, {kEscName, kStructName, kBellName, kC1Name, kValue + "0"}},
      {"query whose error lists the columns", {"query", file, "-s", "SELECT nosuch FROM data"}, Form::Error, {}},
      {"query whose error quotes a value", {"query", file, "-s", "SELECT CAST(word AS INTEGER) FROM data"}, Form::Error, {}},
  };
}

// Runs one command: nothing unsafe on either stream, and when it succeeds,
// the names it shows in the form the browser shows them (text) or as they
// are (JSON, whose escapes keep them).
void check_command(const CommandCase& c, const std::string& dir, bool must_succeed) {
  SCOPED_TRACE(c.name);
  const TnRun run = run_tn(c.args, dir);
  expect_terminal_safe(run.out, "standard output");
  expect_terminal_safe(run.err, "standard error");
  if (c.form == Form::Error) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
    return;
  }
  if (!must_succeed && run.status != 0) return;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  if (c.form == Form::Text) {
    for (const std::string& name : c.shows) {
      EXPECT_NE(run.out.find(terminal_text(name)), std::string::npos) << terminal_text(name);
    }
    return;
  }
  std::vector<std::string> strings;
  collect_strings(nlohmann::json::parse(run.out), strings);
  for (const std::string& name : c.shows) {
    EXPECT_TRUE(std::any_of(strings.begin(), strings.end(),
                            [&](const std::string& s) { return s.find(name) != std::string::npos; }))
        << terminal_text(name);
  }
}

class TerminalSafeOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = make_scratch_dir("terminal-safe");
    const auto quoted = [](const std::string& name) { return "\"" + name + "\""; };
    write_parquet(dir_ + "/" + kPath + ".parquet",
                  "SELECT i::INTEGER AS " + quoted(kEscName) + ", {'" + kBellName + "': i, '" + kC1Name +
                      "': 'w' || (i % 7)::VARCHAR} AS " + quoted(kStructName) + ", '" + kValue +
                      "' || (i % 3)::VARCHAR AS word, i % 5 AS " + quoted(kMarkedName) + " FROM range(3000) t(i)");
    TnRun convert = run_tn({"convert", kPath + ".parquet"}, dir_);
    ASSERT_EQ(convert.status, 0) << convert.err;
    expect_terminal_safe(convert.err, "convert's standard error");
    EXPECT_EQ(convert.err, "Converting input Parquet file: " + terminal_text(kPath) + ".parquet\n");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline std::string dir_;
};

TEST_F(TerminalSafeOutput, NoCommandWritesAControlFromTheFile) {
  for (const CommandCase& c : commands_on(kPath + ".tarnel")) check_command(c, dir_, true);
}

// The converted file with `from` made `to` wherever it holds it.
std::string patched_copy(const std::string& dir, const std::string& from, const std::string& to, const char* name) {
  std::ifstream in(dir + "/" + kPath + ".tarnel", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t patched = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++patched) {
    bytes.replace(at, to.size(), to);
  }
  EXPECT_GT(patched, 0u) << terminal_text(from);
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  return name;
}

// The marked name's bytes made invalid UTF-8 wherever the file holds them:
// each command refuses the file, and none prints them.
TEST_F(TerminalSafeOutput, NamesThatAreNotUtf8NeverReachTheTerminal) {
  for (CommandCase c : commands_on(patched_copy(dir_, kMarkedName, kBrokenName, "broken.tarnel"))) {
    if (c.form != Form::Error) c.shows = {terminal_text(kBrokenName)};  // JSON's form too
    check_command(c, dir_, false);
  }
}

// A layout's encoding id made a window-title sequence: a layout no registry
// knows, which the tree shows by its id and the other commands read or refuse.
TEST_F(TerminalSafeOutput, EncodingIdsFromTheFileNeverReachTheTerminal) {
  const std::string file = patched_copy(dir_, "tarnel.zoned", "tarnel.\x1b]0;\x07", "foreign.tarnel");
  for (CommandCase c : commands_on(file)) {
    c.shows.clear();
    check_command(c, dir_, false);
  }
  check_command({"tree layout", {"tree", "layout", file}, Form::Text, {"tarnel.\xef\xbf\xbd]0;\xef\xbf\xbd"}}, dir_, true);
}

}  // namespace
}  // namespace tarnel::tui::testing
