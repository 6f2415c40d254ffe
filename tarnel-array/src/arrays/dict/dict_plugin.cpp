/*
 * Turns a dictionary's shape into serialized metadata, rebuilds the dictionary from it, and enters
 * the dictionary's operations in the encoding tables. The metadata holds what is needed to ask for
 * the children again: the number of values and the codes' integer type and nullability. Writing
 * and reading share one schema, and the children come in a fixed order, codes before values.
 */
#include "tarnel/array/arrays/dict/dict_plugin.hpp"
#include "tarnel/array/array/plugin_input.hpp"

#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "dict_metadata.hpp"
#include "dict_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

namespace tarnel {

namespace {
// The field numbers identify the fields in stored bytes, so changing one makes existing metadata
// unreadable. The two optional fields keep "absent" apart from "false", which `build` relies on
// for the codes' nullability.
constexpr auto kDictMetadata = proto::message_schema<DictMetadata>(
    "DictMetadata", proto::implicit_field<proto::codec::Uint32>(1, "values_len", &DictMetadata::values_len),
    proto::implicit_field<proto::codec::Enum>(2, "codes_ptype", &DictMetadata::codes_ptype),
    proto::optional_field<proto::codec::Bool>(3, "is_nullable_codes", &DictMetadata::is_nullable_codes),
    proto::optional_field<proto::codec::Bool>(4, "all_values_referenced", &DictMetadata::all_values_referenced));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(DictMetadata, kDictMetadata)

TarnelResult<std::vector<uint8_t>> DictPlugin::serialize_metadata(const DictData& data, const ArrayRef& array) {
  const DictArray dict = *DictArray::from_array(array);
  const DType& codes = dict.codes().dtype();
  if (!codes.is_primitive()) return TarnelError::other(fmt::format("Cannot convert DType {} into PType", codes));
  const uint64_t values_len = dict.values().len();
  // 4,294,967,295 values still fit; one more is refused here, as the cast below would wrap it to
  // 0.
  if (values_len > UINT32_MAX) {
    return TarnelError::other(fmt::format("Dictionary values size {} overflowed u32", values_len));
  }
  // Filled by position, so the order must follow the member order of `DictMetadata`.
  return proto::encode_to_vec(DictMetadata{static_cast<uint32_t>(values_len),
                                           static_cast<int32_t>(ptype_code(codes.as_ptype())), codes.is_nullable(),
                                           data.all_values_referenced});
}

TarnelResult<ArrayParts<Dict>> DictPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle>, const ArrayChildren& children,
                                                 const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(DictMetadata decoded, DictMetadata::decode(metadata));
  TN_TRY(plugin_input::child_count(children, 2, "Expected 2 children for dict encoding, found {}"));
  // An unknown type number reads as u8. Floating-point codes cannot address
  // values: a damaged file is refused here rather than stopping a take later.
  const PType codes_ptype = plugin_input::ptype_of_code(decoded.codes_ptype);
  if (!ptype_is_int(codes_ptype)) {
    return TarnelError::mismatched_types("int", DType::primitive(codes_ptype, Nullability::NonNullable).to_string());
  }
  // A stored flag wins; without one, the codes take the dictionary's own nullability. A nullable
  // dictionary with the flag stored as false thus has non-nullable codes, and its nulls can only
  // lie in the values.
  const Nullability codes_nullability =
      decoded.is_nullable_codes ? (*decoded.is_nullable_codes ? Nullability::Nullable : Nullability::NonNullable)
                                : dtype.nullability();
  // The codes have one entry per row, while the values have their own length from the metadata and
  // the dictionary's full type.
  TN_ASSIGN_OR_RETURN(ArrayRef codes, children.get(0, DType::primitive(codes_ptype, codes_nullability), len));
  TN_ASSIGN_OR_RETURN(ArrayRef values, children.get(1, dtype, decoded.values_len));
  // A missing mark reads as false, the cautious answer: fallible functions are then not pushed
  // into values that no row may name.
  return ArrayParts<Dict>{DictData{decoded.all_values_referenced.value_or(false)}, dtype, len,
                          ArraySlots{std::move(codes), std::move(values)}, std::nullopt};
}

void register_dict(const EncodingTables& tables) {
  tables.plugin(array_plugin<DictPlugin>());
  register_dict_take(tables);
  register_dict_compare(tables);
  register_dict_fill_null(tables);
  register_dict_aggregate(tables);
  register_dict_row_fetch(tables);
}

}  // namespace tarnel
