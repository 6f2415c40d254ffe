/*
 * Ties a dictionary layout to its serialized form: a node with two children, the distinct values
 * first and the row codes second. Writing derives the metadata from the codes' dtype and the
 * node's flag; reading goes the other way, using the metadata to work out which dtype to ask for
 * the codes with, since only the values share the column's own dtype. Both directions go through
 * one proto schema and rely on the same child order, so a change to either must be made on both
 * sides.
 */
#include "tarnel/layout/layouts/dict/dict_layout.hpp"

#include <fmt/format.h>

#include <tarnel/array/dtype/extension.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/proto/encode.hpp>

#include "layouts/register.hpp"

namespace tarnel {
namespace {

constexpr auto kDictMetadataSchema = proto::message_schema<DictLayoutMetadata>(
    "DictLayoutMetadata", proto::implicit_field<proto::codec::Int32>(1, "codes_ptype", &DictLayoutMetadata::codes_ptype),
    proto::optional_field<proto::codec::Bool>(2, "is_nullable_codes", &DictLayoutMetadata::is_nullable_codes),
    proto::optional_field<proto::codec::Bool>(3, "all_values_referenced", &DictLayoutMetadata::all_values_referenced));

constexpr int32_t kMaxPTypeCode = 10;

// An extension type answers with its storage type's nullability, however deeply extensions are
// nested; the null type counts as nullable.
bool nullable_through_extension(const DType& dtype) {
  if (dtype.is_null()) return true;
  if (dtype.is_extension()) return nullable_through_extension(dtype.as_extension()->storage_dtype());
  return dtype.is_nullable();
}

class DictLayoutEncoding final : public LayoutEncoding {
 public:
  Id id() const override { return DictLayout::encoding_id_static(); }
  TarnelResult<LayoutRef> build(const DType& dtype, uint64_t row_count, std::span<const uint8_t> metadata,
                                std::vector<SegmentId>, const LayoutChildrenRef& children,
                                const LayoutBuildCtx&) const override {
    DictLayoutMetadata decoded;
    if (!metadata.empty()) {
      TN_ASSIGN_OR_RETURN(decoded, DictLayoutMetadata::decode(metadata).into_result());
    }
    TN_ASSIGN_OR_RETURN(LayoutRef values, children->child(0, dtype));
    // Metadata without the flag falls back to the column's dtype: a nullable column then gets
    // nullable codes.
    const bool nullable_codes = decoded.is_nullable_codes.value_or(nullable_through_extension(dtype));
    // The range is checked before the cast, so a code such as -1 or 11 reads as U8 and never
    // becomes an enum value out of range.
    const PType ptype = decoded.codes_ptype >= 0 && decoded.codes_ptype <= kMaxPTypeCode
                            ? static_cast<PType>(decoded.codes_ptype)
                            : PType::U8;
    TN_ASSIGN_OR_RETURN(LayoutRef codes,
                        children->child(1, DType::primitive(ptype, nullable_codes ? Nullability::Nullable
                                                                                   : Nullability::NonNullable)));
    // An absent flag becomes false, so the node claims nothing about unused values.
    LayoutRef node = DictLayout::make(std::move(values), std::move(codes), decoded.all_values_referenced.value_or(false));
    return checked_node(std::move(node), row_count, dtype);
  }
};

// The one instance behind both the registry entry and each layout's encoding().
const DictLayoutEncoding kDictEncoding;

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(DictLayoutMetadata, kDictMetadataSchema)

Id DictLayout::encoding_id_static() {
  static constinit IdCell cell{"tarnel.dict"};
  return Id::intern_static(cell);
}

void register_dict_layout(const Registry<LayoutEncodingRef>& registry) {
  registry.register_plugin(kDictEncoding.id(), LayoutEncodingRef::of_static(kDictEncoding));
}

Ref<const DictLayout> DictLayout::make(LayoutRef values, LayoutRef codes, bool all_values_referenced) {
  return Ref<const DictLayout>::adopt(new DictLayout(std::move(values), std::move(codes), all_values_referenced));
}

void DictLayout::fmt_debug(DebugWriter& w) const {
  w.record("DictLayout")
      .field("values", values_)
      .field("codes", codes_)
      .field("all_values_referenced", all_values_referenced_)
      .finish();
}

LayoutEncodingRef DictLayout::encoding() const { return LayoutEncodingRef::of_static(kDictEncoding); }

// Indexes match the order in which build asks for its children. A bad index is an error here but a
// panic in child_type.
TarnelResult<LayoutRef> DictLayout::child(size_t index) const {
  if (index == 0) return values_;
  if (index == 1) return codes_;
  return TarnelError::other(fmt::format("Unreachable child index: {}", index));
}

LayoutChildType DictLayout::child_type(size_t index) const {
  if (index == 0) return LayoutChildType::auxiliary("values");
  if (index == 1) return LayoutChildType::transparent("codes");
  tarnel_panic(TarnelError::other(fmt::format("Unreachable child index: {}", index)));
}

std::vector<uint8_t> DictLayout::metadata() const {
  const DType& codes = codes_->dtype();
  TN_ASSERT(codes.is_primitive(), "ptype");
  // The nullability flag is written even when false, so build needs its fallback only for metadata
  // that lacks it.
  DictLayoutMetadata message{static_cast<int32_t>(codes.as_ptype()), nullable_through_extension(codes),
                             all_values_referenced_};
  return proto::encode_to_vec(message);
}

}  // namespace tarnel
