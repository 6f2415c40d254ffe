// Array messages: writing and reading a 1M-row array of each canonical
// encoding, against memcpy of the same buffers in the same run.
//
// Serialize lists the message's buffers (the data buffers are shared, only
// the flatbuffer is new); SerializeToBytes also gathers them into one
// allocation, as a segment writer does; Deserialize reads a contiguous
// message back into an array. Bytes processed are the array's buffer bytes,
// so every figure reads as GB/s next to Memcpy.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnel/array/array/buffer_walk.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

// Divisible by 4, which the fixed-size list in `make` relies on: its 1,000,000 floats split into
// 250,000 lists with none left over.
constexpr uint64_t kRows = 1'000'000;

// Rows 0, 10, 20 and so on are null, 100,000 nulls in all. The validity is itself a non-nullable
// bool array, so it adds a buffer of its own to the messages that carry it.
Validity every_tenth_null() {
  std::vector<bool> valid(kRows);
  for (uint64_t i = 0; i < kRows; ++i) valid[i] = i % 10 != 0;
  // `std::vector<bool>` packs its elements and has no `bool*` to offer, so the flags are copied
  // into a plain array that a span can cover.
  std::unique_ptr<bool[]> bits(new bool[kRows]);
  for (uint64_t i = 0; i < kRows; ++i) bits[i] = valid[i];
  return Validity::from_array(
      BoolArray::from_bools(std::span<const bool>(bits.get(), kRows), Validity::non_nullable()).into_array());
}

template <class T>
ArrayRef primitive(Validity validity) {
  std::vector<T> v(kRows);
  // The product is taken in 64 bits and stays below 2^53, so `int64_t` and `double` hold it
  // exactly. `int32_t` keeps the low 32 bits: row 1 becomes 2654435761 - 4294967296 = -1640531535.
  // `float` rounds.
  for (uint64_t i = 0; i < kRows; ++i) v[i] = static_cast<T>(i * 2654435761u);
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

// The case numbers are the benchmark argument and the index into `kNames`, so the two lists must
// stay in the same order. Whatever is not 0 to 5 builds the struct.
ArrayRef make(int64_t which) {
  switch (which) {
    case 0: {
      std::unique_ptr<bool[]> bits(new bool[kRows]);
      // 7i and i leave the same remainder by 3, so rows 0, 3, 6 and so on are true.
      for (uint64_t i = 0; i < kRows; ++i) bits[i] = (i * 7) % 3 == 0;
      return BoolArray::from_bools(std::span<const bool>(bits.get(), kRows), Validity::non_nullable()).into_array();
    }
    case 1:
      return primitive<int64_t>(every_tenth_null());
    case 2: {
      std::vector<__int128> v(kRows);
      // With three decimal places, the factor 1000 makes row i the whole number i: row 5 stores
      // 5000 and reads as 5.000.
      for (uint64_t i = 0; i < kRows; ++i) v[i] = static_cast<__int128>(i) * 1000;
      return DecimalArray::new_i128(Buffer<__int128>::copy_from(std::span<const __int128>(v)), DecimalDType(30, 3),
                                    Validity::non_nullable());
    }
    case 3: {
      // `text` gets its full size at once and is not resized later, so the string views in `rows`
      // stay valid until the array is built.
      std::vector<std::string> text(kRows);
      std::vector<std::optional<std::string_view>> rows(kRows);
      for (uint64_t i = 0; i < kRows; ++i) {
        // The prefix alone has 13 bytes, so even row 0 with its 14 bytes is too long for the 12 a
        // view can inline. The text therefore lives in data buffers.
        text[i] = "value number " + std::to_string(i * 2654435761u);
        rows[i] = text[i];
      }
      return VarBinViewArray::from_values(rows, DType::utf8(Nullability::Nullable)).into_array();
    }
    case 4: {
      std::vector<int32_t> offsets(kRows), sizes(kRows);
      for (uint64_t i = 0; i < kRows; ++i) {
        // List i is the single element i: offset i, size 1. Offsets and sizes must stay within the
        // 1,000,000 elements.
        offsets[i] = static_cast<int32_t>(i);
        sizes[i] = 1;
      }
      ExecutionCtx ctx(array_library_session());
      return ListViewArray::try_new(primitive<int32_t>(Validity::non_nullable()),
                                    PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(offsets), Validity::non_nullable()).into_array(),
                                    PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(sizes), Validity::non_nullable()).into_array(),
                                    Validity::non_nullable(), ctx)
          ->array();
    }
    case 5:
      // The list width times the outer length must give the element count: 4 × 250,000 =
      // 1,000,000. This sample is thus the one with fewer than `kRows` rows, though it has as many
      // elements.
      return *FixedSizeListArray::try_new(primitive<float>(Validity::non_nullable()), 4, Validity::non_nullable(),
                                          kRows / 4);
    default:
      // The row count is passed by hand, so both children have to be `kRows` long, as the helpers
      // make them.
      return tarnel_expect(StructArray::new_unchecked(FieldNames{"a", "b"},
                                                      {primitive<int64_t>(Validity::non_nullable()),
                                                       primitive<double>(every_tenth_null())},
                                                      kRows, Validity::non_nullable()),
                           "struct");
  }
}

// The number of names also sizes the cache in `sample`, and the registrations below run over 0 to
// 6. A new sample needs a name, a case and a wider range.
const char* const kNames[] = {"bool", "i64_nullable", "decimal128", "utf8_view", "listview_i32",
                              "fixed_size_list_f32", "struct_i64_f64"};

// Builds a sample on first request and keeps it, so the four benchmarks of one encoding measure
// the same array. They call it before their timed loop, which keeps the building out of the
// figures.
ArrayRef sample(int64_t which) {
  static std::vector<ArrayRef> cache(std::size(kNames));
  if (!cache[which]) cache[which] = make(which);
  return cache[which];
}

// The common byte count of the four benchmarks. The flatbuffer of a message is not in it, so
// throughput compares work on the same payload.
uint64_t buffer_bytes(const ArrayRef& array) {
  uint64_t n = 0;
  for (const ByteBuffer& b : array_buffer_walk(array)) n += b.len();
  return n;
}

// Joins the parts in their given order. `parts` must hold at least one buffer, because the first
// one decides the alignment of the result.
ByteBuffer gather(const std::vector<ByteBuffer>& parts) {
  uint64_t total = 0;
  for (const ByteBuffer& p : parts) total += p.len();
  // The total is summed beforehand so that one allocation takes the parts without growing.
  BufferMut<uint8_t> out = BufferMut<uint8_t>::with_capacity_aligned(total, parts.front().alignment());
  for (const ByteBuffer& p : parts) out.extend_from_slice(p.as_slice());
  return std::move(out).freeze();
}

void BM_Memcpy(benchmark::State& state) {
  const ArrayRef array = sample(state.range(0));
  const std::vector<ByteBuffer> buffers = array_buffer_walk(array);
  const uint64_t bytes = buffer_bytes(array);
  // Allocated and zeroed before timing, so the loop measures copying alone, whereas
  // BM_SerializeToBytes also pays for a new allocation each round.
  std::vector<uint8_t> target(bytes);
  for (auto _ : state) {
    uint8_t* at = target.data();
    for (const ByteBuffer& b : buffers) {
      std::memcpy(at, b.data(), b.len());
      at += b.len();
    }
    benchmark::DoNotOptimize(target.data());
    // Makes the compiler treat the copied bytes as read; otherwise it could drop the repeated
    // copies.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel(kNames[state.range(0)]);
}

void BM_Serialize(benchmark::State& state) {
  const ArrayRef array = sample(state.range(0));
  const TarnelSession session = TarnelSession::empty();
  for (auto _ : state) {
    // A new context per round, so no round starts with encoding ids left by the one before.
    const ArrayContext context;
    auto parts = array.serialize(context, session, {});
    benchmark::DoNotOptimize(parts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_bytes(array)));
  state.SetLabel(kNames[state.range(0)]);
}

void BM_SerializeToBytes(benchmark::State& state) {
  const ArrayRef array = sample(state.range(0));
  const TarnelSession session = TarnelSession::empty();
  for (auto _ : state) {
    const ArrayContext context;
    ByteBuffer message = gather(tarnel_expect(array.serialize(context, session, {}), "serialize"));
    benchmark::DoNotOptimize(message.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_bytes(array)));
  state.SetLabel(kNames[state.range(0)]);
}

void BM_Deserialize(benchmark::State& state) {
  const ArrayRef array = sample(state.range(0));
  const TarnelSession session = TarnelSession::empty();
  const ArrayContext context;
  const ByteBuffer message = gather(tarnel_expect(array.serialize(context, session, {}), "serialize"));
  // The ids are taken after `serialize` has run on this context, so those it added are included.
  // Encodings in the message are resolved through this list, which must come from the context the
  // message was written with.
  const ReadContext read_context(context.ids());
  for (auto _ : state) {
    SerializedArray parsed = tarnel_expect(SerializedArray::try_from_buffer(message), "parse");
    // The dtype and the length are handed in from the original array; the reader has to know them
    // besides the message.
    ArrayRef decoded = tarnel_expect(parsed.decode(array.dtype(), array.len(), read_context, session), "decode");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_bytes(array)));
  state.SetLabel(kNames[state.range(0)]);
}

// `DenseRange` includes both ends, so 0 to 6 covers the seven samples.
BENCHMARK(BM_Memcpy)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Serialize)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerializeToBytes)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Deserialize)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel
