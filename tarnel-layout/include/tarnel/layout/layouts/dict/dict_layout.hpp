/*
 * Ties two child layouts into one column node that stores neither a row count nor a type of its
 * own: the codes answer for the rows, the values for the logical type. The node owns no segments,
 * so all column data is reached through the two children.
 */
#pragma once
// "tarnel.dict": a column as its distinct values (child 0, "values") and one
// code per row indexing into them (child 1, "codes").

#include <optional>

#include <tarnel/proto/schema.hpp>

#include "tarnel/layout/encoding.hpp"

namespace tarnel {

struct DictLayoutMetadata {
  int32_t codes_ptype = 0;
  // Optional, so a message without this field stays distinct from one that says false.
  std::optional<bool> is_nullable_codes{};
  std::optional<bool> all_values_referenced{};
  TARNEL_PROTO_MESSAGE(DictLayoutMetadata);
};

class DictLayout final : public Layout {
 public:
  static Id encoding_id_static();
  // Both children have the same handle type, so swapped arguments still compile; values come
  // first.
  static Ref<const DictLayout> make(LayoutRef values, LayoutRef codes, bool all_values_referenced);

  void fmt_debug(DebugWriter& w) const override;
  LayoutEncodingRef encoding() const override;
  // With 3 distinct values over 1,000 rows this is 1,000, not 3.
  uint64_t row_count() const override { return codes_->row_count(); }
  const DType& dtype() const override { return values_->dtype(); }
  size_t nchildren() const override { return 2; }
  TarnelResult<LayoutRef> child(size_t index) const override;
  LayoutChildType child_type(size_t index) const override;
  std::vector<uint8_t> metadata() const override;
  std::vector<SegmentId> segment_ids() const override { return {}; }
  TarnelResult<LayoutReaderRef> new_reader(ReaderArgs args) const override;

  const LayoutRef& values() const { return values_; }
  const LayoutRef& codes() const { return codes_; }
  bool all_values_referenced() const { return all_values_referenced_; }

 private:
  DictLayout(LayoutRef values, LayoutRef codes, bool all_values_referenced)
      : values_(std::move(values)), codes_(std::move(codes)), all_values_referenced_(all_values_referenced) {}
  LayoutRef values_;
  LayoutRef codes_;
  bool all_values_referenced_;
};

}  // namespace tarnel
