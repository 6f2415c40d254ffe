// Text from a file or a query never steers the terminal, and a part of the
// file that cannot be decoded shows its error where the part would be while
// the browser goes on.
#include <gtest/gtest.h>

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
  std::vector<KeyInput> keys;
  const char* shown;  // a part of the text that must reach the screen, made harmless
};

TEST_F(HostileFile, TextFromTheFileOrAQueryCannotInjectEscapeSequences) {
  const auto tab = KeyInput::named(Key::Tab);
  std::vector<KeyInput> query{tab, tab, KeyInput::character('u', true)};
  for (char c : std::string("SELECT v FROM data LIMIT 20")) query.push_back(KeyInput::character(c));
  query.push_back(KeyInput::named(Key::Enter));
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

TEST_F(HostileFile, AFlatLayoutThatCannotBeDecodedShowsItsErrorAndTheBrowserGoesOn) {
  // Break the array message of the first column's data: its last four bytes
  // give the length of its description.
  const std::string broken = dir() + "/broken.tarnel";
  std::filesystem::copy_file(path(), broken, std::filesystem::copy_options::overwrite_existing);
  {
    AppState app = open_state();
    press_and_draw(app, {KeyInput::named(Key::Enter), KeyInput::named(Key::Enter)});
    const auto* flat = app.cursor.layout()->as<FlatLayout>();
    ASSERT_NE(flat, nullptr);
    const SegmentSpec& spec = (*app.cursor.footer().segment_specs)[flat->segment_id().value()];
    std::fstream file(broken, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(spec.offset + spec.length - 4));
    file.write("\xff\xff\xff\x7f", 4);
  }
  AppState app = open_at("broken.tarnel");
  CellBuffer frame = press_and_draw(app, {KeyInput::named(Key::Enter), KeyInput::named(Key::Enter)});
  ASSERT_TRUE(app.load_error.has_value());
  EXPECT_FALSE(app.loaded_array.has_value());
  // The load itself returns the failure under the context of its step.
  const TarnelResult<void> again = app.load_flat_data();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().to_string(), *app.load_error);
  EXPECT_EQ(again.error().to_string().rfind("Failed to read flat array:\n  ", 0), 0u) << again.error().to_string();
  EXPECT_FALSE(app.flat_buffer_count.has_value());
  const std::vector<std::string> rows = screen_rows(frame);
  const std::vector<std::string> styles = style_rows(frame);
  // Below the ten rows of Layout Info, the "Array Info" block holds the
  // error, in red, one line of it per row.
  EXPECT_EQ(rows[12].rfind("│╭Array Info", 0), 0u) << rows[12];
  EXPECT_EQ(rows[13].rfind("││Failed to read flat array:", 0), 0u) << rows[13];
  EXPECT_NE(rows[14].find("SerializedArray"), std::string::npos) << rows[14];
  EXPECT_EQ(styles[13].substr(2, 6), "EEEEEE") << styles[13];
  // The browser goes on: up again, and into the other child.
  frame = press_and_draw(app, {KeyInput::named(Key::Left), KeyInput::named(Key::Down), KeyInput::named(Key::Enter)});
  EXPECT_TRUE(app.loaded_array.has_value());
  EXPECT_EQ(app.cursor.path(), (std::vector<uint64_t>{0, 1}));
}

}  // namespace
}  // namespace tarnel::tui::browse
