#pragma once
// The four dictionary schemes: a column replaced by its distinct values
// (child 0) and one code per row (child 1), each compressed again.

#include <cstdint>
#include <span>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/compressor/scheme.hpp"
#include "tarnel/compressor/stats.hpp"

namespace tarnel::compressor {

const CompressorScheme& int_dict_scheme();
const CompressorScheme& float_dict_scheme();
const CompressorScheme& string_dict_scheme();
const CompressorScheme& binary_dict_scheme();

// A dictionary array over the distinct values the statistics gathered (in
// ascending order), codes in the narrowest of u8, u16, u32 for their count,
// with the column's validity. Distinct values missing from the statistics stop
// the program.
TarnelResult<ArrayRef> dict_encode_integer(const PrimitiveArray& array, const IntegerStats& stats);
TarnelResult<ArrayRef> dict_encode_float(const PrimitiveArray& array, const FloatStats& stats);

// The code of every value: its position in `dictionary` by bit pattern (the
// later one for a repeated pattern), 0 for a value not in it.
template <class Key, class Code>
Buffer<Code> encode_dict_codes(std::span<const Key> dictionary, std::span<const Key> values);

}  // namespace tarnel::compressor
