// The binary zstd scheme ("tarnel.binary.zstd"): a Binary column as zstd frames.
#include "schemes/zstd_scheme.hpp"

namespace tarnel::btrblocks {

namespace {

struct BinaryColumns {
  static constexpr compressor::SchemeId id{"tarnel.binary.zstd"};
  static bool matches(const DType& dtype) { return dtype.is_binary(); }
};

}  // namespace

const compressor::CompressorScheme& binary_zstd_scheme() { return compressor::scheme_table<ZstdScheme<BinaryColumns>>(); }

}  // namespace tarnel::btrblocks
