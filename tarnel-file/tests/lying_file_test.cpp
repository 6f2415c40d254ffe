// Files whose contents lie: statistics that claim the values fit a narrower
// type, or that a frame of reference's distances or date-time parts' days
// are smaller than they are; list views whose signed offsets are negative.
// Read back and used, such a file gives an error or the values it holds,
// never wrong values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "file_io_support.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/scalar/ext_scalar.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/datetime-parts/datetime_parts.hpp"
#include "tarnel/datetime-parts/datetime_parts_plugin.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fastlanes_plugin.hpp"
#include "tarnel/fastlanes/for.hpp"
#include "tarnel/file/open/open_options.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/layout/layouts/flat/flat_strategy.hpp"
#include "tarnel/scan/scan_builder.hpp"
#include "tarnel/testing/family_session.hpp"

namespace tarnel {
namespace {

using namespace file_test;

asio::awaitable<TarnelResult<std::vector<ArrayRef>>> collect(ScanItemStream stream) {
  std::vector<ArrayRef> pieces;
  for (;;) {
    TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> piece, co_await stream.next());
    if (!piece) co_return pieces;
    pieces.push_back(std::move(*piece));
  }
}

class LyingFile : public ::testing::Test {
 protected:
  LyingFile() { with_runtime(session, runtime.handle()); }

  // `array` written as it is (statistics included) as the one chunk of a
  // flat layout, opened again and scanned through `projection`: the rows as
  // text, or the first error.
  TarnelResult<std::vector<std::string>> read(const ArrayRef& array, Expression projection) {
    VectorWrite target;
    std::vector<TarnelResult<ArrayRef>> chunks;
    chunks.emplace_back(array);
    auto options = TarnelWriteOptions(session).with_strategy(std::make_shared<FlatLayoutStrategy>());
    TN_TRY(block_on(runtime.handle(), std::move(options).write(target, array_stream_of(array.dtype(), std::move(chunks)))));
    TN_ASSIGN_OR_RETURN(TarnelFile file, block_on(runtime.handle(), TarnelOpenOptions(session).open(
                                                                         std::make_shared<CountingReadAt>(target.bytes))));
    TN_ASSIGN_OR_RETURN(ScanBuilder scan, file.scan());
    scan.with_projection(std::move(projection));
    TN_ASSIGN_OR_RETURN(ScanItemStream stream, std::move(scan).into_stream());
    TN_ASSIGN_OR_RETURN(std::vector<ArrayRef> pieces, block_on(runtime.handle(), collect(std::move(stream))));
    ExecutionCtx ctx(session);
    std::vector<std::string> rows;
    for (const ArrayRef& piece : pieces) {
      TN_ASSIGN_OR_RETURN(ArrayRef values, execute_until_canonical(piece, ctx));
      for (uint64_t i = 0; i < values.len(); ++i) {
        TN_ASSIGN_OR_RETURN(Scalar row, values.scalar_at(i, ctx));
        rows.push_back(row.to_string());
      }
    }
    return rows;
  }

  Runtime runtime{RuntimeOptions{2, 2}};
  // With the encodings whose kernels answer on their children.
  TarnelSession session = test::family_session([](SessionAssembly& assembly) {
    fastlanes::add_fastlanes_session_parts(assembly);
    datetime_parts::add_datetime_parts_session_parts(assembly);
  });
};

template <class T>
ArrayRef column(std::vector<T> values) {
  return PrimitiveArray::from_values<T>(std::span<const T>(values), Validity::non_nullable()).into_array();
}

void claim(const ArrayRef& array, Stat stat, Scalar value) {
  array.statistics().set(stat, StatValue{std::move(value), Precision::Exact});
}

std::string outcome(const TarnelResult<std::vector<std::string>>& rows) {
  if (!rows.ok()) return rows.error().to_string();
  std::string text;
  for (const std::string& row : *rows) text += (text.empty() ? "" : ", ") + row;
  return text;
}

// Exact statistics from a file never let a cast skip its range check: a
// value they leave out fails the cast as it would without them.
TEST_F(LyingFile, StatisticsDoNotLetACastSkipItsCheck) {
  const ArrayRef narrowed = column<int16_t>({1, 300, -5});
  claim(narrowed, Stat::Min, Scalar::from_i16(1));
  claim(narrowed, Stat::Max, Scalar::from_i16(100));
  const ArrayRef floats = column<double>({1.5, std::nan(""), 1e20});
  claim(floats, Stat::Min, Scalar::from_f64(1.5));
  claim(floats, Stat::Max, Scalar::from_f64(1.5));
  claim(floats, Stat::NaNCount, Scalar::from_u64(0));
  const ArrayRef signs = column<int32_t>({7, -1});
  claim(signs, Stat::Min, Scalar::from_i32(0));
  claim(signs, Stat::Max, Scalar::from_i32(7));
  const struct {
    const char* name;
    ArrayRef array;
    PType target;
    std::string expected;
  } cases[] = {
      {"narrowing", narrowed, PType::I8, "Compute error: Cannot cast i16 to i8 \u2014 value exceeds target range"},
      {"float to integer", floats, PType::I32, "Compute error: Cannot cast f64 to i32 \u2014 value exceeds target range"},
      {"same width", signs, PType::U32, "Compute error: Cannot cast i32 to u32 \u2014 values exceed target range"},
  };
  for (const auto& c : cases) {
    const DType target = DType::primitive(c.target, Nullability::NonNullable);
    EXPECT_EQ(outcome(read(c.array, cast(root(), target))), c.expected) << c.name;
  }
  // Statistics that tell the truth change nothing.
  const ArrayRef honest = column<int16_t>({1, 100, 50});
  claim(honest, Stat::Min, Scalar::from_i16(1));
  claim(honest, Stat::Max, Scalar::from_i16(100));
  EXPECT_EQ(outcome(read(honest, cast(root(), DType::primitive(PType::I8, Nullability::NonNullable)))),
            "1i8, 100i8, 50i8");
}

// A frame of reference answers a cast and an ordering on its distances only
// where no value wraps past its type: the distances' statistics from a file
// never say so, or a maximum that leaves one out reads 200 + 100 cast to u8
// as 44, and 250 + 10 of u8 (the 4 it holds) as not below 100.
TEST_F(LyingFile, StatisticsOfDistancesDoNotLetAFrameOfReferenceWrap) {
  const ArrayRef distances = column<uint16_t>({0, 100});
  claim(distances, Stat::Min, Scalar::primitive(uint16_t{0}, Nullability::NonNullable));
  claim(distances, Stat::Max, Scalar::primitive(uint16_t{50}, Nullability::NonNullable));
  const ArrayRef wide = *fastlanes::FoRArray::try_new(
      distances, Scalar::primitive(uint16_t{200}, Nullability::NonNullable));
  EXPECT_EQ(outcome(read(wide, cast(root(), DType::primitive(PType::U8, Nullability::NonNullable)))),
            "Compute error: Cannot cast u16 to u8 \u2014 value exceeds target range");

  const ArrayRef packed = *fastlanes::bitpack_encode_unchecked(
      *PrimitiveArray::from_array(column<uint8_t>({3, 10})), 4);
  claim(packed, Stat::Min, Scalar::primitive(uint8_t{3}, Nullability::NonNullable));
  claim(packed, Stat::Max, Scalar::primitive(uint8_t{3}, Nullability::NonNullable));
  const ArrayRef wrapped = *fastlanes::FoRArray::try_new(
      packed, Scalar::primitive(uint8_t{250}, Nullability::NonNullable));
  EXPECT_EQ(outcome(read(wrapped, root())), "253u8, 4u8");
  EXPECT_EQ(outcome(read(wrapped, lt_expr(root(), lit(Scalar::primitive(uint8_t{100}, Nullability::NonNullable))))),
            "false, true");
}

// Days of date-time parts compare as their rows only where no row wraps
// past i64: statistics from a file that leave out a day of 2^54 (which
// wraps, in milliseconds, to the epoch) do not say so.
TEST_F(LyingFile, StatisticsOfDaysDoNotLetDateTimePartsCompareByDay) {
  const DType millis = Timestamp::dtype(TimeUnit::Milliseconds, nullptr, Nullability::NonNullable);
  const ArrayRef days = column<int64_t>({1, int64_t{1} << 54});
  claim(days, Stat::Min, Scalar::from_i64(1));
  claim(days, Stat::Max, Scalar::from_i64(10));
  const ArrayRef zeros = ConstantArray::make(Scalar::from_i64(0), 2);
  const ArrayRef parts = *datetime_parts::DateTimePartsArray::try_new(millis, days, zeros, zeros);
  const Scalar day_five = Scalar::extension(
      millis.as_extension(), Scalar::primitive(PValue(int64_t{5} * 86'400'000), PType::I64, Nullability::NonNullable));
  EXPECT_EQ(outcome(read(parts, gte_expr(root(), lit(day_five)))), "false, false");
  // Nor where the comparison's kernel takes the parts' extremes (seconds
  // stored as values): the rows are the epoch and 6 days past it.
  const ArrayRef later = column<int64_t>({int64_t{1} << 54, (int64_t{1} << 54) + 6});
  claim(later, Stat::Min, Scalar::from_i64(1));
  claim(later, Stat::Max, Scalar::from_i64(10));
  const ArrayRef timed = *datetime_parts::DateTimePartsArray::try_new(millis, later, column<int64_t>({0, 0}), zeros);
  EXPECT_EQ(outcome(read(timed, gte_expr(root(), lit(day_five)))), "false, true");
}

// An i8 offset of -1 with size 2 over 300 elements reads, through the
// unsigned view, as elements 255 and 256: the file is refused when read.
TEST_F(LyingFile, NegativeListViewOffsetsAreRefused) {
  std::vector<int32_t> elements(300);
  for (size_t i = 0; i < elements.size(); ++i) elements[i] = static_cast<int32_t>(i);
  const ArrayRef lists = ListViewArray::new_unchecked(column<int32_t>(elements), column<int8_t>({-1}),
                                                      column<uint8_t>({2}), Validity::non_nullable())
                             .into_array();
  EXPECT_EQ(outcome(read(lists, root())), "Other error: offset[0] (-1) must not be negative");
}

}  // namespace
}  // namespace tarnel
