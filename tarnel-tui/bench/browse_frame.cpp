// The browser's frame costs: a 200x60 frame of a layout with 1,000 children
// drawn and diffed (beside copying a frame's cells), the bytes that moving
// the selection by one row writes against a full repaint, and the first
// frame of the Segments tab of a file with 10,000 segments (beside copying
// the footer's segment list).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "browse/app_state.hpp"
#include "browse/keys.hpp"
#include "browse/term/diff_writer.hpp"
#include "browse/ui/render.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/sql/offline_database.hpp"
#include "tarnel/tui/commands.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel::tui::browse {
namespace {

constexpr uint16_t kWidth = 200;
constexpr uint16_t kHeight = 60;

// `columns` integer columns of 1,000 rows: each column has one chunk and a
// zone map, two segments.
struct WideFile {
  explicit WideFile(int columns_wanted) {
    dir = (std::filesystem::temp_directory_path() / fmt::format("tn-browse-bench-{}-{}", getpid(), columns_wanted))
              .string();
    std::filesystem::create_directories(dir);
    std::string columns;
    for (int c = 0; c < columns_wanted; ++c) columns += fmt::format("{}i + {} AS c{}", c == 0 ? "" : ", ", c, c);
    auto db = sql::open_offline_database(sql::DatabaseSettings{});
    duckdb::Connection con(*db);
    auto copied = con.Query(fmt::format("COPY (SELECT {} FROM range(1000) t(i)) TO '{}/wide.parquet'",
                                        columns, dir));
    if (copied->HasError()) throw std::runtime_error(copied->GetError());
    with_runtime(session, runtime.handle());
    const CommandResult converted = exec_convert(session, ConvertArgs{dir + "/wide.parquet", {}, true});
    if (converted.index() != 0) throw std::runtime_error("conversion failed");
  }
  ~WideFile() { std::filesystem::remove_all(dir); }

  AppState open() const { return std::move(AppState::open(session, dir + "/wide.tarnel")).value(); }

  std::string dir;
  Runtime runtime;
  TarnelSession session = make_program_session();
};

// 1,000 children at the root.
const WideFile& wide_file() {
  static const WideFile file(1000);
  return file;
}

// 10,000 segments.
const WideFile& many_segments_file() {
  static const WideFile file(5000);
  return file;
}

CellBuffer draw(AppState& app) {
  CellBuffer frame(kWidth, kHeight);
  render_app(app, frame);
  return frame;
}

void BM_LayoutFrameDrawAndDiff(benchmark::State& state) {
  AppState app = wide_file().open();
  CellBuffer previous = draw(app);
  for (auto _ : state) {
    CellBuffer frame = draw(app);
    std::string bytes = diff_frames(previous, frame);
    benchmark::DoNotOptimize(bytes);
    previous = std::move(frame);
  }
}
BENCHMARK(BM_LayoutFrameDrawAndDiff)->Unit(benchmark::kMicrosecond);

// Baseline: copying the cells of one 200x60 frame.
void BM_CopyFrameCells(benchmark::State& state) {
  AppState app = wide_file().open();
  const CellBuffer frame = draw(app);
  for (auto _ : state) {
    CellBuffer copy = frame;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyFrameCells)->Unit(benchmark::kMicrosecond);

// Bytes written for one row of selection movement, and for a full repaint.
void BM_SelectionMoveBytes(benchmark::State& state) {
  AppState app = wide_file().open();
  size_t moved = 0;
  size_t full = 0;
  for (auto _ : state) {
    app.layout_list = {0, 0};
    const CellBuffer before = draw(app);
    handle_key(app, KeyPress::named(Key::Down));
    const CellBuffer after = draw(app);
    moved = diff_frames(before, after).size();
    full = diff_frames(CellBuffer(), after).size();
    benchmark::DoNotOptimize(moved);
  }
  state.counters["move_bytes"] = static_cast<double>(moved);
  state.counters["repaint_bytes"] = static_cast<double>(full);
  state.counters["move_share_pct"] = 100.0 * static_cast<double>(moved) / static_cast<double>(full);
}
BENCHMARK(BM_SelectionMoveBytes)->Unit(benchmark::kMicrosecond);

void BM_SegmentsFirstFrame(benchmark::State& state) {
  AppState app = many_segments_file().open();
  app.current_tab = Tab::Segments;
  for (auto _ : state) {
    app.segments_view = SegmentMapState{};  // the map is built on the first draw
    CellBuffer frame = draw(app);
    benchmark::DoNotOptimize(frame);
  }
  state.counters["segments"] = static_cast<double>(app.cursor.footer().segment_specs->size());
}
BENCHMARK(BM_SegmentsFirstFrame)->Unit(benchmark::kMillisecond);

// Baseline: copying the footer's list of segment specifications.
void BM_CopySegmentSpecs(benchmark::State& state) {
  AppState app = many_segments_file().open();
  const std::vector<SegmentSpec>& specs = *app.cursor.footer().segment_specs;
  for (auto _ : state) {
    std::vector<SegmentSpec> copy = specs;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopySegmentSpecs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel::tui::browse
