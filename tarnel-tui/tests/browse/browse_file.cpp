#include "browse/browse_file.hpp"

#include <filesystem>
#include <fstream>

#include "browse/keys.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel::tui::browse {

std::string BrowseFile::dir_;
Runtime* BrowseFile::runtime_ = nullptr;
TarnelSession* BrowseFile::session_ = nullptr;

void BrowseFile::SetUpTestSuite() {
  dir_ = testing::make_scratch_dir("browse");
  testing::write_parquet(dir_ + "/data.parquet",
                         "SELECT i AS id, 'name_' || i AS name, {'a': i * 2, 'b': i % 7} AS s FROM range(100000) t(i)",
                         "ROW_GROUP_SIZE 65536");
  const testing::TnRun convert = testing::run_tn({"convert", "-q", dir_ + "/data.parquet"});
  ASSERT_EQ(convert.status, 0) << convert.err;
  runtime_ = new Runtime();
  session_ = new TarnelSession(make_program_session());
  with_runtime(*session_, runtime_->handle());
}

void BrowseFile::TearDownTestSuite() {
  // DuckDB's threads may still finish the last task of an interrupted
  // statement after the suite is over: a scan they start then fails.
  delete session_;
  delete runtime_;
  session_ = nullptr;
  runtime_ = nullptr;
  std::filesystem::remove_all(dir_);
}

void BrowseFile::SetUp() { ASSERT_NE(session_, nullptr); }

std::string BrowseFile::broken_copy(const std::string& name) const {
  // Break the array message of the first column's data: its last four bytes
  // give the length of its description.
  const std::string broken = dir() + "/" + name;
  std::filesystem::copy_file(path(), broken, std::filesystem::copy_options::overwrite_existing);
  AppState app = open_state();
  for (int i = 0; i < 2; ++i) (void)handle_key(app, KeyPress::named(Key::Enter));
  const auto* flat = app.cursor.layout()->as<FlatLayout>();
  EXPECT_NE(flat, nullptr);
  if (flat == nullptr) return broken;
  const SegmentSpec& spec = (*app.cursor.footer().segment_specs)[flat->segment_id().value()];
  std::fstream file(broken, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(spec.offset + spec.length - 4));
  file.write("\xff\xff\xff\x7f", 4);
  return broken;
}

AppState BrowseFile::open_state() const {
  auto state = AppState::open(*session_, path());
  EXPECT_TRUE(state.ok()) << state.error().to_string();
  return std::move(state).value();
}

}  // namespace tarnel::tui::browse
