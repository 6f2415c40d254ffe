// The zip of two extension arrays of one type is that type over the zip of
// their storages, left lazy: the storages' own encodings answer it, each
// executed once, never run by run.
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip_adaptor.hpp"

namespace tarnel {

namespace {

struct ExtensionZip {
  using Encoding = Extension;
  static constexpr std::string_view name = "Extension";
  static TarnelResult<std::optional<ArrayRef>> zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                   const ArrayRef& mask, ExecutionCtx&) {
    const std::optional<ExtensionArray> t = ExtensionArray::from_array(if_true);
    const std::optional<ExtensionArray> f = ExtensionArray::from_array(if_false);
    if (!t || !f) return std::optional<ArrayRef>();
    TN_TRY(zip_return_dtype(if_true.dtype(), if_false.dtype()));
    TN_ASSIGN_OR_RETURN(ArrayRef storage, zip_array(t->storage(), f->storage(), mask));
    return std::optional<ArrayRef>(t->rewrap(std::move(storage)));
  }
};

}  // namespace

void register_extension_zip(const EncodingTables& tables) {
  tables.execute_parent(ZipFn::id(), Extension::id(),
                        registered_execute_parent_kernel<Extension, ZipExecuteAdaptor<ExtensionZip>>());
}

}  // namespace tarnel
