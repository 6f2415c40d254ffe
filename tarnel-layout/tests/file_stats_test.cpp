/*
 * Passes streams of in-memory chunks through FileStatsAccumulator and checks the file-wide
 * statistics it reports. The helpers build nullable i32 and utf8 columns and struct chunks, and
 * gather() wraps them in a stream, drains it and only then asks for the statistics. A struct
 * stream yields one set per field and a plain column a single set. The tests cover merging across
 * chunks, bounds cut to a maximum length, and the refusal of a nullable struct.
 */
#include <gtest/gtest.h>

#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/builders/array_builder.hpp>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/layout/layouts/file_stats/file_stats.hpp"
#include "test_env.hpp"

namespace tarnel {
namespace {

using testing::TestEnv;

const DType kA = DType::primitive(PType::I32, Nullability::Nullable);
const DType kB = DType::utf8(Nullability::Nullable);

ArrayRef column(const DType& dtype, const std::vector<std::optional<Scalar>>& values) {
  auto builder = builder_with_capacity(dtype, values.size());
  for (const auto& v : values) {
    if (v) {
      EXPECT_TRUE(builder->append_scalar(*v).ok());
    } else {
      builder->append_null();
    }
  }
  return builder->finish();
}

Scalar a(int32_t v) { return Scalar::primitive<int32_t>(v, Nullability::Nullable); }
// The cast gives the scalar the column's nullable type, so that it can be appended to the column
// and compared with the statistics.
Scalar b(std::string text) { return Scalar::from_str(text).cast(kB).value(); }

ArrayRef chunk(std::vector<std::optional<Scalar>> as, std::vector<std::optional<Scalar>> bs) {
  // The length comes from `as` alone, so both lists must have the same number of entries.
  const uint64_t len = as.size();
  return *StructArray::new_unchecked(FieldNames({"a", "b"}), {column(kA, as), column(kB, bs)}, len,
                                     Validity::non_nullable());
}

std::vector<StatsSet> gather(TestEnv& env, std::vector<ArrayRef> chunks, DType dtype, uint64_t max_length = 64) {
  // make() returns the accumulator together with a stream that wraps the given one; the
  // accumulator sees a chunk only when that second stream is pulled.
  auto made = FileStatsAccumulator::make(
      [&] {
        SequenceId id = SequenceId::root();
        return chunks_stream(dtype, std::move(id), std::move(chunks));
      }(),
      {Stat::Max, Stat::Min, Stat::NullCount, Stat::IsSorted}, max_length, env.session);
  EXPECT_TRUE(made.ok());
  auto drain = [&]() -> asio::awaitable<TarnelResult<void>> {
    while (auto item = co_await made->second->next()) TN_CO_TRY(*item);
    co_return ok();
  };
  EXPECT_TRUE(env.run(drain()).ok());
  // Asked for only after the drain, since the statistics cover just the chunks that have passed
  // through.
  auto sets = made->first->stats_sets();
  EXPECT_TRUE(sets.ok());
  return *sets;
}

TEST(FileStats, PerFieldStatisticsOfAStructStream) {
  TestEnv env;
  DType dtype = DType::struct_(StructFields::from_pairs({{"a", kA}, {"b", kB}}), Nullability::NonNullable);
  // For a the maxima 7, 5 and 1 merge to 7, the minima 3, -2 and 1 to -2, and the null counts 1 +
  // 0 + 2 to 3. For b the null counts are 1 + 2 + 0.
  auto sets = gather(env,
                     {chunk({a(3), std::nullopt, a(7)}, {b("x"), b("y"), std::nullopt}),
                      chunk({a(-2), a(5)}, {std::nullopt, std::nullopt}),
                      chunk({std::nullopt, std::nullopt, a(1)}, {b("m"), b("z"), b("a")})},
                     dtype);
  ASSERT_EQ(sets.size(), 2u);
  ASSERT_NE(sets[0].get(Stat::Max), nullptr);
  EXPECT_TRUE(sets[0].get(Stat::Max)->is_exact());
  EXPECT_EQ(sets[0].get(Stat::Max)->value, a(7));
  EXPECT_EQ(sets[0].get(Stat::Min)->value, a(-2));
  EXPECT_EQ(sets[0].get(Stat::NullCount)->value, Scalar::primitive<uint64_t>(3, Nullability::Nullable));
  // IsSorted was requested too, but no file-wide value is reported for it.
  EXPECT_EQ(sets[0].get(Stat::IsSorted), nullptr);
  // A chunk of b holds only nulls: no file-wide maximum, but a minimum and the null count.
  EXPECT_EQ(sets[1].get(Stat::Max), nullptr);
  ASSERT_NE(sets[1].get(Stat::Min), nullptr);
  EXPECT_EQ(sets[1].get(Stat::Min)->value, b("a"));
  EXPECT_EQ(sets[1].get(Stat::NullCount)->value, Scalar::primitive<uint64_t>(3, Nullability::Nullable));
}

TEST(FileStats, ShortenedBoundsAreInexact) {
  TestEnv env;
  const std::string long_low(70, 'b');
  const std::string long_high(70, 'y');
  // Both 70-character strings exceed the default limit of 64, and "c" sorts between them, so the
  // file's minimum and maximum both come from shortened values.
  auto sets = gather(env, {column(kB, {b(long_low), b(long_high)}), column(kB, {b("c")})}, kB);
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_NE(sets[0].get(Stat::Max), nullptr);
  ASSERT_NE(sets[0].get(Stat::Min), nullptr);
  EXPECT_FALSE(sets[0].get(Stat::Max)->is_exact());
  EXPECT_FALSE(sets[0].get(Stat::Min)->is_exact());
}

const DType kBinary = DType::binary(Nullability::Nullable);

Scalar bytes(std::vector<uint8_t> value) {
  return *Scalar::try_new(kBinary, ScalarValue::binary(ByteBuffer::copy_from(std::span<const uint8_t>(value))));
}

// A bound longer than the limit is cut to it: a minimum to its prefix, a
// maximum to its prefix incremented (none when every kept byte is 0xFF,
// which leaves the file without a maximum); either is then only a bound.
TEST(FileStats, LongBoundsAreCutToTheLimit) {
  struct Case {
    const char* name;
    ArrayRef column;
    uint64_t max_length;
    // Empty when the file must report no maximum at all.
    std::optional<Scalar> max;
    Scalar min;
  };
  // With a limit of 2, {0x61, 0xFF, 0x62} keeps {0x61, 0xFF}; incrementing wraps 0xFF to 0x00 and
  // carries into 0x61, giving {0x62, 0x00}. With a limit of 3, "abcdef" keeps "abc" as its minimum
  // and raises the last character for the maximum "abd".
  const Case cases[] = {
      {"binary max without an upper bound", column(kBinary, {bytes({0xFF, 0xFF})}), 1, std::nullopt, bytes({0xFF})},
      {"binary max carries", column(kBinary, {bytes({0x61, 0xFF, 0x62})}), 2, bytes({0x62, 0x00}),
       bytes({0x61, 0xFF})},
      {"utf8 at a character boundary", column(kB, {b("abcdef")}), 3, b("abd"), b("abc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    auto sets = gather(env, {c.column}, c.column.dtype(), c.max_length);
    ASSERT_EQ(sets.size(), 1u);
    const auto* max = sets[0].get(Stat::Max);
    if (c.max) {
      ASSERT_NE(max, nullptr);
      EXPECT_EQ(max->value, *c.max);
      EXPECT_FALSE(max->is_exact());
    } else {
      EXPECT_EQ(max, nullptr);
    }
    const auto* min = sets[0].get(Stat::Min);
    ASSERT_NE(min, nullptr);
    EXPECT_EQ(min->value, c.min);
    EXPECT_FALSE(min->is_exact());
  }
}

TEST(FileStats, NullableTopLevelStructIsAnError) {
  TestEnv env;
  DType dtype = DType::struct_(StructFields::from_pairs({{"a", kA}}), Nullability::Nullable);
  SequenceId id = SequenceId::root();
  // The error comes from make() itself, before a chunk is read: the stream here has none. In the
  // message the inner question mark belongs to the field and the outer one to the struct.
  auto made = FileStatsAccumulator::make(chunks_stream(dtype, std::move(id), {}), {Stat::Max}, 64, env.session);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(),
            "FileStatsAccumulator temporarily does not support nullable top-level structs, got: {a=i32?}?. Use "
            "Validity::NonNullable");
}

}  // namespace
}  // namespace tarnel
