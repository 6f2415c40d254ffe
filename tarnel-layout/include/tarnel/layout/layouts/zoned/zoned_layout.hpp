#pragma once
// "tarnel.zoned" (and its older form "tarnel.stats"): a data child whose rows
// are cut into zones of `zone_len` rows, and a "zones" child holding one row
// of statistics per zone. Readers test filters against the zone map and skip
// whole zones before any data segment is read.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <tarnel/array/aggregate_fn/aggregate_fn.hpp>
#include <tarnel/array/stats/stat.hpp>
#include <tarnel/proto/schema.hpp>

#include "tarnel/layout/encoding.hpp"

namespace tarnel {

struct AggregateSpecProto {
  std::string id{};
  std::vector<uint8_t> options{};
  TARNEL_PROTO_MESSAGE(AggregateSpecProto);
};

struct ZonedMetadataProto {
  uint32_t zone_len = 0;
  std::vector<AggregateSpecProto> aggregate_specs{};
  TARNEL_PROTO_MESSAGE(ZonedMetadataProto);
};

// What the columns of a zone map mean: legacy statistics, or aggregate functions.
using ZoneMapSchema = std::variant<std::vector<Stat>, std::vector<AggregateFnRef>>;

// The aggregate functions a schema stands for: legacy statistics mapped one
// by one, those without a function (the sortedness and constancy flags) left out.
std::vector<AggregateFnRef> aggregate_fns(const ZoneMapSchema& schema);
// The display name of each of those functions, in order: "tarnel.max()", "tarnel.bounded_max(64)".
std::vector<std::string> aggregate_names(const ZoneMapSchema& schema);
// LegacyStats([Max, ...]) or AggregateFns([AggregateFnRef { ... }, ...]).
void fmt_debug(DebugWriter& w, const ZoneMapSchema& schema);

// Each function's specification (identifier and options), in order; fails
// for a function whose options have no stored form.
TarnelResult<std::vector<AggregateSpecProto>> aggregate_specs(std::span<const AggregateFnRef> fns);
// The inverse: each specification's function from the session's registry, in
// order. An unregistered identifier fails whatever the unknown-plug-in policy.
TarnelResult<std::vector<AggregateFnRef>> aggregates_from_specs(std::span<const AggregateSpecProto> specs,
                                                                const TarnelSession& session);

// A function's zone-map field name: "tarnel.max()", "tarnel.bounded_max(64)".
std::string aggregate_field_name(const AggregateFnRef& fn);
// The function's partial type for `dtype` (through an extension's storage), if any.
std::optional<DType> aggregate_partial_dtype(const AggregateFnRef& fn, const DType& dtype);
// One nullable field per function with a partial type, named by its display text.
DType stats_table_dtype(const DType& dtype, std::span<const AggregateFnRef> fns);
// "max" and "max_is_truncated", "min" and "min_is_truncated", else the statistic's name.
DType legacy_stats_table_dtype(const DType& dtype, std::span<const Stat> stats);

class ZonedLayout final : public Layout {
 public:
  static Id encoding_id_static();
  static Id legacy_encoding_id_static();

  // The writer's constructor: `zones` must have the statistics-table type of
  // `data`'s type and `fns`, whose options must serialize.
  static TarnelResult<Ref<const ZonedLayout>> try_new(LayoutRef data, LayoutRef zones, uint64_t zone_len,
                                                      std::vector<AggregateFnRef> fns);
  static Ref<const ZonedLayout> make(DType dtype, LayoutChildrenRef children, uint64_t zone_len, ZoneMapSchema schema,
                                     bool legacy);

  void fmt_debug(DebugWriter& w) const override;
  LayoutEncodingRef encoding() const override;
  uint64_t row_count() const override { return children_->child_row_count(0); }
  const DType& dtype() const override { return dtype_; }
  size_t nchildren() const override { return 2; }
  TarnelResult<LayoutRef> child(size_t index) const override;
  LayoutChildType child_type(size_t index) const override;
  std::vector<uint8_t> metadata() const override;
  std::vector<SegmentId> segment_ids() const override { return {}; }
  TarnelResult<LayoutReaderRef> new_reader(ReaderArgs args) const override;

  uint64_t zone_len() const { return zone_len_; }
  const ZoneMapSchema& schema() const { return schema_; }
  const DType& stats_table_dtype() const { return stats_table_dtype_; }
  bool is_legacy() const { return legacy_; }
  // The row count of the zones child, asked without decoding it.
  uint64_t zone_count() const { return children_->child_row_count(1); }
  const LayoutChildrenRef& children_container() const { return children_; }

 private:
  ZonedLayout(DType dtype, LayoutChildrenRef children, uint64_t zone_len, ZoneMapSchema schema, DType stats_dtype,
              bool legacy)
      : dtype_(std::move(dtype)), children_(std::move(children)), zone_len_(zone_len), schema_(std::move(schema)),
        stats_table_dtype_(std::move(stats_dtype)), legacy_(legacy) {}
  DType dtype_;
  LayoutChildrenRef children_;
  uint64_t zone_len_;
  ZoneMapSchema schema_;
  DType stats_table_dtype_;
  bool legacy_;
};

}  // namespace tarnel
