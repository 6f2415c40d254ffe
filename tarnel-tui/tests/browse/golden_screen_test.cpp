// Key sequences fed to the browser; the 80x24 frame is compared with a
// golden file of its text and of its cells' styles (one letter per style,
// see `style_letter`). TN_UPDATE_GOLDENS=1 rewrites the files from what is
// drawn, for review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "browse/browse_file.hpp"
#include "browse/screen_text.hpp"

namespace tarnel::tui::browse {
namespace {

KeyPress ch(char32_t c) { return KeyPress::character(c); }
KeyPress ctrl(char32_t c) { return KeyPress::character(c, true); }
KeyPress key(Key k) { return KeyPress::named(k); }

std::vector<KeyPress> typed(std::string_view text) {
  std::vector<KeyPress> keys;
  for (char c : text) keys.push_back(ch(static_cast<unsigned char>(c)));
  return keys;
}

std::vector<KeyPress> concat(std::initializer_list<std::vector<KeyPress>> parts) {
  std::vector<KeyPress> keys;
  for (const auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
  return keys;
}

struct ScreenCase {
  const char* name;
  std::vector<KeyPress> keys;
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kStylesMark = "--- styles";

std::string golden_text(const CellBuffer& frame) {
  std::string text;
  for (const std::string& row : screen_rows(frame)) text += row + "\n";
  text += std::string(kStylesMark) + "\n";
  for (const std::string& row : style_rows(frame)) text += row + "\n";
  return text;
}

std::string golden_path(const char* name) { return std::string(TN_BROWSE_GOLDENS) + "/" + name + ".golden"; }

class GoldenScreen : public BrowseFile, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(GoldenScreen, MatchesGolden) {
  AppState app = open_state();
  const std::string drawn = golden_text(press_and_draw(app, GetParam().keys));
  const std::string path = golden_path(GetParam().name);
  if (const char* update = std::getenv("TN_UPDATE_GOLDENS"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << drawn;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden " << path << "; drawn:\n" << drawn;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(drawn, golden.str()) << "drawn:\n" << drawn;
}

const std::vector<KeyPress> kSortedQuery =
    concat({{key(Key::Tab), key(Key::Tab), ctrl('u')}, typed("SELECT id, name FROM data WHERE id < 45 LIMIT 20"),
            {key(Key::Enter), ch('l'), ch('s'), ch('j')}});

INSTANTIATE_TEST_SUITE_P(
    Browser, GoldenScreen,
    ::testing::Values(ScreenCase{"root", {}}, ScreenCase{"zoned_column", {key(Key::Enter)}},
                      ScreenCase{"flat_array", {key(Key::Enter), key(Key::Enter)}},
                      ScreenCase{"zone_map", {key(Key::Enter), key(Key::Down), key(Key::Enter)}},
                      ScreenCase{"child_selected", {key(Key::Down), key(Key::Down)}},
                      ScreenCase{"search", {ch('/'), ch('n'), ch('e')}}, ScreenCase{"segments", {key(Key::Tab)}},
                      ScreenCase{"segments_scrolled", {key(Key::Tab), ch('l'), ch('j')}},
                      ScreenCase{"query", {key(Key::Tab), key(Key::Tab)}},
                      ScreenCase{"query_results_sorted", kSortedQuery},
                      ScreenCase{"query_short_page",
                                 concat({{key(Key::Tab), key(Key::Tab), ctrl('u')},
                                         typed("SELECT id, name FROM data WHERE id % 1000 = 7 LIMIT 8"),
                                         {key(Key::Enter)}})},
                      ScreenCase{"query_error", concat({{key(Key::Tab), key(Key::Tab), ctrl('u')},
                                                        typed("SELECT nope FROM data"), {key(Key::Enter)}})},
                      ScreenCase{"query_no_rows",
                                 concat({{key(Key::Tab), key(Key::Tab), ctrl('u')},
                                         typed("SELECT * FROM data WHERE id < 0"), {key(Key::Enter)}})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnel::tui::browse
