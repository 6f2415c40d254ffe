#pragma once
// Typed comparison kernels over value spans, producing one bit per row, 64
// rows to a word (the form the compilers vectorise). Floats compare by IEEE
// totalOrder, the order the statistics use: -0.0 < +0.0 and NaN is ordered.

#include <cstdint>
#include <span>

#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_operator.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_binary_view.hpp"
#include "tarnel/array/scalar/decimal_value.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

// Row i compares lhs[i] with rhs[i]; the spans have equal lengths.
template <NativePType T>
BitBuffer compare_values(std::span<const T> lhs, std::span<const T> rhs, CompareOperator op);
// Row i compares lhs[i] with the one value rhs.
template <NativePType T>
BitBuffer compare_values_scalar(std::span<const T> lhs, T rhs, CompareOperator op);
// The same bits written to `words`, (lhs.size() + 63) / 64 of them, for
// callers that fill one buffer piece by piece; bits past the last row are zero.
template <NativePType T>
void compare_values_scalar_into(std::span<const T> lhs, T rhs, CompareOperator op, uint64_t* words);

// Decimal storage integers (8 to 256 bits) of one decimal type, by value.
template <DecimalNative T>
BitBuffer compare_decimals(std::span<const T> lhs, std::span<const T> rhs, CompareOperator op);
template <DecimalNative T>
BitBuffer compare_decimals_scalar(std::span<const T> lhs, T rhs, CompareOperator op);

// Bits against bits, and bits against one value.
BitBuffer compare_bits(const BitBuffer& lhs, const BitBuffer& rhs, CompareOperator op);
BitBuffer compare_bits_scalar(const BitBuffer& lhs, bool rhs, CompareOperator op);

// View arrays byte-wise lexicographically; the data buffers of each side are
// given as host byte spans. Views come from files, so each one is checked
// against its buffer: a view that points outside it is an error at a row
// `valid` admits, and reads as empty at a null row.
TarnelResult<BitBuffer> compare_views(std::span<const BinaryView> lhs,
                                      std::span<const std::span<const uint8_t>> lhs_data,
                                      std::span<const BinaryView> rhs,
                                      std::span<const std::span<const uint8_t>> rhs_data, const Mask& valid,
                                      CompareOperator op);
TarnelResult<BitBuffer> compare_views_scalar(std::span<const BinaryView> lhs,
                                             std::span<const std::span<const uint8_t>> lhs_data,
                                             std::span<const uint8_t> rhs, const Mask& valid, CompareOperator op);

}  // namespace tarnel
