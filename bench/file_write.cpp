// The write path's fixed costs, with the default write strategy of the
// built-in session, into memory, beside a plain copy of the same values:
//   - SmallFile: a file of 100 rows of an integer sequence, small unsigned
//     integers and about 60 distinct short strings, the shape of each file
//     of a `COPY … PARTITION_BY` into thousands of files;
//   - WideFile: 2,000 rows of 1,000 (or 3,000) integer columns, where each
//     column's writer tasks and compressor set-up are paid per column;
//   - Baseline: copying the same values once (memcpy), for the scale.
// Items per second count files; the processor time is the figure (the
// writers run on the runtime's workers).

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/file/strategy/write_strategy.hpp>
#include <tarnel/file/writer/array_stream.hpp>
#include <tarnel/file/writer/file_writer.hpp>

#include "reader_session.hpp"

namespace tarnel {
namespace {

// Keeps every byte in memory, as a file would hold them.
class MemoryWrite final : public TarnelWrite {
 public:
  asio::awaitable<TarnelResult<ByteBuffer>> write_all(ByteBuffer buffer) override {
    const auto bytes = buffer.as_slice();
    out.insert(out.end(), bytes.begin(), bytes.end());
    co_return buffer;
  }
  asio::awaitable<TarnelResult<void>> flush() override { co_return TarnelResult<void>{}; }
  std::vector<uint8_t> out;
};

struct Env {
  Runtime runtime;
  TarnelSession session = bench::reader_session(runtime);
  LayoutStrategyRef strategy =
      WriteStrategyBuilder(session).with_concurrency(runtime.worker_threads()).build();
};
Env& env() {
  static Env e;
  return e;
}

template <class T>
ArrayRef primitive(const std::vector<T>& values) {
  return PrimitiveArray::from_values<T>(std::span<const T>(values), Validity::non_nullable()).into_array();
}

// One partition's rows: i = p + 3000 k, v = a hash below 1000, s = 'name-' || (i % 97).
ArrayRef small_table(uint64_t partition) {
  std::vector<int64_t> ids;
  std::vector<uint64_t> draws;
  std::vector<std::string> names;
  for (uint64_t k = 0; k < 100; ++k) {
    const uint64_t i = partition + 3000 * k;
    ids.push_back(static_cast<int64_t>(i));
    draws.push_back((i * 0x9E3779B97F4A7C15ULL >> 40) % 1000);
    names.push_back("name-" + std::to_string(i % 97));
  }
  std::vector<std::optional<std::string_view>> views(names.begin(), names.end());
  ArrayRef strings = VarBinViewArray::from_values(views, DType::utf8(Nullability::NonNullable)).into_array();
  auto table = StructArray::try_new_with_fields(
      {primitive(ids), primitive(draws), std::move(strings)},
      StructFields::from_pairs({{"i", DType::primitive(PType::I64, Nullability::NonNullable)},
                                {"v", DType::primitive(PType::U64, Nullability::NonNullable)},
                                {"s", DType::utf8(Nullability::NonNullable)}}),
      100, Validity::non_nullable());
  return std::move(table).value();
}

// 2,000 rows of `columns` columns, c_j = row + j.
ArrayRef wide_table(size_t columns) {
  std::vector<ArrayRef> fields;
  std::vector<std::pair<FieldName, DType>> names;
  for (size_t j = 0; j < columns; ++j) {
    std::vector<int32_t> values(2000);
    for (size_t r = 0; r < values.size(); ++r) values[r] = static_cast<int32_t>(r + j);
    fields.push_back(primitive(values));
    names.emplace_back(FieldName("c" + std::to_string(j)), DType::primitive(PType::I32, Nullability::NonNullable));
  }
  return std::move(StructArray::try_new_with_fields(std::move(fields), StructFields::from_pairs(std::move(names)), 2000,
                                                    Validity::non_nullable()))
      .value();
}

uint64_t write_file(const ArrayRef& table) {
  MemoryWrite target;
  std::vector<TarnelResult<ArrayRef>> chunks;
  chunks.push_back(table);
  auto written = block_on(env().runtime.handle(), TarnelWriteOptions(env().session)
                                                      .with_strategy(env().strategy)
                                                      .write(target, array_stream_of(table.dtype(), std::move(chunks))));
  if (!written.ok()) std::abort();
  return target.out.size();
}

void SmallFile(benchmark::State& state) {
  std::vector<ArrayRef> tables;
  for (uint64_t p = 0; p < 64; ++p) tables.push_back(small_table(p));
  size_t next = 0;
  uint64_t bytes = 0;
  for (auto _ : state) bytes += write_file(tables[next++ % tables.size()]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["file_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(SmallFile)->MeasureProcessCPUTime()->UseRealTime();
// A fixed count of files, for counting instructions (valgrind --tool=callgrind).
BENCHMARK(SmallFile)->Name("SmallFile/64")->Iterations(64);

void WideFile(benchmark::State& state) {
  const ArrayRef table = wide_table(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(write_file(table));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(WideFile)->Arg(1000)->Arg(3000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WideFile)->Name("WideFile/1000/1")->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The values of a wide table of 3,000 columns copied once.
void Baseline(benchmark::State& state) {
  std::vector<int32_t> from(2000 * 3000, 7);
  std::vector<int32_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(int32_t));
    benchmark::DoNotOptimize(to.data());
  }
}
BENCHMARK(Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
