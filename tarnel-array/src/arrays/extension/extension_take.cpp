// The take of an extension child of a lazy take: the storage is taken, the
// extension type keeps its identity with the taken storage's nullability.
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"

namespace tarnel {

namespace {

struct ExtensionSelect {
  using Encoding = Extension;
  static constexpr std::string_view name = "Extension";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes, ExecutionCtx&) {
    const ExtensionArray ext = *ExtensionArray::from_array(values);
    TN_ASSIGN_OR_RETURN(ArrayRef storage, tarnel::take(ext.storage(), codes));
    // The type is read off the storage before the storage is handed over.
    ExtDTypeRef dtype = ext.ext_dtype()->with_nullability(storage.dtype().nullability());
    TN_ASSIGN_OR_RETURN(ArrayRef taken, ExtensionArray::try_new(std::move(dtype), std::move(storage)));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

}  // namespace

void register_extension_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), Extension::id(),
                        registered_execute_parent_kernel<Extension, TakeExecuteAdaptor<ExtensionSelect>>());
}

}  // namespace tarnel
