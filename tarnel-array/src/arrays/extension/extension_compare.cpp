/*
 * Compares an extension array with a constant or another extension array of the same type by
 * comparing their storages. The result is the storage comparison itself and is not wrapped again.
 * An empty optional declines the pair, and the kernel registered here offers the same function to
 * the executor.
 */
#include "tarnel/array/arrays/extension/extension_compare.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar/ext_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp"

namespace tarnel {

namespace {

struct ExtensionCompare {
  using Encoding = Extension;
  static constexpr std::string_view name = "Extension";
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx&) {
    return extension_compare(array, other, op);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> extension_compare(const ArrayRef& array, const ArrayRef& other,
                                                        CompareOperator op) {
  const ArrayRef& storage = ExtensionArray::from_array(array)->storage();
  ArrayRef rhs;
  if (other.is<Constant>()) {
    const Scalar& scalar = other.data<Constant>().scalar;
    // The types must agree before the storages are compared: a stored 5 could count days in one
    // type and seconds in another. Nullability may differ.
    if (!scalar.dtype().eq_ignore_nullability(array.dtype())) return std::optional<ArrayRef>();
    // The constant is unwrapped to its storage value and repeated to the array's length, so both
    // sides have matching rows.
    rhs = ConstantArray::make(scalar.as_extension().to_storage_scalar(), array.len());
  } else if (other.is<Extension>() && other.dtype().eq_ignore_nullability(array.dtype())) {
    rhs = ExtensionArray::from_array(other)->storage();
  } else {
    return std::optional<ArrayRef>();
  }
  // The array's storage stays on the left, so an ordering operator such as less-than keeps its
  // direction.
  TN_ASSIGN_OR_RETURN(ArrayRef compared, binary_array(storage, std::move(rhs), to_operator(op)));
  return std::optional<ArrayRef>(std::move(compared));
}

void register_extension_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), Extension::id(),
                        registered_execute_parent_kernel<Extension, CompareExecuteAdaptor<ExtensionCompare>>());
}

}  // namespace tarnel
