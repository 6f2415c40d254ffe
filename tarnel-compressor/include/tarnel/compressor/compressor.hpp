#pragma once
// `Compressor`: what the write path asks to choose encodings for one chunk.
// The cascading compressor implements it.

#include <memory>
#include <string_view>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/error/error.hpp"

// Compressed bytes must not depend on how the compiler contracts floating-point
// expressions (ratios decide which scheme wins).
#ifdef __FAST_MATH__
#error "tarnel is built without -ffast-math: compression choices must not depend on floating-point shortcuts"
#endif

namespace tarnel::compressor {

class Compressor {
 public:
  virtual ~Compressor() = default;
  // The chunk in an encoding of the compressor's choice, same type and length.
  virtual TarnelResult<ArrayRef> compress(const ArrayRef& chunk, ExecutionCtx& ctx) const = 0;
};

using CompressorRef = std::shared_ptr<const Compressor>;

// The integer dictionary scheme, left out of the compressor of dictionary codes.
inline constexpr std::string_view kIntDictSchemeId = "tarnel.int.dict";

}  // namespace tarnel::compressor
