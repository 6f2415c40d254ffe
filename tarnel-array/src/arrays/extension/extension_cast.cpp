/*
 * Casts an extension array by casting its storage. A target of the same extension type gets the
 * storage cast to the target's storage dtype and wrapped again; for another target the storage is
 * cast directly and the extension falls away. The optimizer rule comes in through
 * `extension_reduce_cast`, which may decline after a failure, while the registered execution
 * kernel calls `extension_cast` and passes the error on.
 */
#include "tarnel/array/arrays/extension/extension_cast.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/stats/trace_warn.hpp"

namespace tarnel {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;

struct ExtensionCast {
  using Encoding = Extension;
  static constexpr std::string_view name = "Extension";
  static Rewrite cast(const ArrayRef& array, const DType& target, ExecutionCtx&) {
    return extension_cast(array, target);
  }
};

}  // namespace

// A storage that refuses only a change of nullability leaves the cast to the
// executor, whose cast reports it.
Rewrite extension_reduce_cast(const ArrayRef& array, const DType& target) {
  Rewrite cast = extension_cast(array, target);
  if (cast.ok() || !array.dtype().eq_ignore_nullability(target)) return cast;
  trace_warn("tarnel_array::arrays::extension::compute::cast",
             fmt::format("Failed to cast storage array: {}", cast.error().to_string()));
  // An empty result means no rewrite, so the cast node stays in place for execution.
  return std::optional<ArrayRef>();
}

Rewrite extension_cast(const ArrayRef& array, const DType& target) {
  const ArrayRef& storage = ExtensionArray::from_array(array)->storage();
  if (array.dtype().eq_ignore_nullability(target)) {
    // The type comes from the target, not the array, because the two may differ in nullability and
    // `make` demands an exact match with the cast storage.
    const ExtDTypeRef& ext = target.as_extension();
    TN_ASSIGN_OR_RETURN(ArrayRef cast, storage.cast(ext->storage_dtype()));
    return std::optional<ArrayRef>(ExtensionArray::make(ext, std::move(cast)));
  }
  // With i64 storage and an i32 target, this is a plain i64 to i32 cast.
  TN_ASSIGN_OR_RETURN(ArrayRef cast, storage.cast(target));
  return std::optional<ArrayRef>(std::move(cast));
}

void register_extension_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), Extension::id(),
                        registered_execute_parent_kernel<Extension, CastExecuteAdaptor<ExtensionCast>>());
}

}  // namespace tarnel
