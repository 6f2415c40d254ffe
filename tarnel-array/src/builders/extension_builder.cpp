/*
 * Builds an extension array by passing rows and validity on to a builder of the storage dtype, and
 * puts the extension dtype back on when finishing.
 */
#include "tarnel/array/builders/extension_builder.hpp"

#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

std::unique_ptr<ExtensionBuilder> ExtensionBuilder::with_capacity(const DType& dtype, uint64_t capacity) {
  return std::make_unique<ExtensionBuilder>(dtype,
                                            builder_with_capacity(dtype.as_extension()->storage_dtype(), capacity));
}

ExtensionBuilder::ExtensionBuilder(DType dtype, std::unique_ptr<ArrayBuilder> storage)
    : dtype_(std::move(dtype)), storage_(std::move(storage)) {}

TarnelResult<void> ExtensionBuilder::append_scalar(const Scalar& scalar) {
  // Compared with the extension dtype before unwrapping, as the storage builder sees just the
  // storage scalar.
  if (!(scalar.dtype() == dtype_)) {
    return TarnelError::other(
        fmt::format("ExtensionBuilder expected scalar with dtype {}, got {}", dtype_, scalar.dtype()));
  }
  return storage_->append_scalar(scalar.as_extension().to_storage_scalar());
}

// Nulls are kept in the storage; this builder holds no validity of its own.
TarnelResult<void> ExtensionBuilder::set_validity(const Mask& validity) { return storage_->set_validity(validity); }

ArrayRef ExtensionBuilder::finish() {
  // Checked first, so the storage is not finished for a dtype that cannot wrap it.
  if (!dtype_.is_extension()) TN_UNREACHABLE();
  // The storage was built for exactly the storage type: a refusal stops.
  return ExtensionArray::make(dtype_.as_extension(), storage_->finish());
}

}  // namespace tarnel
