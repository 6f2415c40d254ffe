#pragma once
// The writer's scheme lists and the compressor built from them.

#include <memory>
#include <string_view>
#include <vector>

#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/scheme.hpp"

namespace tarnel::btrblocks {

using compressor::CascadingCompressor;
using compressor::SchemeRef;

// An ordered list of schemes: the order in which the compressor evaluates them.
class CompressorBuilder {
 public:
  CompressorBuilder() = default;
  explicit CompressorBuilder(std::vector<SchemeRef> schemes) : schemes_(std::move(schemes)) {}

  const std::vector<SchemeRef>& schemes() const { return schemes_; }
  // A copy without the scheme named `name` (the others keep their order).
  CompressorBuilder without_scheme(std::string_view name) const;
  std::shared_ptr<const CascadingCompressor> build() &&;
  std::shared_ptr<const CascadingCompressor> build() const& { return CompressorBuilder(*this).build(); }

 private:
  friend CompressorBuilder with_scheme(CompressorBuilder builder, SchemeRef scheme);
  std::vector<SchemeRef> schemes_;
};

// The 19 default schemes, in their fixed order.
CompressorBuilder default_scheme_list();
// Appends one scheme; one already in the list stops the program with
// "scheme SchemeId { name: \"...\" } is already present in the builder".
CompressorBuilder with_scheme(CompressorBuilder builder, SchemeRef scheme);
// The compact strategy's four additions, appended in order (23 schemes after the defaults).
CompressorBuilder with_compact_schemes(CompressorBuilder builder);

// The compressor of the default list.
std::shared_ptr<const CascadingCompressor> default_compressor();

}  // namespace tarnel::btrblocks
