// Import of a 10M-row Arrow record batch (i64, f64, utf8, nullable i32):
// primitive columns cost the same at any length (shared, not copied); the
// strings cost one pass over their offsets. memcpy of the string column's
// bytes runs beside them as the baseline.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace {

using namespace tarnel;
using arrow::ArrowArrayData;
using arrow::DataType;
using arrow::Field;

constexpr int64_t kRows = 10'000'000;

// The children of data stand in the same order as the fields of type. The single-column benchmarks
// pick both by one index, so a column added or moved here must change in both.
struct Batch {
  DataType type;
  ArrowArrayData data;
  uint64_t string_bytes = 0;  // offsets and values of the utf8 column
};

// T has to be named by the caller, because it can't be deduced from a lambda. The lambdas passed
// in capture nothing, which lets them convert to the function pointer.
template <class T>
ByteBuffer filled(int64_t n, T (*value)(int64_t)) {
  BufferMut<T> out = BufferMut<T>::with_capacity(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out.push(value(i));
  return std::move(out).freeze().into_byte_buffer();
}

// Buffers follow the Arrow layout of the column's type: validity first, then values, or offsets
// and values for utf8. A nullopt validity means no row is null and goes with the default null
// count of 0.
ArrowArrayData column(int64_t n, std::vector<std::optional<ByteBuffer>> buffers, int64_t nulls = 0) {
  ArrowArrayData d;
  d.length = n;
  d.null_count = nulls;
  d.buffers = std::move(buffers);
  return d;
}

// Built on the first call and kept for the whole run. The benchmarks call it before their timed
// loops, so generating the data isn't measured.
const Batch& batch() {
  static const Batch b = [] {
    Batch out;
    out.type = DataType::struct_({Field("a", DataType::int64(), false), Field("b", DataType::float64(), false),
                                  Field("s", DataType::utf8(), false), Field("n", DataType::int32(), true)});
    // Strings of 8 to 23 bytes.
    BufferMut<int32_t> offsets = BufferMut<int32_t>::with_capacity(kRows + 1);
    ByteBufferMut values = ByteBufferMut::with_capacity(kRows * 16);
    // Arrow needs one offset more than there are strings: string i spans offsets[i] to offsets[i +
    // 1], and the first starts at 0.
    offsets.push(0);
    std::mt19937 rng(7);
    std::string s;
    for (int64_t i = 0; i < kRows; ++i) {
      // Row 0 without padding gives 5 bytes, and a seven-digit row with seven x gives 18.
      s = "row-" + std::to_string(i) + std::string(rng() % 8, 'x');
      values.extend_from_slice(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
      // At 18 bytes a row at most, the total stays under 180 million, which fits the 32-bit
      // offsets of utf8.
      offsets.push(static_cast<int32_t>(values.len()));
    }
    // Taken here because values is moved into its column further down.
    out.string_bytes = (kRows + 1) * 4 + values.len();
    ByteBufferMut validity = ByteBufferMut::zeroed((kRows + 7) / 8);
    int64_t nulls = 0;
    for (int64_t i = 0; i < kRows; ++i) {
      // Rows ending in 3 stay null, one million in all. Bits run from the lowest up, so the first
      // byte, rows 0 to 7, becomes 0xF7 with only bit 3 clear.
      if (i % 10 != 3) {
        validity.data()[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      } else {
        ++nulls;
      }
    }
    // The root is a struct, which has a validity buffer and no values of its own.
    out.data = column(kRows, {std::nullopt});
    out.data.children.push_back(column(kRows, {std::nullopt, filled<int64_t>(kRows, [](int64_t i) { return i * 3; })}));
    out.data.children.push_back(
        column(kRows, {std::nullopt, filled<double>(kRows, [](int64_t i) { return static_cast<double>(i) / 7; })}));
    out.data.children.push_back(
        column(kRows, {std::nullopt, std::move(offsets).freeze().into_byte_buffer(), std::move(values).freeze()}));
    // The null count passed along must equal the number of clear bits in the bitmap. Null rows
    // still hold a value in the second buffer.
    out.data.children.push_back(column(kRows, {std::move(validity).freeze(),
                                               filled<int32_t>(kRows, [](int64_t i) { return static_cast<int32_t>(i); })},
                                       nulls));
    return out;
  }();
  return b;
}

// A copy of the node tree sharing every buffer (the C export hands the tree over).
ArrowArrayData share(const ArrowArrayData& d) {
  // Each iteration gives a tree away, while the one in batch() must survive for the next, so the
  // nodes are rebuilt down through the children.
  ArrowArrayData out;
  out.length = d.length;
  out.null_count = d.null_count;
  out.offset = d.offset;
  out.buffers = d.buffers;
  for (const ArrowArrayData& c : d.children) out.children.push_back(share(c));
  return out;
}

// One column of the batch as a record batch of its own.
ArrowArrayData only(size_t i) {
  // A struct root with a single child. The type given with it must hold just the field of the same
  // index.
  ArrowArrayData d = column(kRows, {std::nullopt});
  d.children.push_back(share(batch().data.children[i]));
  return d;
}

// Times the two import steps, from the C struct to an array. Making and exporting the tree happens
// with the timer paused, once per iteration because an exported tree is used up. The imported
// objects are destroyed at the end of the loop body with the timer running, so letting go of them
// is counted.
void import_batch(benchmark::State& state, const DataType& type, const std::function<ArrowArrayData()>& make) {
  const ArrowSession session;
  for (auto _ : state) {
    state.PauseTiming();
    ArrowArray c;
    if (!arrow::export_array(type, make(), &c).ok()) state.SkipWithError("export");
    state.ResumeTiming();
    TarnelResult<arrow::ImportedArray> imported = arrow::import_array(&c, type);
    if (!imported.ok()) state.SkipWithError("import");
    TarnelResult<ArrayRef> array = session.import_record_batch(*imported, type.fields());
    if (!array.ok()) state.SkipWithError(array.error().to_string().c_str());
    benchmark::DoNotOptimize(array);
  }
}

void BM_MemcpyStringBytes(benchmark::State& state) {
  const uint64_t n = batch().string_bytes;
  // Both vectors are written when constructed, so their pages are already in place and the loop
  // measures copying alone.
  std::vector<uint8_t> src(n, 1), dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_ImportI64Column(benchmark::State& state) {
  import_batch(state, DataType::struct_({batch().type.fields()[0]}), [] { return only(0); });
}

void BM_ImportF64Column(benchmark::State& state) {
  import_batch(state, DataType::struct_({batch().type.fields()[1]}), [] { return only(1); });
}

// Offsets checked once; the bytes are shared.
void BM_ImportUtf8Column(benchmark::State& state) {
  import_batch(state, DataType::struct_({batch().type.fields()[2]}), [] { return only(2); });
  // Counts the same bytes as BM_MemcpyStringBytes, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch().string_bytes));
}

// The validity bitmap's nulls are counted once.
void BM_ImportNullableI32Column(benchmark::State& state) {
  import_batch(state, DataType::struct_({batch().type.fields()[3]}), [] { return only(3); });
}

void BM_ImportRecordBatch(benchmark::State& state) {
  import_batch(state, batch().type, [] { return share(batch().data); });
  // Items are rows, not cells: four columns still count as ten million per iteration.
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_MemcpyStringBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportI64Column)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ImportF64Column)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ImportUtf8Column)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportNullableI32Column)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportRecordBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
