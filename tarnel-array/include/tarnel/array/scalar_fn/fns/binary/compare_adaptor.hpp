#pragma once
// The execute-parent adaptor of a comparison over one encoding's array.
//
// It settles what no encoding should repeat: the operator (anything but a
// comparison declines), the side (a child on the right is compared from the
// left with the mirrored operator, so each encoding implements one operand
// order), an empty child (an empty Bool array) and a null constant on the
// other side (a null Bool constant). The result is nullable when either
// operand's type is.
//
// K provides:
//     using Encoding = Dict;
//     static constexpr std::string_view name = "Dict";
//     static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
//                                                          CompareOperator op, ExecutionCtx&);
// Registration:
//     kernels.register_execute_parent(kernel_key_hash(BinaryFn::id(), Dict::id()),
//                                     execute_parent_kernel<CompareExecuteAdaptor<DictCompare>>());

#include <optional>
#include <string>

#include "tarnel/array/arrays/scalar_fn/exact_scalar_fn.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

template <class K>
struct CompareExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) {
    w.unit(std::string("CompareExecuteAdaptor(") + std::string(K::name) + ")");
  }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (!child.is<typename K::Encoding>() || child_index > 1) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(const BinaryOpts* opts, match_exact_scalar_fn<BinaryFn>(parent));
    if (opts == nullptr) return std::optional<ArrayRef>();
    // And, Or and arithmetic are not this adaptor's: the conversion's error only means "decline".
    const TarnelResult<CompareOperator> compare = compare_operator_try_from(opts->op);
    if (!compare.ok()) return std::optional<ArrayRef>();
    const CompareOperator op = child_index == 0 ? *compare : mirror(*compare);
    const ArrayRef& other = parent.slots()[1 - child_index];
    if (!other) tarnel_stop("ScalarFnArray child slot");
    const Nullability nullability =
        child.dtype().is_nullable() || other.dtype().is_nullable() ? Nullability::Nullable : Nullability::NonNullable;
    if (child.len() == 0) {
      TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(DType::boolean(nullability)));
      return std::optional<ArrayRef>(std::move(empty).into_array());
    }
    if (other.is<Constant>() && other.data<Constant>().scalar.is_null()) {
      return std::optional<ArrayRef>(
          ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), child.len()));
    }
    return K::compare(child, other, op, ctx);
  }
};

}  // namespace tarnel
