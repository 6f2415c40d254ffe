#pragma once
// The ALP encoder: the choice of exponents from a sample, the per-value
// encoding with its round-trip test, and the exceptions kept as patches
// (u64 indices, the exact values, one chunk offset per 1024 rows).

#include <cstdint>
#include <optional>
#include <span>

#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_decompress.hpp"

namespace tarnel::alp {

// The pair that makes the sampled values smallest: for e from 9 (f32) or 17
// (f64) down to 1 and f below e, the bits of the integers' range plus the
// cost of the exceptions; ties go to the smaller e - f, then to the earlier
// pair. More than 32 values are sampled at a step of len / 32. No values
// give (9, 8) resp. (17, 16).
Exponents search_exponents(std::span<const float> values);
Exponents search_exponents(std::span<const double> values);

// The estimated bytes of `values` under one pair (the search's cost).
uint64_t encoded_size_estimate(std::span<const float> values, Exponents exponents);
uint64_t encoded_size_estimate(std::span<const double> values, Exponents exponents);

// An f32 or f64 array as an ALP array whose encoded child is a primitive
// i32 or i64 array with the input's validity. Given exponents (at most 10
// for f32, 18 for f64) skip the search. Every row takes part in the search,
// null rows with whatever they hold; only valid rows become patches, and the
// integers under null rows mean nothing.
// Any other type is "ALP can only encode f32 and f64". `path` picks the
// loop of the first pass (both give the same integers).
TarnelResult<ArrayRef> alp_encode(const PrimitiveArray& array, std::optional<Exponents> exponents, ExecutionCtx& ctx,
                                  DecodePath path = default_decode_path());

}  // namespace tarnel::alp
