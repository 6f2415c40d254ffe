// The statistics table of a serialized array node.
#include "tarnel/array/serde/array_stats.hpp"

#include <fmt/format.h>

#include "tarnel/array/scalar/serde/proto.hpp"
#include "tarnel/proto/encode.hpp"

namespace tarnel {

namespace fba = fb::array;

namespace {

using Bytes = flatbuffers::Offset<flatbuffers::Vector<uint8_t>>;

// Encodes the optional value, so a null scalar can be written as well; reading it back yields no
// statistic.
Bytes write_value(flatbuffers::FlatBufferBuilder& builder, const Scalar& value) {
  const std::vector<uint8_t> bytes = proto::encode_to_vec(scalar_value_option_to_proto(value.value()));
  return builder.CreateVector(bytes);
}

// The value must be a non-null boolean. Anything else stops here, so a wrongly typed statistic is
// not written out as false.
bool bool_value(const StatValue& stat) {
  const std::optional<ScalarValue>& value = stat.value.value();
  const bool* b = value ? value->get_if<bool>() : nullptr;
  if (b == nullptr) [[unlikely]]
    tarnel_stop("failed to construct a scalar statistic");
  return *b;
}

// Like bool_value, but for counts: a null, a value that is not a PValue and one for which as_u64
// has no answer all stop.
uint64_t count_value(const StatValue& stat) {
  const std::optional<ScalarValue>& value = stat.value.value();
  const PValue* p = value ? value->get_if<PValue>() : nullptr;
  std::optional<uint64_t> count = p ? p->as_u64() : std::nullopt;
  if (!count) [[unlikely]]
    tarnel_stop("failed to construct a scalar statistic");
  return *count;
}

// Statistics other than Min and Max are only worth keeping when exact.
const StatValue* exact(const StatsSet& stats, Stat stat) {
  const StatValue* v = stats.get(stat);
  return v != nullptr && v->is_exact() ? v : nullptr;
}

// The value of `bytes` as a statistic of type `dtype`; none for a stored null.
TarnelResult<std::optional<Scalar>> read_value(const flatbuffers::Vector<uint8_t>& bytes, const DType& dtype,
                                               const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(std::optional<ScalarValue> value,
                      scalar_value_from_proto_bytes({bytes.data(), bytes.size()}, dtype, session));
  if (!value) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(Scalar scalar, Scalar::try_new(dtype, std::move(value)));
  return std::optional<Scalar>(std::move(scalar));
}

// Switches on the raw byte because a flatbuffer enum field can hold numbers outside the enum. A
// stored 2 gives an error that names the field.
TarnelResult<Precision> read_precision(fba::StatPrecision wire, std::string_view field) {
  switch (static_cast<uint8_t>(wire)) {
    case 0:
      return Precision::Inexact;
    case 1:
      return Precision::Exact;
    default:
      return TarnelError::other(fmt::format("Corrupted {} field: {}", field, static_cast<uint8_t>(wire)));
  }
}

}  // namespace

// Min and Max are written whether exact or not, each with its precision beside it. The other
// statistics have no precision field, so they pass through exact() first and are left out when
// inexact; the reader relies on this when it marks them exact.
flatbuffers::Offset<fba::ArrayStats> write_stats_flatbuffer(flatbuffers::FlatBufferBuilder& builder,
                                                            const StatsSet& stats) {
  const StatValue* min = stats.get(Stat::Min);
  const StatValue* max = stats.get(Stat::Max);
  const StatValue* sum = exact(stats, Stat::Sum);
  // The byte vectors have to be finished before ArrayStatsBuilder opens the table, because a
  // flatbuffer builder cannot create a vector while a table is under construction.
  const Bytes min_bytes = min ? write_value(builder, min->value) : Bytes();
  const Bytes max_bytes = max ? write_value(builder, max->value) : Bytes();
  const Bytes sum_bytes = sum ? write_value(builder, sum->value) : Bytes();

  fba::ArrayStatsBuilder table(builder);
  if (min) {
    table.add_min(min_bytes);
    table.add_min_precision(min->is_exact() ? fba::StatPrecision::Exact : fba::StatPrecision::Inexact);
  }
  if (max) {
    table.add_max(max_bytes);
    table.add_max_precision(max->is_exact() ? fba::StatPrecision::Exact : fba::StatPrecision::Inexact);
  }
  if (sum) table.add_sum(sum_bytes);
  if (const StatValue* v = exact(stats, Stat::IsSorted)) table.add_is_sorted(bool_value(*v));
  if (const StatValue* v = exact(stats, Stat::IsStrictSorted)) table.add_is_strict_sorted(bool_value(*v));
  if (const StatValue* v = exact(stats, Stat::IsConstant)) table.add_is_constant(bool_value(*v));
  if (const StatValue* v = exact(stats, Stat::NullCount)) table.add_null_count(count_value(*v));
  if (const StatValue* v = exact(stats, Stat::UncompressedSizeInBytes)) {
    table.add_uncompressed_size_in_bytes(count_value(*v));
  }
  if (const StatValue* v = exact(stats, Stat::NaNCount)) table.add_nan_count(count_value(*v));
  return table.Finish();
}

TarnelResult<StatsSet> read_stats_flatbuffer(const fba::ArrayStats& table, const DType& dtype,
                                             const TarnelSession& session) {
  StatsSet stats;
  // An absent field leaves the statistic unset, which differs from a stored false: the first means
  // unknown, the second known not to hold.
  const auto read_bool = [&](Stat stat, flatbuffers::Optional<bool> field) {
    if (field.has_value()) stats.set(stat, StatValue::exact(Scalar::from_bool(*field)));
  };
  const auto read_count = [&](Stat stat, flatbuffers::Optional<uint64_t> field) {
    if (field.has_value()) stats.set(stat, StatValue::exact(Scalar::from_u64(*field)));
  };
  // A bound is skipped without error when the statistic has no type for this dtype, when no bytes
  // are stored, or when they hold a null. The precision byte is checked only after that, so a bad
  // one matters only beside a usable value.
  const auto read_bound = [&](Stat stat, const flatbuffers::Vector<uint8_t>* bytes, fba::StatPrecision wire,
                              std::string_view precision_field) -> TarnelResult<void> {
    std::optional<DType> typed = stat_dtype(stat, dtype);
    if (!typed || bytes == nullptr) return {};
    TN_ASSIGN_OR_RETURN(std::optional<Scalar> value, read_value(*bytes, *typed, session));
    if (!value) return {};
    TN_ASSIGN_OR_RETURN(Precision precision, read_precision(wire, precision_field));
    stats.set(stat, StatValue{std::move(*value), precision});
    return {};
  };

  read_bool(Stat::IsConstant, table.is_constant());
  read_bool(Stat::IsSorted, table.is_sorted());
  read_bool(Stat::IsStrictSorted, table.is_strict_sorted());
  TN_TRY(read_bound(Stat::Max, table.max(), table.max_precision(), "max_precision"));
  TN_TRY(read_bound(Stat::Min, table.min(), table.min_precision(), "min_precision"));
  // The sum is decoded with the type stat_dtype gives for it, not with the array's own dtype. It
  // follows the same skipping rules as the bounds, but is taken as exact.
  if (std::optional<DType> typed = stat_dtype(Stat::Sum, dtype); typed && table.sum() != nullptr) {
    TN_ASSIGN_OR_RETURN(std::optional<Scalar> sum, read_value(*table.sum(), *typed, session));
    if (sum) stats.set(Stat::Sum, StatValue::exact(std::move(*sum)));
  }
  read_count(Stat::NullCount, table.null_count());
  read_count(Stat::UncompressedSizeInBytes, table.uncompressed_size_in_bytes());
  read_count(Stat::NaNCount, table.nan_count());
  return stats;
}

// Sets one bit for each statistic, lowest bit first within a byte. Code 9 lands in byte 9 / 8 = 1
// as bit 9 % 8 = 1, so that byte gains the value 2. Duplicates change nothing, and two bytes have
// room for codes 0 to 15 only.
std::array<uint8_t, 2> stats_to_bitset(std::span<const Stat> stats) {
  std::array<uint8_t, 2> bits{};
  for (Stat stat : stats) {
    const auto code = static_cast<uint8_t>(stat);
    bits[code / 8] |= static_cast<uint8_t>(1u << (code % 8));
  }
  return bits;
}

}  // namespace tarnel
