#pragma once
// The protocol-buffer message of a logical type (`DTypeProto`, schema name
// "DType") with one kind message per arm of its oneof `dtype_type`, and
// `FieldNamesProto`. Messages only: the conversions to and from the in-memory
// logical type live with the logical types.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tarnel/proto/boxed.hpp"
#include "tarnel/proto/decode_error.hpp"
#include "tarnel/proto/reader.hpp"
#include "tarnel/proto/schema.hpp"
#include "tarnel/proto/writer.hpp"

namespace tarnel::proto {

struct DTypeProto;

struct Null {
  TARNEL_PROTO_MESSAGE(Null);
};

struct Bool {
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(Bool);
};

struct Primitive {
  int32_t type = 0;  // PType code (0 u8 ... 10 f64); other values are kept as received
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(Primitive);
};

struct Decimal {
  uint32_t precision = 0;
  int32_t scale = 0;
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(Decimal);
};

struct Utf8 {
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(Utf8);
};

struct Binary {
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(Binary);
};

struct Struct {
  std::vector<std::string> names{};
  std::vector<DTypeProto> dtypes;  // no `{}`: the element type is not complete yet
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(Struct);
};

struct List {
  Boxed<DTypeProto> element_type{};
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(List);
};

struct Extension {
  std::string id{};
  Boxed<DTypeProto> storage_dtype{};
  std::optional<std::vector<uint8_t>> metadata{};  // absent and empty are distinct
  TARNEL_PROTO_MESSAGE(Extension);
};

struct FixedSizeList {
  Boxed<DTypeProto> element_type{};
  uint32_t size = 0;
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(FixedSizeList);
};

struct Variant {
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(Variant);
};

// Its only field is number 4.
struct Union {
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(Union);
};

struct DTypeProto {
  // Alternatives in field-number order: Null 1 ... Union 12 (Struct is 7, List 8,
  // Extension 9, FixedSizeList 10).
  using DtypeType = std::variant<Null, Bool, Primitive, Decimal, Utf8, Binary, Struct, List, Extension, FixedSizeList,
                                 Variant, Union>;

  std::optional<DtypeType> dtype_type{};
  TARNEL_PROTO_MESSAGE(DTypeProto);
};

struct FieldNamesProto {
  std::vector<std::string> names{};
  TARNEL_PROTO_MESSAGE(FieldNamesProto);
};

}  // namespace tarnel::proto
