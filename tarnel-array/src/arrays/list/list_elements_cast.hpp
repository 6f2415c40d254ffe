#pragma once
// Casts of list-like arrays (list, list view, fixed-size list): the elements
// are cast lazily to the target's element type, the validity to the target's
// nullability, everything else is shared. The reduce form declines when the
// validity cannot be cast without reading it; the kernel reads it.
//
// L provides:
//     using Encoding = List;
//     static constexpr std::string_view name = "List";
//     static bool accepts(const ArrayRef& array, const DType& target);
//     static const ArrayRef& elements(const ArrayRef& array);
//     static ArrayRef rebuild(const ArrayRef& array, ArrayRef elements, Validity validity);

#include <optional>
#include "tarnel/array/array/encoding_tables.hpp"
#include <string_view>

#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel::list_cast_detail {

template <class L>
struct ElementsCast {
  using Rewrite = TarnelResult<std::optional<ArrayRef>>;
  using Encoding = typename L::Encoding;
  static constexpr std::string_view name = L::name;

  static Rewrite with_cast_elements(const ArrayRef& array, const DType& target, Validity validity) {
    TN_ASSIGN_OR_RETURN(ArrayRef elements, L::elements(array).cast(target.element_type()));
    return std::optional<ArrayRef>(L::rebuild(array, std::move(elements), std::move(validity)));
  }

  static Rewrite cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    if (!L::accepts(array, target)) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
    TN_ASSIGN_OR_RETURN(Validity cast, std::move(validity).cast_nullability(target.nullability(), array.len(), ctx));
    return with_cast_elements(array, target, std::move(cast));
  }

  static Rewrite reduce_cast(const ArrayRef& array, const DType& target) {
    if (!L::accepts(array, target)) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
    TN_ASSIGN_OR_RETURN(std::optional<Validity> cast,
                        std::move(validity).reduce_cast_nullability(target.nullability(), array.len()));
    if (!cast) return std::optional<ArrayRef>();
    return with_cast_elements(array, target, std::move(*cast));
  }

  // The `CastExecuteAdaptor` for ("tarnel.cast", the encoding); the reduce
  // form is the encoding's own parent rule.
  static void register_kernels(const EncodingTables& tables) {
    tables.execute_parent(CastFn::id(), Encoding::id(),
                          registered_execute_parent_kernel<Encoding, CastExecuteAdaptor<ElementsCast>>());
  }
};

}  // namespace tarnel::list_cast_detail
