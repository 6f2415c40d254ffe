// Statistics in serialized form: what each precision writes, what reads
// back, the precision bytes (0 Inexact, 1 Exact on the wire), corrupt
// tables, the present-statistics bit set, and statistics travelling with
// an array message.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "tarnel/testing/encoding_samples.hpp"
#include "tarnel/array/scalar/serde/proto.hpp"
#include "tarnel/array/serde/array_stats.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/proto/encode.hpp"

namespace tarnel {
namespace {

namespace fba = fb::array;
using namespace serde_samples;

// Pushes statistics through their serialized form and compares what comes back as text. One path
// builds a StatsSet with set_of, writes it into a FlatBuffers table, reads it again with
// round_trip and prints it with debug; the other, read_table, builds tables by hand so that
// corrupt contents reach the reader. The last test sends statistics through a whole array message.
// The column type given to the reader matters, because it decides whether bounds and sums are
// read.
const DType kI32 = DType::primitive(PType::I32, Nullability::Nullable);

// Writes `stats` as a table and reads it back for an array of `dtype`.
struct Written {
  // Owns the bytes that table() points into, so a Written must outlive any table reference taken
  // from it.
  flatbuffers::FlatBufferBuilder builder;
  const fba::ArrayStats& table() const { return *flatbuffers::GetRoot<fba::ArrayStats>(builder.GetBufferPointer()); }
};

std::unique_ptr<Written> write(const StatsSet& stats) {
  auto w = std::make_unique<Written>();
  w->builder.Finish(write_stats_flatbuffer(w->builder, stats));
  return w;
}

StatsSet round_trip(const StatsSet& stats, const DType& dtype) {
  // The temporary from write() lives until the end of this full expression, so the table is still
  // there while it is read.
  return tarnel_expect(read_stats_flatbuffer(write(stats)->table(), dtype, TarnelSession::empty()), "read");
}

// The entries in statistic code order.
std::string debug(const StatsSet& stats) {
  std::vector<StatsSet::Entry> entries(stats.entries().begin(), stats.entries().end());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.stat < b.stat; });
  std::string out;
  for (const StatsSet::Entry& e : entries) {
    out += fmt::format("{}={}:{};", stat_debug_name(e.stat), e.value.is_exact() ? "exact" : "inexact",
                       e.value.value.to_string());
  }
  return out;
}

StatsSet set_of(std::initializer_list<std::pair<Stat, StatValue>> entries) {
  StatsSet s;
  for (const auto& [stat, value] : entries) s.set(stat, value);
  return s;
}

TEST(ArrayStatsSerde, WhatEachPrecisionKeeps) {
  struct Case {
    const char* name;
    StatsSet stats;
    std::string read_back;
  };
  const Scalar one = Scalar::primitive<int32_t>(1, Nullability::Nullable);
  const Scalar nine = Scalar::primitive<int32_t>(9, Nullability::Nullable);
  // The sum of an i32 column reads back as i64, so the scalar is built at that width.
  const Scalar sum = Scalar::primitive<int64_t>(10, Nullability::Nullable);
  // Min and max have a precision byte beside them. The other statistics read back as exact, so
  // writing an inexact one would turn an estimate into a fact; it is left out instead. False and
  // zero must survive, as they differ from a statistic that was not set.
  const Case cases[] = {
      {"empty", StatsSet(), ""},
      {"bounds at both precisions",
       set_of({{Stat::Min, StatValue::exact(one)}, {Stat::Max, StatValue::inexact(nine)}}),
       "Max=inexact:9i32;Min=exact:1i32;"},
      {"exact false and zero are kept",
       set_of({{Stat::IsSorted, StatValue::exact(Scalar::from_bool(false))},
               {Stat::NullCount, StatValue::exact(Scalar::from_u64(0))}}),
       "IsSorted=exact:false;NullCount=exact:0u64;"},
      {"inexact flags, counts and sums are dropped",
       set_of({{Stat::IsSorted, StatValue::inexact(Scalar::from_bool(true))},
               {Stat::NullCount, StatValue::inexact(Scalar::from_u64(3))},
               {Stat::Sum, StatValue::inexact(sum)}}),
       ""},
      {"every exact statistic",
       set_of({{Stat::IsConstant, StatValue::exact(Scalar::from_bool(false))},
               {Stat::IsSorted, StatValue::exact(Scalar::from_bool(true))},
               {Stat::IsStrictSorted, StatValue::exact(Scalar::from_bool(true))},
               {Stat::Max, StatValue::exact(nine)},
               {Stat::Min, StatValue::exact(one)},
               {Stat::Sum, StatValue::exact(sum)},
               {Stat::NullCount, StatValue::exact(Scalar::from_u64(1))},
               {Stat::UncompressedSizeInBytes, StatValue::exact(Scalar::from_u64(16))}}),
       "IsConstant=exact:false;IsSorted=exact:true;IsStrictSorted=exact:true;Max=exact:9i32;Min=exact:1i32;"
       "Sum=exact:10i64;NullCount=exact:1u64;UncompressedSizeInBytes=exact:16u64;"},
      {"absent entries are no statistic", set_of({{Stat::Max, StatValue::absent()}}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug(round_trip(c.stats, kI32)), c.read_back) << c.name;
  }
}

TEST(ArrayStatsSerde, PrecisionBytesOnTheWire) {
  const Scalar one = Scalar::primitive<int32_t>(1, Nullability::Nullable);
  auto exact = write(set_of({{Stat::Max, StatValue::exact(one)}}));
  EXPECT_EQ(static_cast<uint8_t>(exact->table().max_precision()), 1u);
  // Inexact is the default 0 and is not written at all.
  auto inexact = write(set_of({{Stat::Max, StatValue::inexact(one)}}));
  // The generated getter would answer 0 for a missing field too, so the base Table is asked
  // whether the field is in the vtable. The generated class inherits that base privately, hence
  // the cast.
  const auto* fields = reinterpret_cast<const flatbuffers::Table*>(&inexact->table());
  EXPECT_TRUE(fields->CheckField(fba::ArrayStats::VT_MAX));
  EXPECT_FALSE(fields->CheckField(fba::ArrayStats::VT_MAX_PRECISION));
}

std::vector<uint8_t> value_bytes(const std::optional<ScalarValue>& value) {
  return proto::encode_to_vec(scalar_value_option_to_proto(value));
}

TarnelResult<StatsSet> read_table(const std::function<flatbuffers::Offset<fba::ArrayStats>(flatbuffers::FlatBufferBuilder&)>& make,
                                  const DType& dtype) {
  flatbuffers::FlatBufferBuilder b;
  b.Finish(make(b));
  return read_stats_flatbuffer(*flatbuffers::GetRoot<fba::ArrayStats>(b.GetBufferPointer()), dtype,
                               TarnelSession::empty());
}

TEST(ArrayStatsSerde, CorruptOrUnusableTables) {
  const std::vector<uint8_t> seven = value_bytes(ScalarValue::primitive(PValue(int32_t{7})));
  const std::vector<uint8_t> null = value_bytes(std::nullopt);

  // FlatBuffers stores the enum as a raw byte, so the cast puts a 2 into the table, where only 0
  // and 1 have a meaning.
  auto bad_min = read_table([&](auto& b) { return fba::CreateArrayStatsDirect(b, &seven, static_cast<fba::StatPrecision>(2)); }, kI32);
  ASSERT_FALSE(bad_min.ok());
  EXPECT_EQ(bad_min.error().to_string(), "Other error: Corrupted min_precision field: 2");
  auto bad_max = read_table(
      [&](auto& b) { return fba::CreateArrayStatsDirect(b, nullptr, fba::StatPrecision::Inexact, &seven, static_cast<fba::StatPrecision>(7)); },
      kI32);
  ASSERT_FALSE(bad_max.ok());
  EXPECT_EQ(bad_max.error().to_string(), "Other error: Corrupted max_precision field: 7");
  // The precision byte only matters beside a value.
  auto null_min = read_table([&](auto& b) { return fba::CreateArrayStatsDirect(b, &null, static_cast<fba::StatPrecision>(2)); }, kI32);
  ASSERT_TRUE(null_min.ok());
  EXPECT_TRUE(null_min->empty());

  // Bytes that are no value message, or a value of another type.
  const std::vector<uint8_t> garbage{0xff, 0xff, 0xff};
  // Each 0xff sets the continuation bit of a protobuf varint, so the field tag does not end within
  // the three bytes.
  EXPECT_FALSE(read_table([&](auto& b) { return fba::CreateArrayStatsDirect(b, &garbage); }, kI32).ok());
  const std::vector<uint8_t> text = value_bytes(ScalarValue::utf8(*BufferString::try_from_slice(std::string_view("x"))));
  EXPECT_FALSE(read_table([&](auto& b) { return fba::CreateArrayStatsDirect(b, &text); }, kI32).ok());

  // A type without bounds ignores them; flags and counts are read whatever the type.
  auto for_null = read_table(
      [&](auto& b) {
        // The garbage stands for min, max and sum in turn. As a minimum it failed above for an i32
        // column; under the null type it causes no error. The two empty arguments leave their
        // fields unset, and 4 is the null count.
        return fba::CreateArrayStatsDirect(b, &garbage, fba::StatPrecision::Exact, &garbage, fba::StatPrecision::Exact,
                                           &garbage, true, {}, {}, 4);
      },
      DType::null());
  ASSERT_TRUE(for_null.ok()) << for_null.error().to_string();
  EXPECT_EQ(debug(*for_null), "IsSorted=exact:true;NullCount=exact:4u64;");

  // Only a sum: an exact sum and nothing else.
  const std::vector<uint8_t> forty = value_bytes(ScalarValue::primitive(PValue(int64_t{40})));
  auto only_sum = read_table([&](auto& b) { return fba::CreateArrayStatsDirect(b, nullptr, fba::StatPrecision::Inexact, nullptr, fba::StatPrecision::Inexact, &forty); }, kI32);
  ASSERT_TRUE(only_sum.ok()) << only_sum.error().to_string();
  EXPECT_EQ(debug(*only_sum), "Sum=exact:40i64;");
}

TEST(ArrayStatsSerde, PresentStatisticsBitSet) {
  const Stat some[] = {Stat::IsConstant, Stat::Max, Stat::NaNCount, Stat::Max};
  // One bit per statistic code, lowest bit first: IsConstant is bit 0 and Max bit 3, so 0x01 +
  // 0x08 = 0x09, and NaNCount is bit 8, the lowest of the second byte. The repeated Max sets its
  // bit once.
  EXPECT_EQ(stats_to_bitset(some), (std::array<uint8_t, 2>{0x09, 0x01}));
  EXPECT_EQ(stats_from_bitset(std::array<uint8_t, 2>{0x09, 0x01}),
            (std::vector<Stat>{Stat::IsConstant, Stat::Max, Stat::NaNCount}));
  // Bit 9 belongs to no statistic and is skipped instead of reported.
  EXPECT_TRUE(stats_from_bitset(std::array<uint8_t, 2>{0x00, 0x02}).empty());
  // This holds only while kAllStats lists the statistics in code order, since the bit set does not
  // keep the order it was given.
  EXPECT_EQ(stats_from_bitset(stats_to_bitset(kAllStats)), std::vector<Stat>(std::begin(kAllStats), std::end(kAllStats)));
}

TEST(ArrayStatsSerde, StatisticsTravelWithTheMessage) {
  const TarnelSession session = session_with_every_encoding();
  const ArrayRef child = values<int32_t>({3, 1, 2}, bits({true, true, false}));
  // The rows are 3, null, 1, 3, which agrees with the exact IsSorted=false set on the parent
  // below.
  const ArrayRef parent = *DictArray::try_new(values<uint8_t>({0, 2, 1, 0}), child);
  // The inexact minimum 0 is a bound and not the smallest value, which is 1. The exact maximum 3
  // and the one null match the child's rows.
  const StatsSet child_stats = set_of({{Stat::Min, StatValue::inexact(Scalar::primitive<int32_t>(0, Nullability::Nullable))},
                                       {Stat::Max, StatValue::exact(Scalar::primitive<int32_t>(3, Nullability::Nullable))},
                                       {Stat::NullCount, StatValue::exact(Scalar::from_u64(1))}});
  // The dictionary already holds the child, so this reaches the message only because both handles
  // share one array's statistics.
  child.statistics().replace(child_stats);
  parent.statistics().set(Stat::IsSorted, StatValue::exact(Scalar::from_bool(false)));

  const ArrayContext context;
  const std::vector<ByteBuffer> parts = tarnel_expect(parent.serialize(context, session, {}), "serialize");
  std::vector<uint8_t> bytes;
  for (const ByteBuffer& p : parts) bytes.insert(bytes.end(), p.begin(), p.end());
  const SerializedArray message =
      tarnel_expect(SerializedArray::try_from_buffer(ByteBuffer::copy_from(std::span<const uint8_t>(bytes))), "message");
  const ArrayRef decoded =
      tarnel_expect(message.decode(parent.dtype(), parent.len(), ReadContext(context.ids()), session), "decode");
  EXPECT_EQ(debug(decoded.statistics().to_owned()), "IsSorted=exact:false;");
  // Child 0 is the codes and child 1 the values. Each node keeps its own statistics, and the
  // inexact minimum is still inexact.
  EXPECT_EQ(debug(decoded.nth_child(1)->statistics().to_owned()), debug(child_stats));
}

}  // namespace
}  // namespace tarnel
