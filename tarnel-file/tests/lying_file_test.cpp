// Files whose contents lie: statistics that claim the values fit a narrower
// type, list views whose signed offsets are negative. Read back and used,
// such a file gives an error or the values it holds, never wrong values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "file_io_support.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/file/open/open_options.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/layout/layouts/flat/flat_strategy.hpp"
#include "tarnel/scan/scan_builder.hpp"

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
  TarnelSession session = TarnelSession::empty();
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
