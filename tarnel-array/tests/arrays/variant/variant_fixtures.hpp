#pragma once
// Variant test values: a struct scalar (a variant object) from named fields.

#include <string>
#include <utility>
#include <vector>

#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel::test {

inline Scalar object(std::vector<std::pair<std::string, Scalar>> fields) {
  std::vector<FieldName> names;
  std::vector<DType> dtypes;
  ScalarValue::Tuple values;
  for (auto& [name, value] : fields) {
    names.emplace_back(name);
    dtypes.push_back(value.dtype());
    values.push_back(value.value());
  }
  return *Scalar::try_new(
      DType::struct_(StructFields::from_dtypes(FieldNames(std::move(names)), std::move(dtypes)), Nullability::NonNullable),
      ScalarValue::tuple(std::move(values)));
}

}  // namespace tarnel::test
