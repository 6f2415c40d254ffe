// Text from a file or a query never steers the terminal, and a part of the
// file that cannot be decoded fails its load under the step that failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browse/browse_file.hpp"
#include "browse/screen_text.hpp"
#include "browse/term/diff_writer.hpp"
#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"

namespace tarnel::tui::browse {
namespace {

// A column whose name carries a terminal title sequence and a screen clear.
constexpr const char* kEvilName = "evil\x1b]0;owned\x07\x1b[2J";

class HostileFile : public BrowseFile {
 protected:
  static void SetUpTestSuite() {
    BrowseFile::SetUpTestSuite();
    testing::write_parquet(dir() + "/evil.parquet",
                           std::string("SELECT i AS \"") + kEvilName + "\", 'x' || chr(27) || '[5m' AS v FROM range(10) t(i)");
    const testing::TnRun convert = testing::run_tn({"convert", "-q", dir() + "/evil.parquet"});
    ASSERT_EQ(convert.status, 0) << convert.err;
  }

  static AppState open_at(const std::string& file) {
    auto state = AppState::open(*session_, dir() + "/" + file);
    EXPECT_TRUE(state.ok()) << state.error().to_string();
    return std::move(state).value();
  }
};

// What the terminal would receive for a frame drawn from nothing.
std::string bytes_of(const CellBuffer& frame) { return diff_frames(CellBuffer(), frame); }

struct HostileCase {
  const char* name;
  std::vector<KeyPress> keys;
  const char* shown;  // a part of the text that must reach the screen, made harmless
};

TEST_F(HostileFile, TextFromTheFileOrAQueryCannotInjectEscapeSequences) {
  const auto tab = KeyPress::named(Key::Tab);
  std::vector<KeyPress> query{tab, tab, KeyPress::character('u', true)};
  for (char c : std::string("SELECT v FROM data LIMIT 20")) query.push_back(KeyPress::character(c));
  query.push_back(KeyPress::named(Key::Enter));
  const HostileCase cases[] = {
      {"field name in the child list", {}, "evil"},
      {"field name in the schema line", {}, "Schema: {evil"},
      {"field name as a segment column", {tab}, "evil"},
      {"cell of a query", query, "x"},
  };
  for (const HostileCase& c : cases) {
    AppState app = open_at("evil.tarnel");
    const CellBuffer frame = press_and_draw(app, c.keys);
    const std::string bytes = bytes_of(frame);
    std::string screen;
    for (const std::string& row : screen_rows(frame)) screen += row + "\n";
    EXPECT_NE(screen.find(c.shown), std::string::npos) << c.name << "\n" << screen;
    for (const char* forbidden : {"\x1b]", "\x07", "\x1b[2J", "\x1b[5m"})
      EXPECT_EQ(bytes.find(forbidden), std::string::npos) << c.name << ": " << forbidden[1];
  }
}

// The browser's driver ends with this failure (the browse command's tests
// show it through the program).
TEST_F(HostileFile, AFlatLayoutThatCannotBeDecodedFailsToLoadUnderItsStep) {
  AppState app = open_at(std::filesystem::path(broken_copy("broken.tarnel")).filename().string());
  press_and_draw(app, {KeyPress::named(Key::Enter), KeyPress::named(Key::Enter)});
  ASSERT_TRUE(app.at_flat_layout());
  EXPECT_FALSE(app.flat_array.has_value());
  const TarnelResult<void> load = app.load_if_flat();
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().to_string().rfind("Failed to read flat array:\n  ", 0), 0u) << load.error().to_string();
  EXPECT_NE(load.error().to_string().find("SerializedArray"), std::string::npos) << load.error().to_string();
  EXPECT_FALSE(app.flat_buffer_count.has_value());
}

}  // namespace
}  // namespace tarnel::tui::browse
