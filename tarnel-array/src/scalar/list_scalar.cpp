/*
 * Reads a list or fixed-size list scalar as a borrowed tuple of optional values that share one
 * element dtype. Elements carry no type of their own, so each is paired with that dtype before it
 * is returned, cast or printed. A null tuple pointer means the list itself is null, which differs
 * from an empty list and from a null element.
 */
#include "tarnel/array/scalar/list_scalar.hpp"

#include <fmt/format.h>

#include "scalar_internal.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

TarnelResult<ListScalar> ListScalar::try_new(const DType& dtype, const std::optional<ScalarValue>& value) {
  if (!dtype.is_list() && !dtype.is_fixed_size_list()) {
    return TarnelError::other(fmt::format("Expected list scalar, found {}", dtype));
  }
  return ListScalar(dtype, value ? &value->as_tuple() : nullptr);
}

const DType& ListScalar::element_dtype() const {
  if (!dtype_->is_list() && !dtype_->is_fixed_size_list()) {
    scalar_detail::panic_other(fmt::format("`ListScalar` somehow had dtype {}", *dtype_));
  }
  return dtype_->element_type();
}

// An empty optional means a null list or an index past the end. A null element comes back as a
// scalar without a value.
std::optional<Scalar> ListScalar::element(size_t index) const {
  if (elements_ == nullptr || index >= elements_->size()) return std::nullopt;
  return Scalar(element_dtype(), (*elements_)[index]);
}

std::optional<std::vector<Scalar>> ListScalar::elements() const {
  if (elements_ == nullptr) return std::nullopt;
  std::vector<Scalar> out;
  out.reserve(elements_->size());
  for (const std::optional<ScalarValue>& e : *elements_) out.push_back(Scalar(element_dtype(), e));
  return out;
}

TarnelResult<Scalar> ListScalar::cast(const DType& target) const {
  if (!target.is_list() && !target.is_fixed_size_list()) {
    return TarnelError::other(
        fmt::format("Cannot cast {} to {}: list can only be cast to a list or fixed-size list", *dtype_, target));
  }
  // A fixed-size target must match the length exactly: three elements cast to size 2 give an
  // error, with no cutting or padding. A plain list target takes any length.
  if (target.is_fixed_size_list() && target.list_size() != len()) {
    return TarnelError::other(
        fmt::format("tried to cast to a `FixedSizeList[{}]` but had {} elements", target.list_size(), len()));
  }
  if (elements_ == nullptr) return TarnelError::other("nullness should be handled in Scalar::cast");
  const DType& target_element = target.element_type();
  ScalarValue::Tuple cast_values;
  cast_values.reserve(elements_->size());
  for (const std::optional<ScalarValue>& e : *elements_) {
    // Each element becomes a full scalar so that nested lists recurse through `Scalar::cast`. The
    // first element that fails ends the whole cast.
    TN_ASSIGN_OR_RETURN(Scalar element, Scalar::try_new(element_dtype(), e));
    TN_ASSIGN_OR_RETURN(Scalar cast_element, element.cast(target_element));
    cast_values.push_back(std::move(cast_element).into_value());
  }
  return Scalar::try_new(target, ScalarValue::tuple(std::move(cast_values)));
}

void ListScalar::fmt_display(std::string& out) const {
  if (elements_ == nullptr) {
    out += "null";
    return;
  }
  // The size prefix tells the two kinds apart: two null elements print as `fixed_size<2>[null,
  // null]`, or as `[null, null]` in a plain list.
  if (dtype_->is_fixed_size_list()) fmt::format_to(std::back_inserter(out), "fixed_size<{}>", dtype_->list_size());
  out += '[';
  bool first = true;
  for (const std::optional<ScalarValue>& e : *elements_) {
    if (!first) out += ", ";
    first = false;
    Scalar(element_dtype(), e).fmt_display(out);
  }
  out += ']';
}

}  // namespace tarnel
