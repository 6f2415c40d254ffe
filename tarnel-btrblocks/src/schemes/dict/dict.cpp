// The dictionary schemes live with the compressor; the scheme list names them here.

#include "tarnel/compressor/dict_schemes.hpp"

namespace tarnel::btrblocks {

using compressor::CompressorScheme;

const CompressorScheme& int_dict_scheme() { return compressor::int_dict_scheme(); }
const CompressorScheme& float_dict_scheme() { return compressor::float_dict_scheme(); }
const CompressorScheme& string_dict_scheme() { return compressor::string_dict_scheme(); }
const CompressorScheme& binary_dict_scheme() { return compressor::binary_dict_scheme(); }

}  // namespace tarnel::btrblocks
