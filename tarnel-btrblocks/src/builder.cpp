/*
 * Turns ordered scheme lists into compressors. Schemes added later pass through with_scheme, which
 * refuses a repeated id, while the default list goes straight into the builder without that check.
 */
#include "tarnel/btrblocks/builder.hpp"

#include <string>

#include "scheme_list.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::btrblocks {

// Moves the list out of the builder; the const overload builds from a copy instead.
std::shared_ptr<const CascadingCompressor> CompressorBuilder::build() && {
  return std::make_shared<const CascadingCompressor>(std::move(schemes_));
}

CompressorBuilder default_scheme_list() { return CompressorBuilder(default_schemes()); }

CompressorBuilder with_scheme(CompressorBuilder builder, SchemeRef scheme) {
  const compressor::SchemeId id = scheme->id();
  for (SchemeRef present : builder.schemes_) {
    if (present->id() == id) {
      tarnel_stop("scheme " + to_debug_string(id) + " is already present in the builder");
    }
  }
  builder.schemes_.push_back(scheme);
  return builder;
}

CompressorBuilder with_compact_schemes(CompressorBuilder builder) {
  for (SchemeRef scheme : compact_schemes()) builder = with_scheme(std::move(builder), scheme);
  return builder;
}

std::shared_ptr<const CascadingCompressor> default_compressor() {
  // Built once on first use and shared by all callers; initialisation of a local static is
  // thread-safe.
  static const std::shared_ptr<const CascadingCompressor> compressor = default_scheme_list().build();
  return compressor;
}

}  // namespace tarnel::btrblocks
