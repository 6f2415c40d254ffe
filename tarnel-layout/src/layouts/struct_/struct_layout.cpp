/*
 * Builds struct layouts from their serialized parts and maps child positions to fields. A nullable
 * struct stores its validity as child 0, which shifts the fields up by one; nchildren, child and
 * child_type all depend on that shift and have to agree with the count build() accepts. The
 * encoding object checks metadata, calls StructLayout::build, then checks the finished node.
 */
#include "tarnel/layout/layouts/struct_/struct_layout.hpp"

#include <fmt/format.h>

#include <tarnel/error/stop.hpp>

#include "layouts/register.hpp"

namespace tarnel {
namespace {

class StructLayoutEncoding final : public LayoutEncoding {
 public:
  Id id() const override { return StructLayout::encoding_id_static(); }
  TarnelResult<LayoutRef> build(const DType& dtype, uint64_t row_count, std::span<const uint8_t> metadata,
                                std::vector<SegmentId>, const LayoutChildrenRef& children,
                                const LayoutBuildCtx&) const override {
    TN_TRY(check_empty_metadata(metadata));
    TN_ASSIGN_OR_RETURN(auto node, StructLayout::build(dtype, row_count, children));
    return checked_node(std::move(node), row_count, dtype);
  }
};

// Static storage, because the registry and encoding() hand out references to this one object.
const StructLayoutEncoding kStructEncoding;

}  // namespace

Id StructLayout::encoding_id_static() {
  static constinit IdCell cell{"tarnel.struct"};
  return Id::intern_static(cell);
}

void register_struct_layout(const Registry<LayoutEncodingRef>& registry) {
  registry.register_plugin(kStructEncoding.id(), LayoutEncodingRef::of_static(kStructEncoding));
}

TarnelResult<Ref<const StructLayout>> StructLayout::build(DType dtype, uint64_t row_count,
                                                          const LayoutChildrenRef& children) {
  if (!dtype.is_struct()) return TarnelError::other("Expected struct dtype");
  const size_t fields = dtype.as_struct_fields().size();
  // Three fields need 3 children, or 4 when the struct is nullable. The error below reports the
  // field count without the validity child.
  const size_t expected = fields + (dtype.is_nullable() ? 1 : 0);
  if (children->nchildren() != expected)
    return TarnelError::other(
        fmt::format("Struct layout has {} children, but dtype has {} fields", children->nchildren(), fields));
  // Every child holds the struct's rows. A row count that claims more or fewer
  // rows than its fields would be believed by whoever counts rows without a
  // scan, so it is caught here, also for the root, when the file is opened.
  for (size_t i = 0; i < expected; ++i) {
    const uint64_t child_rows = children->child_row_count(i);
    if (child_rows != row_count) return row_count_mismatch(child_rows, row_count);
  }
  return Ref<const StructLayout>::adopt(new StructLayout(std::move(dtype), row_count, children->to_shared()));
}

void StructLayout::fmt_debug(DebugWriter& w) const {
  w.record("StructLayout").field("row_count", row_count_).field("dtype", dtype_).field("children", *children_).finish();
}

LayoutEncodingRef StructLayout::encoding() const { return LayoutEncodingRef::of_static(kStructEncoding); }

size_t StructLayout::nchildren() const { return struct_fields().size() + (has_validity() ? 1 : 0); }

TarnelResult<LayoutRef> StructLayout::child(size_t index) const {
  // Validity is typed as non-nullable booleans, whatever the struct's own type.
  if (has_validity() && index == 0) return children_->child(0, DType::boolean(Nullability::NonNullable));
  // In a nullable struct child 2 is field 1; without validity it is field 2.
  const size_t field = has_validity() ? index - 1 : index;
  const StructFields& fields = struct_fields();
  if (field >= fields.size()) return TarnelError::other(fmt::format("Missing field {}", field));
  TN_ASSIGN_OR_RETURN(DType field_dtype, fields.dtypes()[field].value());
  // The container is addressed by child position, so it takes `index`, while the type came from
  // `field`.
  return children_->child(index, field_dtype);
}

LayoutChildType StructLayout::child_type(size_t index) const {
  if (has_validity() && index == 0) return LayoutChildType::auxiliary("validity");
  const size_t field = has_validity() ? index - 1 : index;
  const StructFields& fields = struct_fields();
  // The return type has no room for an error, so a bad index stops here, where child() returns
  // one.
  if (field >= fields.size()) tarnel_stop("Field index out of bounds");
  return LayoutChildType::field(fields.names()[field].str());
}

}  // namespace tarnel
