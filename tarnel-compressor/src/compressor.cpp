/*
 * Collects scheme ids into an ordered list without duplicates and turns that list into a shared
 * compressor. with_scheme guards uniqueness for the other adding methods, which call it. The
 * compressor's compress executes a chunk until it is canonical.
 */
#include "tarnel/compressor/compressor.hpp"

#include <algorithm>

#include "tarnel/array/executor/execute.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::compressor {

CompressorBuilder CompressorBuilder::default_schemes() {
  CompressorBuilder builder;
  for (std::string_view id : kDefaultSchemeIds) builder.with_scheme(id);
  return builder;
}

CompressorBuilder& CompressorBuilder::with_scheme(std::string_view scheme_id) {
  if (std::find(scheme_ids_.begin(), scheme_ids_.end(), scheme_id) != scheme_ids_.end()) {
    tarnel_panic(TarnelError::assertion_failed("scheme " + std::string(scheme_id) + " is already present in the builder"));
  }
  scheme_ids_.emplace_back(scheme_id);
  return *this;
}

CompressorBuilder& CompressorBuilder::with_compact_schemes() {
  // Goes through with_scheme, so the call panics if one of these ids is already in the builder.
  for (std::string_view id : kCompactSchemeIds) with_scheme(id);
  return *this;
}

CompressorBuilder CompressorBuilder::without_scheme(std::string_view scheme_id) const {
  CompressorBuilder copy;
  for (const std::string& id : scheme_ids_) {
    // Pushes directly, since the source list holds no duplicates; an unknown id just yields an
    // equal copy.
    if (id != scheme_id) copy.scheme_ids_.push_back(id);
  }
  return copy;
}

CompressorRef CompressorBuilder::build() const { return std::make_shared<CanonicalizingCompressor>(scheme_ids_); }

TarnelResult<ArrayRef> CanonicalizingCompressor::compress(const ArrayRef& chunk, ExecutionCtx& ctx) const {
  return execute_until_canonical(chunk, ctx);
}

}  // namespace tarnel::compressor
