#pragma once
// `Compressor`: what the write path asks to choose encodings for one chunk.
// The cascading compressor implements it; until it lands, `build` gives a
// stand-in that executes every chunk to its canonical form.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::compressor {

class Compressor {
 public:
  virtual ~Compressor() = default;
  // The chunk in an encoding of the compressor's choice, same type and length.
  virtual TarnelResult<ArrayRef> compress(const ArrayRef& chunk, ExecutionCtx& ctx) const = 0;
};

using CompressorRef = std::shared_ptr<const Compressor>;

// The scheme set of the default compressor, in its fixed order.
inline constexpr std::string_view kDefaultSchemeIds[] = {
    "tarnel.int.for",      "tarnel.int.zigzag",    "tarnel.int.bitpacking", "tarnel.int.sparse",
    "tarnel.int.dict",     "tarnel.int.runend",    "tarnel.int.sequence",   "tarnel.int.rle",
    "tarnel.float.alp",    "tarnel.float.alprd",   "tarnel.float.dict",     "tarnel.float.sparse",
    "tarnel.float.rle",    "tarnel.string.dict",   "tarnel.string.fsst",    "tarnel.string.sparse",
    "tarnel.binary.dict",  "tarnel.decimal.byte_parts", "tarnel.ext.temporal",
};

// Appended, in this order, for the compact strategy.
inline constexpr std::string_view kCompactSchemeIds[] = {
    "tarnel.string.zstd", "tarnel.binary.zstd", "tarnel.int.pco", "tarnel.float.pco"};

// The integer dictionary scheme, left out of the compressor of dictionary codes.
inline constexpr std::string_view kIntDictSchemeId = "tarnel.int.dict";

// An ordered list of compression schemes, by identifier.
class CompressorBuilder {
 public:
  // The 19 default schemes.
  static CompressorBuilder default_schemes();
  // An empty list.
  CompressorBuilder() = default;

  // Appends one scheme; a scheme already present stops the program with
  // "scheme {} is already present in the builder".
  CompressorBuilder& with_scheme(std::string_view scheme_id);
  // The four compact schemes appended.
  CompressorBuilder& with_compact_schemes();
  // A copy without the scheme `scheme_id` (the others keep their order).
  CompressorBuilder without_scheme(std::string_view scheme_id) const;

  std::span<const std::string> scheme_ids() const { return scheme_ids_; }

  CompressorRef build() const;

 private:
  std::vector<std::string> scheme_ids_;
};

// Executes each chunk to its canonical form: the stand-in compressor.
class CanonicalizingCompressor final : public Compressor {
 public:
  explicit CanonicalizingCompressor(std::vector<std::string> scheme_ids) : scheme_ids_(std::move(scheme_ids)) {}
  TarnelResult<ArrayRef> compress(const ArrayRef& chunk, ExecutionCtx& ctx) const override;
  std::span<const std::string> scheme_ids() const { return scheme_ids_; }

 private:
  std::vector<std::string> scheme_ids_;
};

}  // namespace tarnel::compressor
