// Kernels of frame-of-reference arrays that work on the encoded child:
// equality with a constant (the constant minus the reference, a bijection
// under wrapping) and take.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>

#include "for_registration.hpp"
#include "tarnel/fastlanes/for.hpp"

namespace tarnel::fastlanes {

namespace {

TarnelResult<std::optional<ArrayRef>> for_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op,
                                                  ExecutionCtx&) {
  const std::optional<FoRArray> view = FoRArray::from_array(array);
  if (!view || (op != CompareOperator::Eq && op != CompareOperator::NotEq)) return std::optional<ArrayRef>();
  const std::optional<Scalar> constant = as_constant(other);
  if (!constant || !constant->dtype().is_primitive() || constant->dtype().as_ptype() != view->ptype()) {
    return std::optional<ArrayRef>();
  }
  const std::optional<PValue> value = constant->as_primitive().pvalue();
  if (!value) return std::optional<ArrayRef>();
  return match_each_integer_ptype(view->ptype(), [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
    using U = std::make_unsigned_t<T>;
    const T reference = *view->reference().as_primitive().typed_value<T>();
    const T shifted = static_cast<T>(static_cast<U>(static_cast<U>(value->get<T>()) - static_cast<U>(reference)));
    ArrayRef rhs = ConstantArray::make(Scalar::primitive(shifted, constant->dtype().nullability()), array.len());
    TN_ASSIGN_OR_RETURN(ArrayRef out, binary_array(view->encoded(), std::move(rhs), to_operator(op)));
    return std::optional<ArrayRef>(std::move(out));
  });
}

TarnelResult<std::optional<ArrayRef>> for_take(const ArrayRef& values, const ArrayRef& codes, ExecutionCtx&) {
  const std::optional<FoRArray> view = FoRArray::from_array(values);
  if (!view) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef taken, view->encoded().take(codes));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FoRArray::try_new(std::move(taken), view->reference()));
  return std::optional<ArrayRef>(std::move(out));
}

struct FoRCompare {
  using Encoding = FoR;
  static constexpr std::string_view name = "FoR";
  static constexpr auto compare = &for_compare;
};

struct FoRTake {
  using Encoding = FoR;
  static constexpr std::string_view name = "FoR";
  static constexpr auto take = &for_take;
};

}  // namespace

void register_for_compute(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), FoR::id(), execute_parent_kernel<CompareExecuteAdaptor<FoRCompare>>());
  tables.execute_parent(Dict::id(), FoR::id(), execute_parent_kernel<TakeExecuteAdaptor<FoRTake>>());
}

}  // namespace tarnel::fastlanes
