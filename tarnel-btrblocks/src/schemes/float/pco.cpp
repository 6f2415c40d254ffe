// The float Pcodec scheme ("tarnel.float.pco"): an f16, f32 or f64 column
// through the Pco codec.
#include "schemes/pco_scheme.hpp"

namespace tarnel::btrblocks {

namespace {

struct FloatColumns {
  static constexpr compressor::SchemeId id{"tarnel.float.pco"};
  static bool matches(const DType& dtype) { return dtype.is_float(); }
  static bool declines(PType) { return false; }
};

}  // namespace

const compressor::CompressorScheme& float_pco_scheme() { return compressor::scheme_table<PcoScheme<FloatColumns>>(); }

}  // namespace tarnel::btrblocks
