#pragma once
// Descriptions of flatbuffer tables for the verifier: per table, its fields
// by vtable slot with what each one holds. One description per table of our
// .fbs files, written once as constant data; the verifier walks them, so a
// new schema needs a description, not verification code.

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnel::fb {

// An inline value: a scalar or a struct, with the size and alignment it has
// in a buffer. `name` is what an alignment error reports.
struct ValueType {
  std::string_view name;
  uint8_t size;
  uint8_t align;
};

inline constexpr ValueType kBool{"bool", 1, 1};
inline constexpr ValueType kU8{"u8", 1, 1};
inline constexpr ValueType kI8{"i8", 1, 1};
inline constexpr ValueType kU16{"u16", 2, 2};
inline constexpr ValueType kU32{"u32", 4, 4};
inline constexpr ValueType kI32{"i32", 4, 4};
inline constexpr ValueType kU64{"u64", 8, 8};

enum class FieldKind : uint8_t {
  Scalar,        // an inline `value` (scalar or struct)
  Table,         // offset to a `table`
  String,        // offset to a string
  Vector,        // offset to a vector of inline `value`s
  TableVector,   // offset to a vector of offsets to `table`s
  StringVector,  // offset to a vector of offsets to strings
  Union,         // tag in `slot`, offset to the member table in `slot + 1`
};

struct TableSchema;
struct UnionSchema;

struct FieldSchema {
  std::string_view name{};  // for a union: the tag field
  uint16_t slot = 0;
  FieldKind kind = FieldKind::Scalar;
  ValueType value{};                      // Scalar, Vector
  const TableSchema* table = nullptr;     // Table, TableVector
  const UnionSchema* members = nullptr;   // Union
  std::string_view value_name{};          // Union: the member field
  bool required = false;                  // absence is an error
};

struct UnionMember {
  uint8_t tag;
  std::string_view name;  // as reported in traces, e.g. "Type::List"
  const TableSchema* table;
};

// Tags without a member are accepted and their value is not followed.
struct UnionSchema {
  std::span<const UnionMember> members;
};

// `fields` in slot order: verification checks them in this order.
struct TableSchema {
  std::string_view name;
  std::span<const FieldSchema> fields;
};

enum class Presence : bool { Optional = false, Required = true };

constexpr FieldSchema scalar_field(std::string_view name, uint16_t slot, ValueType type,
                                   Presence presence = Presence::Optional) {
  return {.name = name, .slot = slot, .kind = FieldKind::Scalar, .value = type,
          .required = presence == Presence::Required};
}

constexpr FieldSchema table_field(std::string_view name, uint16_t slot, const TableSchema& table,
                                  Presence presence = Presence::Optional) {
  return {.name = name, .slot = slot, .kind = FieldKind::Table, .table = &table,
          .required = presence == Presence::Required};
}

constexpr FieldSchema string_field(std::string_view name, uint16_t slot, Presence presence = Presence::Optional) {
  return {.name = name, .slot = slot, .kind = FieldKind::String, .required = presence == Presence::Required};
}

constexpr FieldSchema vector_field(std::string_view name, uint16_t slot, ValueType element,
                                   Presence presence = Presence::Optional) {
  return {.name = name, .slot = slot, .kind = FieldKind::Vector, .value = element,
          .required = presence == Presence::Required};
}

constexpr FieldSchema table_vector_field(std::string_view name, uint16_t slot, const TableSchema& table,
                                         Presence presence = Presence::Optional) {
  return {.name = name, .slot = slot, .kind = FieldKind::TableVector, .table = &table,
          .required = presence == Presence::Required};
}

constexpr FieldSchema string_vector_field(std::string_view name, uint16_t slot,
                                          Presence presence = Presence::Optional) {
  return {.name = name, .slot = slot, .kind = FieldKind::StringVector, .required = presence == Presence::Required};
}

// A union: the tag `tag_name` in `slot` and the member `value_name` in
// `slot + 1` (the two slots a union field takes in a vtable).
constexpr FieldSchema union_field(std::string_view tag_name, std::string_view value_name, uint16_t slot,
                                  const UnionSchema& members, Presence presence = Presence::Optional) {
  return {.name = tag_name, .slot = slot, .kind = FieldKind::Union, .members = &members,
          .value_name = value_name, .required = presence == Presence::Required};
}

}  // namespace tarnel::fb
