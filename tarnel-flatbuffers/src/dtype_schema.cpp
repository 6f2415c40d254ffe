/*
 * Describes logical types to the verifier as a DType table holding one union, whose twelve members
 * each have a table of their own. List, FixedSizeList, Extension and Struct_ point back to
 * dtype_table, so nested types are checked by the same description. Both entry points start from
 * dtype_table, one giving a plain result and the other the typed root.
 */
#include "tarnel/flatbuffers/dtype.hpp"

namespace tarnel::fb {
namespace {

// Shared by Bool, Utf8, Binary, Variant and Union, so a field added here changes all five.
constexpr FieldSchema nullable_only[] = {scalar_field("nullable", 0, kBool)};

constexpr FieldSchema primitive_fields[] = {
    scalar_field("ptype", 0, kU8),
    scalar_field("nullable", 1, kBool),
};

constexpr FieldSchema decimal_fields[] = {
    scalar_field("precision", 0, kU8),
    scalar_field("scale", 1, kI8),
    scalar_field("nullable", 2, kBool),
};

// The two vectors are checked independently: nothing here makes names and dtypes equally long.
constexpr FieldSchema struct_fields[] = {
    string_vector_field("names", 0),
    table_vector_field("dtypes", 1, dtype_table),
    scalar_field("nullable", 2, kBool),
};

constexpr FieldSchema list_fields[] = {
    table_field("element_type", 0, dtype_table),
    scalar_field("nullable", 1, kBool),
};

constexpr FieldSchema extension_fields[] = {
    string_field("id", 0),
    table_field("storage_dtype", 1, dtype_table),
    vector_field("metadata", 2, kU8),
};

constexpr FieldSchema fixed_size_list_fields[] = {
    table_field("element_type", 0, dtype_table),
    scalar_field("size", 1, kU32),
    scalar_field("nullable", 2, kBool),
};

// With no fields to visit, just the table header and vtable are verified.
constexpr TableSchema null_table{"Null", {}};
constexpr TableSchema bool_table{"Bool", nullable_only};
constexpr TableSchema primitive_table{"Primitive", primitive_fields};
constexpr TableSchema decimal_table{"Decimal", decimal_fields};
constexpr TableSchema utf8_table{"Utf8", nullable_only};
constexpr TableSchema binary_table{"Binary", nullable_only};
constexpr TableSchema struct_table{"Struct_", struct_fields};
constexpr TableSchema list_table{"List", list_fields};
constexpr TableSchema extension_table{"Extension", extension_fields};
constexpr TableSchema fixed_size_list_table{"FixedSizeList", fixed_size_list_fields};
constexpr TableSchema variant_table{"Variant", nullable_only};
constexpr TableSchema union_table{"Union", nullable_only};

// The tag stored in the buffer selects the entry. A tag missing from this list, such as 0 or 13,
// is accepted and its member is left unvisited.
constexpr UnionMember type_members[] = {
    {1, "Type::Null", &null_table},
    {2, "Type::Bool", &bool_table},
    {3, "Type::Primitive", &primitive_table},
    {4, "Type::Decimal", &decimal_table},
    {5, "Type::Utf8", &utf8_table},
    {6, "Type::Binary", &binary_table},
    {7, "Type::Struct_", &struct_table},
    {8, "Type::List", &list_table},
    {9, "Type::Extension", &extension_table},
    {10, "Type::FixedSizeList", &fixed_size_list_table},
    {11, "Type::Variant", &variant_table},
    {12, "Type::Union", &union_table},
};
constexpr UnionSchema type_union{type_members};

// A union takes two slots: the tag at 0 and the member offset at 1, so a further field would start
// at slot 2.
constexpr FieldSchema dtype_fields[] = {union_field("type_type", "type_", 0, type_union)};

}  // namespace

constinit const TableSchema dtype_table{"DType", dtype_fields};

TarnelResult<void> verify_dtype_buffer(std::span<const uint8_t> bytes) {
  return verify_flatbuffer(bytes, dtype_table);
}

TarnelResult<const dtype::DType*> root_as_dtype(std::span<const uint8_t> bytes) {
  return verified_root<dtype::DType>(bytes, dtype_table);
}

}  // namespace tarnel::fb
