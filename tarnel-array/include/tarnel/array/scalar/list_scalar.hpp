#pragma once
// `ListScalar`: the view of a List or FixedSizeList scalar, borrowed from it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"

namespace tarnel {

class Scalar;

class ListScalar {
 public:
  // "Expected list scalar, found {}" for a type of another kind.
  static TarnelResult<ListScalar> try_new(const DType& dtype, const std::optional<ScalarValue>& value);

  const DType& dtype() const noexcept { return *dtype_; }
  const DType& element_dtype() const;
  bool is_null() const noexcept { return elements_ == nullptr; }
  // The number of elements, 0 for a null list.
  size_t len() const noexcept { return elements_ == nullptr ? 0 : elements_->size(); }
  bool is_empty() const noexcept { return len() == 0; }
  // The element values, null for a null list.
  const ScalarValue::Tuple* element_values() const noexcept { return elements_; }

  // Element `index` as a scalar of the element type; none past the end or for a null list.
  std::optional<Scalar> element(size_t index) const;
  // Every element as a scalar of the element type; none for a null list.
  std::optional<std::vector<Scalar>> elements() const;

  // To a List, or a FixedSizeList of as many elements; each element is cast
  // to the target's element type.
  TarnelResult<Scalar> cast(const DType& target) const;

  // "null", "[1i32, null]", or "fixed_size<2>[1i32, null]".
  void fmt_display(std::string& out) const;

 private:
  ListScalar(const DType& dtype, const ScalarValue::Tuple* elements) noexcept : dtype_(&dtype), elements_(elements) {}
  const DType* dtype_;
  const ScalarValue::Tuple* elements_;
};

}  // namespace tarnel
