/*
 * Implements an array whose rows are all null, so that its length is the only thing it holds.
 * Validity and single values are answered without looking at the array, and appending passes just
 * a row count to the builder. The adapter instantiated at the end ties these operations to the
 * encoding.
 */
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/array/plugin_input.hpp"

#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/builders/null_builder.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

Id Null::id() {
  static constinit IdCell cell{"tarnel.null"};
  return Id::intern_static(cell);
}

TarnelResult<void> Null::validate(const Data&, const DType& dtype, uint64_t, std::span<const ArrayRef> slots) {
  if (!dtype.is_null()) return TarnelError::other("NullArray dtype must be DType::Null");
  if (!slots.empty()) return TarnelError::other(fmt::format("NullArray expects no slots, got {}", slots.size()));
  return ok();
}

TarnelResult<Validity> Null::validity(const Data&, const ArrayRef&) { return Validity::all_invalid(); }

// A default Scalar is the null value, the same for any index.
TarnelResult<Scalar> Null::scalar_at(const Data&, const ArrayRef&, uint64_t, ExecutionCtx&) { return Scalar(); }

std::string Null::slot_name(const Data&, size_t slot) {
  // There are no slots, so every index is out of bounds and asking for a name is a caller's error.
  tarnel_panic(TarnelError::other(fmt::format("NullArray slot_name index {} out of bounds", slot)));
}

TarnelResult<void> Null::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder, ExecutionCtx&) {
  // The builder is checked before anything is appended, so one of another type is refused
  // unchanged.
  NullBuilder* nulls = builder_as<NullBuilder>(builder);
  if (nulls == nullptr) return TarnelError::other("append_to_builder for Null requires a NullBuilder");
  nulls->append_nulls(array.len());
  return ok();
}

ArrayRef NullArray::make(uint64_t len) {
  return into_array(ArrayParts<Null>{EmptyArrayData{}, DType::null(), len, {}, std::nullopt});
}

TarnelResult<ArrayParts<Null>> NullArray::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata) {
  TN_TRY(plugin_input::no_metadata(metadata, "NullArray expects empty metadata, got {} bytes"));
  // The type is kept as given instead of being replaced by DType::null(); Null::validate is the
  // check that refuses another type.
  return ArrayParts<Null>{EmptyArrayData{}, dtype, len, {}, std::nullopt};
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Null>;

}  // namespace tarnel
