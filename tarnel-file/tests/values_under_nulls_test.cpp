// What lies under a null row never reaches a file: two tables whose rows are
// the same, but whose arrays hold other values, views, list windows or
// struct fields under their null rows (as a reader's reused memory leaves
// them), are written to the same bytes by the program's writer, with either
// scheme list.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "file_io_support.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_binary_view.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/encodings/builtin_session.hpp"
#include "tarnel/file/strategy/write_strategy.hpp"
#include "tarnel/file/writer/array_stream.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/testing/case_names.hpp"

namespace tarnel {
namespace {

using namespace file_test;

constexpr uint64_t kRows = 20000;

bool valid_row(uint64_t row) { return row % 3 != 1; }

Validity validity_of(uint64_t rows, const std::function<bool(uint64_t)>& valid) {
  std::unique_ptr<bool[]> bits(new bool[rows]);
  for (uint64_t i = 0; i < rows; ++i) bits[i] = valid(i);
  return Validity::from_array(BoolArray::from_bools(std::span<const bool>(bits.get(), rows), Validity::non_nullable()).into_array());
}

// What a null row holds in one table or the other: nothing (zero, empty) or
// what was in memory.
enum class Under { Zero, Garbage };

template <class T>
ArrayRef numbers(uint64_t rows, Under under, const std::function<T(uint64_t)>& value,
                 const std::function<bool(uint64_t)>& valid = valid_row) {
  BufferMut<T> values = BufferMut<T>::with_capacity(rows);
  for (uint64_t i = 0; i < rows; ++i) {
    values.push(valid(i) ? value(i) : under == Under::Zero ? T{} : static_cast<T>(i * 7919 + 13));
  }
  return PrimitiveArray::from_buffer_mut(std::move(values), validity_of(rows, valid)).into_array();
}

// Laid out as an Arrow import lays them: every value's bytes back to back
// in one buffer, short ones inlined in their views as well.
ArrayRef strings(uint64_t rows, Under under, DType dtype) {
  BufferMut<uint8_t> data = BufferMut<uint8_t>::with_capacity(rows * 100);
  BufferMut<BinaryView> views = BufferMut<BinaryView>::with_capacity(rows);
  auto append = [&](const std::string& value) {
    const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    views.push(BinaryView::make_view(bytes, 0, static_cast<uint32_t>(data.len())));
    for (const uint8_t b : bytes) data.push(b);
  };
  for (uint64_t i = 0; i < rows; ++i) {
    if (valid_row(i)) {
      // Long enough that a zone of them is a block of its own, which the
      // writer does not copy.
      append(i % 9 == 0 ? "k" + std::to_string(i) : std::to_string(i) + " " + std::string(140, 'a' + i % 26));
    } else if (under == Under::Zero) {
      views.push(BinaryView::empty());
    } else {
      append(i % 2 == 0 ? "junk" + std::to_string(i) : "bytes a reader left behind in reused memory " + std::to_string(i));
    }
  }
  std::vector<ByteBuffer> buffers;
  buffers.push_back(std::move(data).freeze());
  return VarBinViewArray::new_unchecked(std::move(views).freeze(), std::move(buffers), std::move(dtype),
                                        validity_of(rows, valid_row))
      .into_array();
}

ArrayRef bools(uint64_t rows, Under under) {
  std::unique_ptr<bool[]> bits(new bool[rows]);
  for (uint64_t i = 0; i < rows; ++i) bits[i] = valid_row(i) ? i % 5 < 2 : under == Under::Garbage && i % 2 == 0;
  return BoolArray::from_bools(std::span<const bool>(bits.get(), rows), validity_of(rows, valid_row)).into_array();
}

template <class T>
ArrayRef decimals(uint64_t rows, Under under, DecimalDType decimal) {
  BufferMut<T> values = BufferMut<T>::with_capacity(rows);
  for (uint64_t i = 0; i < rows; ++i) {
    values.push(valid_row(i) ? T(static_cast<int64_t>(i) * 125) : under == Under::Zero ? T(0) : T(static_cast<int64_t>(i) * -977));
  }
  return DecimalArray::new_unchecked(std::move(values).freeze(), decimal, validity_of(rows, valid_row));
}

// Whole seconds where valid, as the table: a reused buffer's
// microseconds under a null row made the timestamps' parts differ.
ArrayRef timestamps(uint64_t rows, Under under) {
  const DType dtype = Timestamp::dtype(TimeUnit::Microseconds, nullptr, Nullability::Nullable);
  return ExtensionArray::make(
      dtype.as_extension(),
      numbers<int64_t>(rows, under, [](uint64_t i) { return int64_t{1577836800000000} + static_cast<int64_t>(i) * 1000000; }));
}

ArrayRef dates(uint64_t rows, Under under) {
  const DType dtype = tarnel_expect(Date::dtype(TimeUnit::Days, Nullability::Nullable), "a date of days");
  return ExtensionArray::make(dtype.as_extension(),
                              numbers<int32_t>(rows, under, [](uint64_t i) { return static_cast<int32_t>(10000 + i * 7919 % 20000); }));
}

// A struct null over fields that are valid there (numbers nullable or not,
// a list), against fields null (or zero) under it.
ArrayRef structs(uint64_t rows, Under under, ExecutionCtx& ctx) {
  const auto struct_valid = [](uint64_t i) { return i % 4 != 2; };
  const auto field_valid = [&](uint64_t i) { return under == Under::Garbage ? i % 7 != 3 : struct_valid(i) && i % 7 != 3; };
  const auto list_valid = [&](uint64_t i) { return under == Under::Garbage || struct_valid(i); };
  BufferMut<int64_t> id_values = BufferMut<int64_t>::with_capacity(rows);
  BufferMut<int32_t> a_values = BufferMut<int32_t>::with_capacity(rows);
  BufferMut<int32_t> offsets = BufferMut<int32_t>::with_capacity(rows + 1);
  BufferMut<int32_t> elements = BufferMut<int32_t>::with_capacity(rows * 2);
  offsets.push(0);
  for (uint64_t i = 0; i < rows; ++i) {
    id_values.push(struct_valid(i) ? int64_t(i) : under == Under::Zero ? 0 : int64_t(i * 31));
    a_values.push(field_valid(i) ? static_cast<int32_t>(i % 1000) : 0);
    const uint64_t size = struct_valid(i) ? i % 3 : under == Under::Garbage ? 2 : 0;
    for (uint64_t k = 0; k < size; ++k) elements.push(static_cast<int32_t>(struct_valid(i) ? i % 100 + k : i * 7 + k));
    offsets.push(static_cast<int32_t>(elements.len()));
  }
  ArrayRef list = tarnel_expect(
      ListArray::try_new(PrimitiveArray::from_buffer_mut(std::move(elements), Validity::non_nullable()).into_array(),
                         PrimitiveArray::from_buffer_mut(std::move(offsets), Validity::non_nullable()).into_array(),
                         validity_of(rows, list_valid), ctx),
      "a list of its parts").into_array();
  const StructFields fields = StructFields::from_pairs({{"a", DType::primitive(PType::I32, Nullability::Nullable)},
                                                        {"id", DType::primitive(PType::I64, Nullability::NonNullable)},
                                                        {"l", list.dtype()}});
  auto s = StructArray::try_new_with_fields(
      {PrimitiveArray::from_buffer_mut(std::move(a_values), validity_of(rows, field_valid)).into_array(),
       PrimitiveArray::from_buffer_mut(std::move(id_values), Validity::non_nullable()).into_array(), std::move(list)},
      fields, rows, validity_of(rows, struct_valid));
  return tarnel_expect(std::move(s), "a struct of its fields");
}

// A null list row whose window holds elements, against an empty one.
ArrayRef lists(uint64_t rows, Under under, ExecutionCtx& ctx) {
  BufferMut<int32_t> offsets = BufferMut<int32_t>::with_capacity(rows + 1);
  BufferMut<int32_t> elements = BufferMut<int32_t>::with_capacity(rows * 3);
  offsets.push(0);
  for (uint64_t i = 0; i < rows; ++i) {
    const uint64_t size = valid_row(i) ? i % 4 : under == Under::Garbage ? 3 : 0;
    for (uint64_t k = 0; k < size; ++k) elements.push(static_cast<int32_t>(valid_row(i) ? i % 100 + k : i * 7 + k));
    offsets.push(static_cast<int32_t>(elements.len()));
  }
  auto list = ListArray::try_new(PrimitiveArray::from_buffer_mut(std::move(elements), Validity::non_nullable()).into_array(),
                                 PrimitiveArray::from_buffer_mut(std::move(offsets), Validity::non_nullable()).into_array(),
                                 validity_of(rows, valid_row), ctx);
  return tarnel_expect(std::move(list), "a list of its parts").into_array();
}

// A null fixed-size list row over valid elements, against null elements.
ArrayRef fixed_size_lists(uint64_t rows, Under under) {
  const auto element_valid = [&](uint64_t e) { return under == Under::Garbage || valid_row(e / 3); };
  ArrayRef elements = numbers<int16_t>(rows * 3, Under::Zero, [](uint64_t e) { return static_cast<int16_t>(e % 300); },
                                       element_valid);
  return FixedSizeListArray::new_(std::move(elements), 3, validity_of(rows, valid_row), rows);
}

struct Case {
  const char* name;
  // A chunk of `rows` rows of the column.
  std::function<ArrayRef(uint64_t rows, Under under, ExecutionCtx& ctx)> column;
};

const Case kCases[] = {
    {"i32", [](uint64_t r, Under u, ExecutionCtx&) { return numbers<int32_t>(r, u, [](uint64_t i) { return int32_t(i % 1000); }); }},
    {"u16", [](uint64_t r, Under u, ExecutionCtx&) { return numbers<uint16_t>(r, u, [](uint64_t i) { return uint16_t(i * 37 % 65000); }); }},
    {"f64", [](uint64_t r, Under u, ExecutionCtx&) { return numbers<double>(r, u, [](uint64_t i) { return double(i) * 0.25; }); }},
    {"f32", [](uint64_t r, Under u, ExecutionCtx&) { return numbers<float>(r, u, [](uint64_t i) { return float(i % 100) * 0.5f; }); }},
    {"bool", [](uint64_t r, Under u, ExecutionCtx&) { return bools(r, u); }},
    {"decimal(18,3)", [](uint64_t r, Under u, ExecutionCtx&) { return decimals<int64_t>(r, u, DecimalDType(18, 3)); }},
    {"decimal(38,10)", [](uint64_t r, Under u, ExecutionCtx&) { return decimals<__int128>(r, u, DecimalDType(38, 10)); }},
    {"utf8", [](uint64_t r, Under u, ExecutionCtx&) { return strings(r, u, DType::utf8(Nullability::Nullable)); }},
    {"binary", [](uint64_t r, Under u, ExecutionCtx&) { return strings(r, u, DType::binary(Nullability::Nullable)); }},
    {"timestamp", [](uint64_t r, Under u, ExecutionCtx&) { return timestamps(r, u); }},
    {"date", [](uint64_t r, Under u, ExecutionCtx&) { return dates(r, u); }},
    {"struct fields", [](uint64_t r, Under u, ExecutionCtx& ctx) { return structs(r, u, ctx); }},
    {"list", [](uint64_t r, Under u, ExecutionCtx& ctx) { return lists(r, u, ctx); }},
    {"fixed-size list", [](uint64_t r, Under u, ExecutionCtx&) { return fixed_size_lists(r, u); }},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ValuesUnderNulls : public ::testing::TestWithParam<Case> {
 protected:
  // The file of a table of one column, `c`, in chunks of `chunk_rows`.
  std::vector<uint8_t> file_of(Under under, bool compact, uint64_t chunk_rows) {
    ExecutionCtx ctx(session_);
    // Each chunk made on its own, as a reader makes its batches.
    std::vector<TarnelResult<ArrayRef>> chunks;
    std::optional<DType> dtype;
    for (uint64_t start = 0; start < kRows; start += chunk_rows) {
      const uint64_t rows = std::min(kRows - start, chunk_rows);
      ArrayRef part = GetParam().column(rows, under, ctx);
      const StructFields fields = StructFields::from_pairs({{"c", part.dtype()}});
      dtype = DType::struct_(fields, Nullability::NonNullable);
      chunks.push_back(StructArray::try_new_with_fields({std::move(part)}, fields, rows, Validity::non_nullable()));
    }
    btrblocks::CompressorBuilder schemes = btrblocks::default_scheme_list();
    if (compact) schemes = btrblocks::with_compact_schemes(std::move(schemes));
    LayoutStrategyRef strategy = WriteStrategyBuilder(session_).with_compressor(std::move(schemes)).build();
    VectorWrite target;
    auto written = block_on(runtime_.handle(), TarnelWriteOptions(session_).with_strategy(strategy).write(
                                                   target, array_stream_of(*dtype, std::move(chunks))));
    EXPECT_TRUE(written.ok()) << written.error();
    return target.bytes;
  }

  Runtime runtime_{RuntimeOptions{4, 4}};
  TarnelSession session_ = [this] {
    TarnelSession session = builtin_session();
    with_runtime(session, runtime_.handle());
    return session;
  }();
};

TEST_P(ValuesUnderNulls, NeverReachTheFile) {
  // Chunks of whole zones, which the writer keeps as they are, and chunks
  // that are none, whose zones it joins from pieces.
  for (const uint64_t chunk_rows : {uint64_t{8192}, uint64_t{7000}}) {
    for (const bool compact : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (compact ? "compact" : "default") << ", chunks of " << chunk_rows);
      const std::vector<uint8_t> zeros = file_of(Under::Zero, compact, chunk_rows);
      ASSERT_FALSE(zeros.empty());
      EXPECT_TRUE(file_of(Under::Garbage, compact, chunk_rows) == zeros);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ValuesUnderNulls, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return test::test_name_of(info.param.name); });

}  // namespace
}  // namespace tarnel
