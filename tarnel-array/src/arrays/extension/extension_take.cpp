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
    TN_ASSIGN_OR_RETURN(ArrayRef taken, ExtensionArray::from_array(values)->take(codes));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

}  // namespace

TarnelResult<ArrayRef> ExtensionArray::take(const ArrayRef& indices) const {
  TN_ASSIGN_OR_RETURN(ArrayRef storage, tarnel::take(this->storage(), indices));
  return rewrap(std::move(storage));
}

void register_extension_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), Extension::id(),
                        registered_execute_parent_kernel<Extension, TakeExecuteAdaptor<ExtensionSelect>>());
}

}  // namespace tarnel
