#pragma once
// `DType`: the logical type of a column, an array, an expression or a value.
// It says what values mean and whether nulls occur, never how they are stored.
// Small kinds are held inline; lists, structs and extensions share a counted
// payload, so copying a type never copies nested structure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "tarnel/array/dtype/decimal.hpp"
#include "tarnel/array/dtype/field_names.hpp"
#include "tarnel/array/dtype/nullability.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/utils/ref.hpp"

namespace flatbuffers {
class FlatBufferBuilder;
template <typename T>
struct Offset;
}  // namespace flatbuffers

namespace tarnel::fb::dtype {
struct DType;
}  // namespace tarnel::fb::dtype

namespace tarnel::proto {
struct DTypeProto;
}  // namespace tarnel::proto

namespace tarnel {

class DebugWriter;
class DType;
class ExtDType;
class FieldDType;
class Hasher;
class TarnelSession;
class ViewedDType;
using ExtDTypeRef = Ref<const ExtDType>;

// The ordered fields of a struct type: names and types, with a name index
// built once on first lookup. A shared handle: copies share one record.
class StructFields {
 public:
  // The counts must match; a mismatch is a programming error (readers of
  // stored input compare the counts first and return an error).
  StructFields(FieldNames names, std::vector<FieldDType> dtypes);
  static StructFields from_dtypes(FieldNames names, std::vector<DType> dtypes);
  // Fields in the order of the pairs.
  static StructFields from_pairs(std::vector<std::pair<FieldName, DType>> pairs);
  static StructFields empty();
  StructFields(const StructFields&);
  StructFields(StructFields&&) noexcept;
  StructFields& operator=(const StructFields&);
  StructFields& operator=(StructFields&&) noexcept;
  ~StructFields();

  const FieldNames& names() const;
  std::span<const FieldDType> dtypes() const;
  size_t size() const;

  // The type of the field at `index`, absent past the end.
  std::optional<DType> field_by_index(size_t index) const;
  // The type of the first field called `name`, if any.
  std::optional<DType> field(const FieldName& name) const;
  // The position of the first field called `name`, if any.
  std::optional<size_t> find(const FieldName& name) const;
  // The named fields in the requested order; "{name} not found" for an unknown one.
  TarnelResult<StructFields> project(std::span<const FieldName> names) const;

  bool shares_with(const StructFields& other) const { return data_ == other.data_; }

  // "{a=i32, b=utf8?}"
  void fmt_display(std::string& out) const;
  // The indented form at nesting level `level`.
  void fmt_pretty(std::string& out, int level) const;
  void fmt_debug(DebugWriter& w) const;

 private:
  struct Data;
  explicit StructFields(Ref<const Data> data);
  Ref<const Data> data_;
};

enum class DTypeKind : uint8_t {
  Null = 0,
  Bool,
  Primitive,
  Decimal,
  Utf8,
  Binary,
  List,
  FixedSizeList,
  Struct,
  Union,
  Variant,
  Extension,
};

class DType {
 public:
  DType() noexcept;  // Null
  static DType null() { return DType(); }
  static DType boolean(Nullability n);
  static DType primitive(PType ptype, Nullability n);
  static DType decimal(DecimalDType decimal, Nullability n);
  static DType utf8(Nullability n);
  static DType binary(Nullability n);
  static DType list(DType element, Nullability n);
  static DType fixed_size_list(DType element, uint32_t size, Nullability n);
  static DType struct_(StructFields fields, Nullability n);
  static DType union_(Nullability n);
  static DType variant(Nullability n);
  static DType extension(ExtDTypeRef ext);

  DType(const DType&);
  DType(DType&&) noexcept;
  DType& operator=(const DType&);
  DType& operator=(DType&&) noexcept;
  ~DType();

  DTypeKind kind() const { return kind_; }
  bool is_null() const { return kind_ == DTypeKind::Null; }
  bool is_boolean() const { return kind_ == DTypeKind::Bool; }
  bool is_primitive() const { return kind_ == DTypeKind::Primitive; }
  bool is_decimal() const { return kind_ == DTypeKind::Decimal; }
  bool is_utf8() const { return kind_ == DTypeKind::Utf8; }
  bool is_binary() const { return kind_ == DTypeKind::Binary; }
  bool is_list() const { return kind_ == DTypeKind::List; }
  bool is_fixed_size_list() const { return kind_ == DTypeKind::FixedSizeList; }
  bool is_struct() const { return kind_ == DTypeKind::Struct; }
  bool is_union() const { return kind_ == DTypeKind::Union; }
  bool is_variant() const { return kind_ == DTypeKind::Variant; }
  bool is_extension() const { return kind_ == DTypeKind::Extension; }
  bool is_int() const { return is_primitive() && ptype_is_int(ptype_); }
  bool is_unsigned_int() const { return is_primitive() && ptype_is_unsigned_int(ptype_); }
  bool is_signed_int() const { return is_primitive() && ptype_is_signed_int(ptype_); }
  bool is_float() const { return is_primitive() && ptype_is_float(ptype_); }

  // Null answers Nullable; an extension answers its storage type's.
  Nullability nullability() const;
  bool is_nullable() const { return nullability() == Nullability::Nullable; }
  DType with_nullability(Nullability n) const;
  DType as_nullable() const { return with_nullability(Nullability::Nullable); }
  DType as_nonnullable() const { return with_nullability(Nullability::NonNullable); }
  // Nullable when either this type or `n` is.
  DType union_nullability(Nullability n) const { return with_nullability(nullability() | n); }

  // Structural equality that ignores nullability at every level.
  bool eq_ignore_nullability(const DType& other) const;

  // Kind accessors: asking the wrong kind is a programming error and stops.
  PType as_ptype() const;
  DecimalDType as_decimal() const;
  const StructFields& as_struct_fields() const;
  const ExtDTypeRef& as_extension() const;
  // The element type of a List or FixedSizeList.
  const DType& element_type() const;
  // The number of elements per value of a FixedSizeList.
  uint32_t list_size() const;

  // Bytes per value of a fixed-width type; absent for variable-width kinds
  // (and for unions, and for structs whose size overflows).
  std::optional<uint64_t> element_size() const;
  // The smallest type into which values of both types convert, if any.
  std::optional<DType> least_supertype(const DType& other) const;

  // Structural equality, nullability included.
  friend bool operator==(const DType& a, const DType& b);

  void hash(Hasher& h) const;
  uint64_t hash() const;

  // "list(i32)?", "{a=i32, b=utf8?}", "decimal(10,2)", ...
  std::string to_string() const;
  void fmt_display(std::string& out) const;
  // The indented form of nested struct types at nesting level `level`.
  void fmt_pretty(std::string& out, int level = 0) const;
  std::string to_pretty_string() const;
  void fmt_debug(DebugWriter& w) const;

  // Decodes a type kept in its serialized form.
  static TarnelResult<DType> try_from_viewed(const ViewedDType& viewed);

  // Serialized forms (dtype/serde). Extension identifiers are resolved in the
  // session's `DTypeSession`.
  //
  // Appends this type to `fbb` and returns its root table; the caller
  // finishes the buffer (no identifier, no size prefix).
  TarnelResult<::flatbuffers::Offset<fb::dtype::DType>> write_flatbuffer(::flatbuffers::FlatBufferBuilder& fbb) const;
  // Verifies a stand-alone logical-type buffer once, then decodes its root;
  // struct field types stay in the buffer and are decoded on each use.
  static TarnelResult<DType> from_flatbuffer(ByteBuffer bytes, const TarnelSession& session);
  // Fails only for an unresolvable struct field or unserializable extension metadata.
  TarnelResult<proto::DTypeProto> to_proto() const;
  static TarnelResult<DType> from_proto(const proto::DTypeProto& proto, const TarnelSession& session);

 private:
  struct ListNode;
  using Payload = std::variant<std::monostate, Ref<const ListNode>, StructFields, ExtDTypeRef>;
  DType(DTypeKind kind, Nullability n) noexcept;

  DTypeKind kind_ = DTypeKind::Null;
  Nullability nullability_ = Nullability::Nullable;
  PType ptype_ = PType::U8;
  uint8_t precision_ = 0;
  int8_t scale_ = 0;
  uint32_t size_ = 0;
  Payload payload_;
};

// A logical type still in its serialized form (a struct field read from a
// file); the serialization that made it knows how to decode it.
class ViewedDType : public RefCounted {
 public:
  virtual TarnelResult<DType> decode() const = 0;
  // ViewedDType { flatbuffer: …, flatbuffer_loc: …, session: … }
  virtual void fmt_debug(DebugWriter& w) const = 0;
};

// The type of one struct field: an owned `DType`, or a type still in its
// serialized form that is decoded on every use (so wide files open cheaply).
class FieldDType {
 public:
  FieldDType(DType dtype) : value_(std::move(dtype)) {}
  FieldDType(Ref<const ViewedDType> viewed);

  // The owned type, or the result of decoding the viewed one (not cached).
  TarnelResult<DType> value() const;
  bool is_viewed() const { return value_.index() == 1; }
  const DType* owned() const { return std::get_if<DType>(&value_); }
  const ViewedDType* viewed() const { return is_viewed() ? std::get<1>(value_).get() : nullptr; }
  // FieldDType { inner: View(…) } or FieldDType { inner: Owned(…) }
  void fmt_debug(DebugWriter& w) const;

 private:
  std::variant<DType, Ref<const ViewedDType>> value_;
};

// The primitive type of a Primitive `DType`; "Cannot convert DType {} into
// PType" for any other kind.
TarnelResult<PType> ptype_try_from_dtype(const DType& dtype);

// Lets `DType` and friends key hash maps.
struct DTypeHash {
  size_t operator()(const DType& d) const { return static_cast<size_t>(d.hash()); }
};

}  // namespace tarnel

template <>
struct fmt::formatter<tarnel::DType> : fmt::formatter<std::string_view> {
  bool alternate = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    return it;
  }
  template <class Ctx>
  auto format(const tarnel::DType& d, Ctx& ctx) const {
    std::string s = alternate ? d.to_pretty_string() : d.to_string();
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};
