/*
 * Builds the small arrays, the sample extension type and the execution context that the aggregate
 * tests run on. Boolean data first goes through flags_of, because std::vector<bool> packs its bits
 * and offers no bool storage that a span could cover. The nullable builders split each optional
 * into a slot value and a validity flag, then turn the flags into a validity array. The execution
 * context is shared by every caller, so whatever state it holds carries over from one test to the
 * next.
 */
#pragma once
// Small arrays for the aggregate tests.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel::test {

// A validity array over `valid` (true = valid).
inline std::unique_ptr<bool[]> flags_of(const std::vector<bool>& values) {
  // The extra element keeps the allocation non-empty for an empty vector. It is left unset, so
  // callers take the length from the vector they passed in.
  std::unique_ptr<bool[]> flags(new bool[values.size() + 1]);
  for (size_t i = 0; i < values.size(); ++i) flags[i] = values[i];
  return flags;
}

inline Validity validity_of(const std::vector<bool>& valid) {
  const auto flags = flags_of(valid);
  return Validity::from_array(
      BoolArray::from_bools(std::span<const bool>(flags.get(), valid.size()), Validity::non_nullable()).into_array());
}

template <NativePType T>
ArrayRef prim(std::vector<T> values) {
  return PrimitiveArray::from_values<T>(std::span<const T>(values), Validity::non_nullable()).into_array();
}

// Nullable, with an explicit validity array; null slots hold zero.
template <NativePType T>
ArrayRef nprim(std::vector<std::optional<T>> values) {
  std::vector<T> slots;
  std::vector<bool> valid;
  for (const auto& v : values) {
    slots.push_back(v.value_or(T{}));
    valid.push_back(v.has_value());
  }
  return PrimitiveArray::from_values<T>(std::span<const T>(slots), validity_of(valid)).into_array();
}

inline ArrayRef bools(const std::vector<bool>& values) {
  const auto flags = flags_of(values);
  return BoolArray::from_bools(std::span<const bool>(flags.get(), values.size()), Validity::non_nullable())
      .into_array();
}

inline ArrayRef nbools(const std::vector<std::optional<bool>>& values) {
  std::vector<bool> bits, valid;
  for (const auto& v : values) {
    // A null row still needs a value bit, and false is used for it.
    bits.push_back(v.value_or(false));
    valid.push_back(v.has_value());
  }
  const auto flags = flags_of(bits);
  return BoolArray::from_bools(std::span<const bool>(flags.get(), values.size()), validity_of(valid)).into_array();
}

// Nullability comes from the flag and is not derived from the values, so a caller passing a
// missing string also has to ask for a nullable type.
inline ArrayRef strs(std::vector<std::optional<std::string_view>> values, bool nullable = false, bool binary = false) {
  const Nullability n = nullable ? Nullability::Nullable : Nullability::NonNullable;
  return VarBinViewArray::from_values(values, binary ? DType::binary(n) : DType::utf8(n)).into_array();
}

// An extension type of no meaning over `storage`.
struct TestExt {
  using Metadata = int;
  static Id id() {
    // One cell serves every call, so the name is interned through the same static storage each
    // time.
    static constinit IdCell cell{"test.ext"};
    return Id::intern_static(cell);
  }
};

inline DType ext_of(DType storage) { return DType::extension(ExtDTypeOf<TestExt>::make(std::move(storage), 0)); }

inline ArrayRef ext_array(ArrayRef storage) {
  // The type is built from the storage before the storage is moved into the array.
  const DType dtype = ext_of(storage.dtype());
  return ExtensionArray::make(dtype.as_extension(), std::move(storage));
}

inline ExecutionCtx& ctx() {
  // Built on the first call and kept until the program ends. As the function is inline, all test
  // sources linked together share this one context.
  static ExecutionCtx context(array_library_session());
  return context;
}

}  // namespace tarnel::test
