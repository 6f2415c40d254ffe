/*
 * Lays a logical extension type over one storage child, which holds the rows in slot 0 while the
 * dtype says what they mean. Length, nulls and single values are read from the storage row for
 * row, and a value read out is wrapped in the extension dtype again. `try_new` matches the storage
 * dtype before it assembles the parts, and `build` asks the serialized children for that same
 * dtype. Constant storage lets `reduce` replace the whole array with a constant.
 */
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/array/slot_names.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/builders/extension_builder.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// A missing child is a broken invariant, so it stops the program instead of returning an error.
// The reference points into the array's own slots and must not outlive it.
const ArrayRef& storage_slot(const ArrayRef& array) {
  if (array.slots().empty() || !array.slots()[0]) tarnel_panic(TarnelError::assertion_failed("ExtensionArray storage slot"));
  return array.slots()[0];
}

}  // namespace

Id Extension::id() {
  static constinit IdCell cell{"tarnel.ext"};
  return Id::intern_static(cell);
}

// A wrong slot count or an empty slot stops the program, while a wrong length or a dtype that is
// not an extension comes back as an error the caller can report.
TarnelResult<void> Extension::validate(const Data&, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (slots.size() != 1 || !slots[0]) tarnel_panic(TarnelError::assertion_failed("ExtensionArray storage slot"));
  if (slots[0].len() != len) {
    return TarnelError::other(
        fmt::format("ExtensionArray length {} does not match outer length {}", slots[0].len(), len));
  }
  if (!dtype.is_extension()) return TarnelError::other("not an extension dtype");
  return ok();
}

// The extension adds no nulls of its own: a nullable array has exactly its storage's nulls, and a
// non-nullable one is answered without looking at the storage.
TarnelResult<Validity> Extension::validity(const Data&, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  return storage_slot(array).validity();
}

TarnelResult<Scalar> Extension::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  if (!array.dtype().is_extension()) {
    tarnel_panic(TarnelError::assertion_failed("extension array somehow did not have an extension dtype"));
  }
  TN_ASSIGN_OR_RETURN(Scalar storage, storage_slot(array).scalar_at(index, ctx));
  // A stored value the extension refuses (a damaged file) is an error, not a stop.
  return Scalar::try_extension(array.dtype().as_extension(), std::move(storage));
}

std::string Extension::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"storage"};
  return fixed_slot_name(kNames, slot);
}

TarnelResult<void> Extension::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                                ExecutionCtx& ctx) {
  // The cast yields null for a builder of another kind. Rows then go straight into the inner
  // storage builder, so no value is wrapped on the way.
  auto* target = builder_as<ExtensionBuilder>(builder);
  if (target == nullptr) return TarnelError::other("append_to_builder for Extension requires an ExtensionBuilder");
  return storage_slot(array).append_to_builder(target->storage_builder(), ctx);
}

// Storage that repeats 5 over 1000 rows becomes a 1000-row constant of the extension value 5. An
// empty optional means there is nothing to rewrite; a constant the extension type refuses is an
// error.
TarnelResult<std::optional<ArrayRef>> Extension::reduce(const Data&, const ArrayRef& array) {
  std::optional<Scalar> constant = as_constant(storage_slot(array));
  if (!constant) return std::optional<ArrayRef>{};
  TN_ASSIGN_OR_RETURN(Scalar value, Scalar::try_extension(array.dtype().as_extension(), *std::move(constant)));
  return std::optional<ArrayRef>(ConstantArray::make(std::move(value), array.len()));
}

// ---- ExtensionArray ------------------------------------------------------------------

TarnelResult<ArrayRef> ExtensionArray::try_new(ExtDTypeRef ext, ArrayRef storage) {
  // Nullability counts in this comparison: a type over non-nullable i64 refuses nullable i64
  // storage, which is why `rewrap` adjusts the type first.
  if (!(ext->storage_dtype() == storage.dtype())) {
    return TarnelError::other("Tried to create an `ExtensionArray` with an incompatible storage array");
  }
  // Read before the storage is moved into the slots.
  const uint64_t len = storage.len();
  ArraySlots slots;
  slots.push_back(std::move(storage));
  return tarnel::into_array(ArrayParts<Extension>{EmptyArrayData{}, DType::extension(std::move(ext)), len, std::move(slots),
                                          std::nullopt});
}

// For callers that have already matched the dtypes, since a mismatch here stops the program.
ArrayRef ExtensionArray::make(ExtDTypeRef ext, ArrayRef storage) {
  return tarnel_expect(try_new(std::move(ext), std::move(storage)), "Unable to create `ExtensionArray`");
}

std::optional<ExtensionArray> ExtensionArray::from_array(ArrayRef array) {
  if (!array.is<Extension>()) return std::nullopt;
  return ExtensionArray(std::move(array));
}

const ArrayRef& ExtensionArray::storage() const { return storage_slot(array_); }

TarnelResult<ArrayParts<Extension>> ExtensionArray::build(const DType& dtype, uint64_t len,
                                                          std::span<const uint8_t> metadata,
                                                          const ArrayChildren& children) {
  TN_TRY(plugin_input::no_metadata(metadata, "ExtensionArray expects empty metadata, got {} bytes"));
  if (!dtype.is_extension()) return TarnelError::other("Not an extension DType");
  TN_TRY(plugin_input::child_count(children, 1, "Expected 1 child, got {}"));
  // The child is requested with the dtype the extension names and the parent's own length, so the
  // node needs no metadata to describe it.
  TN_ASSIGN_OR_RETURN(ArrayRef storage, children.get(0, dtype.as_extension()->storage_dtype(), len));
  ArraySlots slots;
  slots.push_back(std::move(storage));
  return ArrayParts<Extension>{EmptyArrayData{}, dtype, len, std::move(slots), std::nullopt};
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Extension>;

}  // namespace tarnel
