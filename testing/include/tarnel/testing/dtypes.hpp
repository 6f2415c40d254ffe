#pragma once
// Short names for the logical types tests write most often. A test file says
// which it uses: `using test::N; using test::i32;` and so on.

#include <string>
#include <utility>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::test {

inline constexpr Nullability N = Nullability::NonNullable;
inline constexpr Nullability Y = Nullability::Nullable;

inline DType prim(PType p, Nullability n = N) { return DType::primitive(p, n); }
inline DType i32(Nullability n = N) { return prim(PType::I32, n); }
inline DType i64(Nullability n = N) { return prim(PType::I64, n); }
inline DType utf8(Nullability n = N) { return DType::utf8(n); }

// A struct type with these field names and types.
inline DType strct(std::vector<std::string> names, std::vector<DType> types, Nullability n = N) {
  std::vector<FieldName> field_names(names.begin(), names.end());
  return DType::struct_(StructFields::from_dtypes(FieldNames(std::move(field_names)), std::move(types)), n);
}

// A struct type of one field "a" whose type is kept in serialized form and
// does not decode ("Other error: field type does not decode").
inline DType struct_with_undecodable_field(Nullability n = N) {
  class Undecodable final : public ViewedDType {
   public:
    TarnelResult<DType> decode() const override { return TarnelError::other("field type does not decode"); }
    void fmt_debug(DebugWriter& w) const override { w.unit("Undecodable"); }
  };
  std::vector<FieldDType> types;
  types.emplace_back(Ref<const ViewedDType>(make_ref<Undecodable>()));
  return DType::struct_(StructFields(FieldNames{"a"}, std::move(types)), n);
}

}  // namespace tarnel::test
