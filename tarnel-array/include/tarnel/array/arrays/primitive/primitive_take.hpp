#pragma once
// Gathering primitive values at positions. Two implementations, one portable
// and one using AVX2 gathers for 32- and 64-bit values; the process uses one,
// chosen on first use from the processor's features. Every implementation
// first checks once that each index addresses a value, so a bad index (from a
// damaged file, say) is the same error on every processor and nothing outside
// the values is ever read.

#include <cstdint>
#include <string_view>

#include "tarnel/array/arrays/primitive/primitive.hpp"

namespace tarnel {

struct CpuFeatures;

class PrimitiveTakeKernel {
 public:
  // Gathers values[indices[i]] for every i; the indices are known to be in range.
  using GatherFn = ArrayRef (*)(const PrimitiveArray& values, const PrimitiveArray& indices, Validity validity);

  constexpr PrimitiveTakeKernel(std::string_view name, GatherFn gather) noexcept : name_(name), gather_(gather) {}

  std::string_view name() const { return name_; }
  // A primitive array of the values' type with one row per index and the
  // given validity. Indices must be of an integer type (a stop otherwise,
  // "Unsupported ptype {}"); signed ones are sign-extended, so a negative
  // index is out of range. An index at or past the values' length is an
  // OutOfBounds error, found before any value is read.
  TarnelResult<ArrayRef> take(const PrimitiveArray& values, const PrimitiveArray& indices, Validity validity) const;

 private:
  std::string_view name_;
  GatherFn gather_;
};

// The portable implementation (any integer index type).
const PrimitiveTakeKernel& portable_take_kernel();
// The AVX2 implementation (unsigned index types only). Only for processors with AVX2.
const PrimitiveTakeKernel& avx2_take_kernel();
// The implementation for `features`: AVX2 when present, else portable.
const PrimitiveTakeKernel& primitive_take_kernel_for(const CpuFeatures& features);
// The implementation of this process, chosen once (TARNEL_FORCE_PORTABLE=1 forces the portable one).
const PrimitiveTakeKernel& primitive_take_kernel();

namespace take_detail {
// The gather of the 8- and 16-bit values with unsigned indices, shared by both implementations.
ArrayRef take_scalar(const PrimitiveArray& values, const PrimitiveArray& indices, Validity validity);
}  // namespace take_detail

}  // namespace tarnel
