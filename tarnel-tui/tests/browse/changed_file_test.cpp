// A file cut short by another process while the browser holds arrays read
// from it: the arrays keep the bytes they were read with, and what is read
// afterwards fails with an error the browser shows. The process never dies
// of a signal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "browse/browse_file.hpp"
#include "browse/screen_text.hpp"
#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/testing/kernel_checks.hpp"

namespace tarnel::tui::browse {
namespace {

class ChangedFile : public BrowseFile {
 protected:
  // One column of strings that hardly compress, so that a chunk's segment
  // is far larger than a page.
  static void SetUpTestSuite() {
    BrowseFile::SetUpTestSuite();
    testing::write_parquet(dir() + "/wide.parquet",
                           "SELECT md5(i::VARCHAR) || md5((i + 1)::VARCHAR) AS s FROM range(100000) t(i)");
    const testing::TnRun convert = testing::run_tn({"convert", "-q", dir() + "/wide.parquet"});
    ASSERT_EQ(convert.status, 0) << convert.err;
  }

  static AppState open_at(const std::string& file) {
    auto state = AppState::open(*session_, file);
    EXPECT_TRUE(state.ok()) << state.error().to_string();
    return std::move(state).value();
  }

  // Down the first children to the first flat layout, which the browser loads.
  static void enter_first_flat(AppState& app) {
    for (int i = 0; i < 8 && !app.at_flat_layout(); ++i) press_and_draw(app, {KeyPress::named(Key::Enter)});
    ASSERT_TRUE(app.at_flat_layout());
    const TarnelResult<void> loaded = app.load_if_flat();
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    ASSERT_TRUE(app.flat_array.has_value());
  }

  static const SegmentSpec& flat_segment(const AppState& app) {
    const auto* flat = app.cursor.layout()->as<FlatLayout>();
    return (*app.cursor.footer().segment_specs)[flat->segment_id().value()];
  }
};

TEST_F(ChangedFile, ArraysHeldWhenTheFileIsCutShortKeepTheirBytesAndLaterReadsFail) {
  const std::string file = dir() + "/wide.tarnel";
  const std::string pristine = dir() + "/pristine.tarnel";
  std::filesystem::copy_file(file, pristine, std::filesystem::copy_options::overwrite_existing);

  AppState app = open_at(file);
  enter_first_flat(app);
  const SegmentSpec held = flat_segment(app);
  ASSERT_GE(held.length, 512u << 10) << "the held segment must span many pages";

  // Cut the file in the middle of the held segment.
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(held.offset + held.length / 2)), 0);

  // The browser draws and the held array is read in full.
  press_and_draw(app, {});
  AppState reference = open_at(pristine);
  enter_first_flat(reference);
  ExecutionCtx ctx(*session_);
  auto got = execute_until_canonical(*app.flat_array, ctx);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  auto want = execute_until_canonical(*reference.flat_array, ctx);
  ASSERT_TRUE(want.ok()) << want.error().to_string();
  EXPECT_EQ(conformance::row_difference(*got, *want, ctx), std::nullopt);

  // The next chunk lies past the new end: its load fails with the read's error.
  press_and_draw(app, {KeyPress::named(Key::Left), KeyPress::named(Key::Down), KeyPress::named(Key::Enter)});
  ASSERT_TRUE(app.at_flat_layout());
  EXPECT_GT(flat_segment(app).offset, held.offset);
  const TarnelResult<void> next = app.load_if_flat();
  ASSERT_FALSE(next.ok());
  EXPECT_NE(next.error().to_string().find("failed to fill whole buffer"), std::string::npos) << next.error().to_string();
}

}  // namespace
}  // namespace tarnel::tui::browse
