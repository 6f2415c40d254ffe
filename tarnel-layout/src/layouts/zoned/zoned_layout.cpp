/*
 * Defines the layout that pairs a data child with a zones child holding one row of statistics per
 * zone, and its two serialized forms. The current form lists aggregate functions with their
 * options in a versioned protobuf message; the legacy form stores a zone length and a bitset of
 * stats. Both encodings build the same ZonedLayout, told apart by a flag and by which alternative
 * the schema holds. The type of the zones child is not stored: it is derived from the column type
 * and the schema, so reader and writer must derive it alike.
 */
#include "tarnel/layout/layouts/zoned/zoned_layout.hpp"

#include <fmt/format.h>

#include <tarnel/array/aggregate_fn/fns/bounded.hpp>
#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/aggregate_fn/stat_aggregates.hpp>
#include <tarnel/array/dtype/extension.hpp>
#include <tarnel/array/serde/array_stats.hpp>
#include <tarnel/array/stats/stat.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/proto/encode.hpp>

#include "layouts/register.hpp"

namespace tarnel {
namespace {

// The field numbers are what the stored bytes refer to; changing one makes existing metadata
// decode wrongly.
constexpr auto kAggregateSpecSchema = proto::message_schema<AggregateSpecProto>(
    "AggregateSpecProto", proto::implicit_field<proto::codec::String>(1, "id", &AggregateSpecProto::id),
    proto::implicit_field<proto::codec::Bytes>(2, "options", &AggregateSpecProto::options));

constexpr auto kZonedMetadataSchema = proto::message_schema<ZonedMetadataProto>(
    "ZonedMetadataProto", proto::implicit_field<proto::codec::Uint32>(1, "zone_len", &ZonedMetadataProto::zone_len),
    proto::repeated_field<proto::codec::Message<AggregateSpecProto>>(2, "aggregate_specs",
                                                                      &ZonedMetadataProto::aggregate_specs));

// Leads the metadata as a plain byte outside the protobuf message, so a different format is
// refused before its bytes are parsed.
constexpr uint8_t kZonedMetadataVersion = 1;

TarnelResult<ZonedMetadataProto> decode_zoned_metadata(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return TarnelError::other("Zoned metadata missing protobuf version");
  if (bytes[0] != kZonedMetadataVersion)
    return TarnelError::other(fmt::format("Unsupported zoned metadata version: {}", bytes[0]));
  if (bytes.size() == 1) return TarnelError::other("Zoned metadata missing protobuf");
  return ZonedMetadataProto::decode(bytes.subspan(1)).into_result();
}

// The legacy form knows stats rather than aggregate functions, so these go into the schema's other
// alternative.
struct LegacyMetadata {
  uint32_t zone_len;
  std::vector<Stat> stats;
};

TarnelResult<LegacyMetadata> decode_legacy_metadata(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4)
    return TarnelError::other(
        fmt::format("Legacy zoned metadata must contain at least 4 bytes for zone length, got {}", bytes.size()));
  // Little-endian whatever the host: the bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
  LegacyMetadata out{static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24),
                     {}};
  // The bitset has no length of its own; it is whatever follows the first four bytes, possibly
  // nothing.
  out.stats = stats_from_bitset(bytes.subspan(4));
  return out;
}

// Builds from the current form. The session is needed to find the plugin of each aggregate
// function by its id.
class ZonedLayoutEncoding final : public LayoutEncoding {
 public:
  Id id() const override { return ZonedLayout::encoding_id_static(); }
  TarnelResult<LayoutRef> build(const DType& dtype, uint64_t row_count, std::span<const uint8_t> metadata,
                                std::vector<SegmentId>, const LayoutChildrenRef& children,
                                const LayoutBuildCtx& ctx) const override {
    TN_ASSIGN_OR_RETURN(ZonedMetadataProto decoded, decode_zoned_metadata(metadata));
    if (children->nchildren() != 2)
      return TarnelError::other("ZonedLayout expects exactly 2 children (data, zones)");
    TN_ASSIGN_OR_RETURN(std::vector<AggregateFnRef> fns, aggregates_from_specs(decoded.aggregate_specs, ctx.session));
    // The specs themselves are dropped; the point is to fail here if a function can't be
    // serialized, because metadata() has no way to return an error and stops instead.
    TN_TRY(aggregate_specs(fns));
    auto node = ZonedLayout::make(dtype, children->to_shared(), decoded.zone_len, std::move(fns), false);
    return checked_node(std::move(node), row_count, dtype);
  }
};

// Builds from the legacy form, with the same two children in the same order. The stats need no
// plugin, so the session goes unused.
class LegacyStatsLayoutEncoding final : public LayoutEncoding {
 public:
  Id id() const override { return ZonedLayout::legacy_encoding_id_static(); }
  TarnelResult<LayoutRef> build(const DType& dtype, uint64_t row_count, std::span<const uint8_t> metadata,
                                std::vector<SegmentId>, const LayoutChildrenRef& children,
                                const LayoutBuildCtx&) const override {
    TN_ASSIGN_OR_RETURN(LegacyMetadata decoded, decode_legacy_metadata(metadata));
    if (children->nchildren() != 2)
      return TarnelError::other("LegacyStatsLayout expects exactly 2 children (data, zones)");
    auto node = ZonedLayout::make(dtype, children->to_shared(), decoded.zone_len, std::move(decoded.stats), true);
    return checked_node(std::move(node), row_count, dtype);
  }
};

// These have static lifetime because the registry and every ZonedLayout refer to them through
// of_static.
const ZonedLayoutEncoding kZonedEncoding;
const LegacyStatsLayoutEncoding kLegacyEncoding;

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(AggregateSpecProto, kAggregateSpecSchema)
TARNEL_PROTO_DEFINE_MESSAGE(ZonedMetadataProto, kZonedMetadataSchema)

Id ZonedLayout::encoding_id_static() {
  static constinit IdCell cell{"tarnel.zoned"};
  return Id::intern_static(cell);
}

Id ZonedLayout::legacy_encoding_id_static() {
  static constinit IdCell cell{"tarnel.stats"};
  return Id::intern_static(cell);
}

void register_zoned_layout(const Registry<LayoutEncodingRef>& registry) {
  registry.register_plugin(kZonedEncoding.id(), LayoutEncodingRef::of_static(kZonedEncoding));
}

void register_legacy_stats_layout(const Registry<LayoutEncodingRef>& registry) {
  registry.register_plugin(kLegacyEncoding.id(), LayoutEncodingRef::of_static(kLegacyEncoding));
}

// Stops at the first function without serializable options, so the result has either one spec per
// function, in order, or is an error.
TarnelResult<std::vector<AggregateSpecProto>> aggregate_specs(std::span<const AggregateFnRef> fns) {
  std::vector<AggregateSpecProto> specs;
  specs.reserve(fns.size());
  for (const AggregateFnRef& fn : fns) {
    TN_ASSIGN_OR_RETURN(std::optional<std::vector<uint8_t>> options, fn.serialize_options());
    if (!options)
      return TarnelError::other(fmt::format("Aggregate function '{}' is not serializable", fn.id().as_str()));
    specs.push_back(AggregateSpecProto{std::string(fn.id().as_str()), std::move(*options)});
  }
  return specs;
}

TarnelResult<std::vector<AggregateFnRef>> aggregates_from_specs(std::span<const AggregateSpecProto> specs,
                                                                const TarnelSession& session) {
  std::vector<AggregateFnRef> fns;
  fns.reserve(specs.size());
  for (const AggregateSpecProto& spec : specs) {
    const Id id(spec.id);
    // An unknown id is an error, not a skipped entry: without the function its column would be
    // missing from the derived table type, which would no longer fit the stored zones.
    auto plugin = session.get_or_insert_default<AggregateFnSession>()->find_plugin(id);
    if (!plugin) return TarnelError::other(fmt::format("unknown aggregate function id: {}", spec.id));
    TN_ASSIGN_OR_RETURN(AggregateFnRef fn, plugin->deserialize(spec.options, session));
    // A plugin may hand back a function of another id; that would give the column another name and
    // write a different id on the next serialization.
    if (!(fn.id() == id)) {
      return TarnelError::other(
          fmt::format("Aggregate function ID mismatch: expected {}, got {}", id.as_str(), fn.id().as_str()));
    }
    fns.push_back(std::move(fn));
  }
  return fns;
}

// This text is both the column name in the stored zone map and the key ZoneStatColumns looks up.
// Changing how a function prints makes existing columns unreachable.
std::string aggregate_field_name(const AggregateFnRef& fn) { return fn.to_string(); }

std::vector<AggregateFnRef> aggregate_fns(const ZoneMapSchema& schema) {
  if (const auto* fns = std::get_if<std::vector<AggregateFnRef>>(&schema)) return *fns;
  std::vector<AggregateFnRef> out;
  for (Stat stat : std::get<std::vector<Stat>>(schema)) {
    // A stat without a matching aggregate function is left out, so the result can be shorter than
    // the list of stats and its positions don't line up with it.
    if (auto fn = stat_aggregate_fn(stat)) out.push_back(std::move(*fn));
  }
  return out;
}

std::vector<std::string> aggregate_names(const ZoneMapSchema& schema) {
  std::vector<std::string> names;
  for (const AggregateFnRef& fn : aggregate_fns(schema)) names.push_back(aggregate_field_name(fn));
  return names;
}

void fmt_debug(DebugWriter& w, const ZoneMapSchema& schema) {
  if (const auto* stats = std::get_if<std::vector<Stat>>(&schema)) {
    w.tuple("LegacyStats")
        .field_with([&](DebugWriter& lw) {
          DebugList list = lw.list();
          for (Stat stat : *stats) list.entry_with([&](DebugWriter& e) { e.unit(stat_debug_name(stat)); });
          list.finish();
        })
        .finish();
  } else {
    // Each entry on its own: a list of functions converts to a schema, and
    // as a whole it would print through this very form again.
    w.tuple("AggregateFns")
        .field_with([&](DebugWriter& lw) {
          DebugList list = lw.list();
          for (const AggregateFnRef& fn : std::get<std::vector<AggregateFnRef>>(schema)) list.entry(fn);
          list.finish();
        })
        .finish();
  }
}

// Tries the column type first and only then, for an extension type, the storage type beneath it.
// None means that the function has no column in the zone map.
std::optional<DType> aggregate_partial_dtype(const AggregateFnRef& fn, const DType& dtype) {
  if (auto partial = fn.partial_dtype(dtype)) return partial;
  if (dtype.is_extension()) return fn.partial_dtype(dtype.as_extension()->storage_dtype());
  return std::nullopt;
}

// Fields follow the order of the functions, minus those that don't support the column type. Each
// is nullable, so a zone can lack a value, while the struct itself is not.
DType stats_table_dtype(const DType& dtype, std::span<const AggregateFnRef> fns) {
  std::vector<std::pair<FieldName, DType>> fields;
  for (const AggregateFnRef& fn : fns) {
    if (auto partial = aggregate_partial_dtype(fn, dtype)) fields.emplace_back(aggregate_field_name(fn), partial->as_nullable());
  }
  return DType::struct_(StructFields::from_pairs(std::move(fields)), Nullability::NonNullable);
}

DType legacy_stats_table_dtype(const DType& dtype, std::span<const Stat> stats) {
  std::vector<std::pair<FieldName, DType>> fields;
  for (size_t i = 0; i < stats.size(); ++i) {
    // The bitset keeps no order, so an unsorted list would come back from metadata with its
    // columns in another order than the stored table.
    if (i > 0 && stats[i] < stats[i - 1]) tarnel_stop("Stats must be sorted");
    std::optional<DType> stat_type = stat_dtype(stats[i], dtype);
    if (!stat_type && dtype.is_extension()) stat_type = stat_dtype(stats[i], dtype.as_extension()->storage_dtype());
    if (!stat_type) continue;
    fields.emplace_back(std::string(stat_name(stats[i])), stat_type->as_nullable());
    // A minimum or maximum brings a second column next to it: a stat named n gives n and
    // n_is_truncated. The flag is not nullable, unlike the value.
    if (stats[i] == Stat::Max || stats[i] == Stat::Min)
      fields.emplace_back(std::string(stat_name(stats[i])) + "_is_truncated", DType::boolean(Nullability::NonNullable));
  }
  return DType::struct_(StructFields::from_pairs(std::move(fields)), Nullability::NonNullable);
}

// The way in for decoded metadata: the zones child isn't opened or compared here, its expected
// type is merely derived. The flag must agree with the schema, true with stats and false with
// functions, or metadata() stops.
Ref<const ZonedLayout> ZonedLayout::make(DType dtype, LayoutChildrenRef children, uint64_t zone_len,
                                         ZoneMapSchema schema, bool legacy) {
  // Derived first, because dtype and schema are moved into the layout in the next statement.
  DType stats_dtype = std::holds_alternative<std::vector<Stat>>(schema)
                          ? legacy_stats_table_dtype(dtype, std::get<std::vector<Stat>>(schema))
                          : tarnel::stats_table_dtype(dtype, std::get<std::vector<AggregateFnRef>>(schema));
  return Ref<const ZonedLayout>::adopt(new ZonedLayout(std::move(dtype), std::move(children), zone_len,
                                                       std::move(schema), std::move(stats_dtype), legacy));
}

// The way in for freshly written children. Both are at hand, so the zones child is checked against
// the derived type, and the functions for being serializable; the result is always of the current
// form.
TarnelResult<Ref<const ZonedLayout>> ZonedLayout::try_new(LayoutRef data, LayoutRef zones, uint64_t zone_len,
                                                          std::vector<AggregateFnRef> fns) {
  DType dtype = data->dtype();
  DType expected = tarnel::stats_table_dtype(dtype, fns);
  if (!(zones->dtype() == expected))
    return TarnelError::other("Invalid zone map layout: zones dtype does not match expected dtype");
  TN_TRY(aggregate_specs(fns));
  return Ref<const ZonedLayout>::adopt(new ZonedLayout(std::move(dtype),
                                                       OwnedLayoutChildren::make({std::move(data), std::move(zones)}),
                                                       zone_len, std::move(fns), std::move(expected), false));
}

void ZonedLayout::fmt_debug(DebugWriter& w) const {
  auto inner = [&](DebugWriter& out) {
    out.record("ZonedLayout")
        .field("dtype", dtype_)
        .field("children", *children_)
        .field("zone_len", zone_len_)
        .field("zone_map_schema", schema_)
        .field("stats_table_dtype", stats_table_dtype_)
        .finish();
  };
  if (!legacy_) {
    inner(w);
    return;
  }
  // The legacy form prints the same record wrapped in a tuple, so the two can be told apart in the
  // output.
  w.tuple("LegacyStatsLayout").field_with(inner).finish();
}

LayoutEncodingRef ZonedLayout::encoding() const {
  return legacy_ ? LayoutEncodingRef::of_static(kLegacyEncoding) : LayoutEncodingRef::of_static(kZonedEncoding);
}

// Each child is asked for with the type it must have, as the stored layout doesn't carry it: the
// column type for the data, the derived table type for the zones. Other indexes are an error here,
// but stop the program in child_type, which can't return one.
TarnelResult<LayoutRef> ZonedLayout::child(size_t index) const {
  if (index == 0) return children_->child(0, dtype_);
  if (index == 1) return children_->child(1, stats_table_dtype_);
  return TarnelError::other(fmt::format("Invalid child index: {}", index));
}

LayoutChildType ZonedLayout::child_type(size_t index) const {
  if (index == 0) return LayoutChildType::transparent("data");
  if (index == 1) return LayoutChildType::auxiliary("zones");
  tarnel_stop(fmt::format("Invalid child index: {}", index));
}

// The inverse of the two decoders above; what it writes must match the encoding that encoding()
// reports, as that one will read it back.
std::vector<uint8_t> ZonedLayout::metadata() const {
  // The length is held in 64 bits, but both forms store it in 32; a larger one would lose its
  // upper bits.
  TN_ASSERT(zone_len_ <= UINT32_MAX, "Invalid zone length");
  if (legacy_) {
    const auto* stats = std::get_if<std::vector<Stat>>(&schema_);
    if (stats == nullptr) tarnel_stop("Cannot serialize aggregate specs as legacy stats metadata");
    std::vector<uint8_t> out(4, 0);
    // Least significant byte first, as the decoder expects: 8192 becomes 0, 32, 0, 0.
    for (int b = 0; b < 4; ++b) out[b] = static_cast<uint8_t>(zone_len_ >> (8 * b));
    const auto bits = stats_to_bitset(*stats);
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
  }
  const auto* schema_fns = std::get_if<std::vector<AggregateFnRef>>(&schema_);
  if (schema_fns == nullptr) tarnel_stop("Cannot serialize legacy stats schema as tarnel.zoned");
  const auto& fns = *schema_fns;
  // Serializing again can be expected to work because build and try_new both ran aggregate_specs
  // on these functions before making the layout.
  ZonedMetadataProto message{static_cast<uint32_t>(zone_len_),
                             tarnel_expect(aggregate_specs(fns),
                                           "aggregate function options should be validated as serializable during build")};
  // The version byte has to be in place first, since the message is appended behind it and
  // decoding skips exactly one byte.
  std::vector<uint8_t> out{kZonedMetadataVersion};
  proto::encode_append(message, out);
  return out;
}

}  // namespace tarnel
