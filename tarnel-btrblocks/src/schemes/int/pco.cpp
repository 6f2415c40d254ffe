// The integer Pcodec scheme ("tarnel.int.pco"): an integer column of 16 bits
// or more through the Pco codec. 8-bit integers are not offered to the codec.
#include "schemes/pco_scheme.hpp"

namespace tarnel::btrblocks {

namespace {

struct IntegerColumns {
  static constexpr compressor::SchemeId id{"tarnel.int.pco"};
  static bool matches(const DType& dtype) { return dtype.is_int(); }
  static bool declines(PType ptype) { return ptype == PType::U8 || ptype == PType::I8; }
};

}  // namespace

const compressor::CompressorScheme& int_pco_scheme() { return compressor::scheme_table<PcoScheme<IntegerColumns>>(); }

}  // namespace tarnel::btrblocks
