#pragma once
// "tarnel.struct": the columns of a struct-typed value, one child per field,
// after a validity child (non-nullable Bool) when the struct is nullable.

#include "tarnel/layout/encoding.hpp"

namespace tarnel {

class StructLayout final : public Layout {
 public:
  static Id encoding_id_static();
  // `dtype` must be a struct with as many fields as `children` (plus one for a
  // nullable struct's validity).
  static TarnelResult<Ref<const StructLayout>> build(DType dtype, uint64_t row_count, const LayoutChildrenRef& children);

  void fmt_debug(DebugWriter& w) const override;
  LayoutEncodingRef encoding() const override;
  uint64_t row_count() const override { return row_count_; }
  const DType& dtype() const override { return dtype_; }
  size_t nchildren() const override;
  TarnelResult<LayoutRef> child(size_t index) const override;
  LayoutChildType child_type(size_t index) const override;
  std::vector<uint8_t> metadata() const override { return {}; }
  std::vector<SegmentId> segment_ids() const override { return {}; }
  TarnelResult<LayoutReaderRef> new_reader(ReaderArgs args) const override;

  const StructFields& struct_fields() const { return dtype_.as_struct_fields(); }
  bool has_validity() const { return dtype_.is_nullable(); }
  const LayoutChildrenRef& children_container() const { return children_; }

 private:
  StructLayout(DType dtype, uint64_t row_count, LayoutChildrenRef children)
      : dtype_(std::move(dtype)), row_count_(row_count), children_(std::move(children)) {}
  DType dtype_;
  uint64_t row_count_;
  LayoutChildrenRef children_;
};

}  // namespace tarnel
