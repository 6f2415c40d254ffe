// The string zstd scheme ("tarnel.string.zstd"): a Utf8 column as zstd frames.
#include "schemes/zstd_scheme.hpp"

namespace tarnel::btrblocks {

namespace {

struct StringColumns {
  static constexpr compressor::SchemeId id{"tarnel.string.zstd"};
  static bool matches(const DType& dtype) { return dtype.is_utf8(); }
};

}  // namespace

const compressor::CompressorScheme& string_zstd_scheme() { return compressor::scheme_table<ZstdScheme<StringColumns>>(); }

}  // namespace tarnel::btrblocks
