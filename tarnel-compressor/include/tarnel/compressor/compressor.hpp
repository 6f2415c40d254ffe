#pragma once
// `Compressor`: what the write path asks to choose encodings for one chunk.
// The cascading compressor implements it.

#include <array>
#include <memory>
#include <optional>
#include <span>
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
  // `compress(chunk)`, or none when its root is certainly no output of one
  // of the schemes named `schemes`: a caller that compresses a chunk only to
  // look at its root skips that work when it can be told no (the dictionary
  // layout's probe, for one column of each of thousands of small files, used
  // to compress every column twice), and the first verdicts of the answer
  // are not made again for the compression.
  virtual TarnelResult<std::optional<ArrayRef>> compress_if_root_may_be(const ArrayRef& chunk,
                                                                        std::span<const std::string_view> schemes,
                                                                        ExecutionCtx& ctx) const {
    (void)schemes;
    TN_ASSIGN_OR_RETURN(ArrayRef compressed, compress(chunk, ctx));
    return std::optional<ArrayRef>(std::move(compressed));
  }
};

using CompressorRef = std::shared_ptr<const Compressor>;

// The integer dictionary scheme, left out of the compressor of dictionary codes.
inline constexpr std::string_view kIntDictSchemeId = "tarnel.int.dict";
// The four dictionary schemes, in the order int, float, string, binary.
inline constexpr std::array<std::string_view, 4> kDictSchemeIds = {kIntDictSchemeId, "tarnel.float.dict",
                                                                   "tarnel.string.dict", "tarnel.binary.dict"};

}  // namespace tarnel::compressor
