#pragma once
// Decoding ALP arrays back to floats: the whole array at once (patches
// written afterwards) or 1024-row chunk by chunk with each chunk's patches
// written while it is still in cache, found through the chunk offsets.

#include <cstdint>
#include <optional>
#include <span>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/patches/patches.hpp>

#include "tarnel/alp/alp.hpp"

namespace tarnel::alp {

// Which loop decodes the integers: the portable one, or the AVX-512 one
// where the processor converts 64-bit integers in vector registers.
enum class DecodePath : uint8_t { Portable, Avx512 };

// The best path this process may use (the test switches TARNEL_FORCE_PORTABLE
// and TARNEL_CPU_DISABLE=avx512f turn the vector path off).
DecodePath default_decode_path();
// Whether the processor can run `path`.
bool decode_path_available(DecodePath path);

// Every integer of `values` replaced in place by the bits of its decoded
// float (same width), with the two factors already looked up.
void decode_in_place(std::span<int32_t> values, float pow_f, float inv_e, DecodePath path);
void decode_in_place(std::span<int64_t> values, double pow_f, double inv_e, DecodePath path);
// The same from one buffer into another of the same length.
void decode_into(std::span<const int32_t> in, std::span<int32_t> out, float pow_f, float inv_e, DecodePath path);
void decode_into(std::span<const int64_t> in, std::span<int64_t> out, double pow_f, double inv_e, DecodePath path);

// The whole array: every integer decoded, then the patches written over
// their rows with the patch values' validity. `encoded` is the array's i32
// or i64 child, already primitive.
TarnelResult<ArrayRef> alp_decompress(PrimitiveArray encoded, Exponents exponents,
                                      const std::optional<Patches>& patches, const DType& dtype, ExecutionCtx& ctx,
                                      DecodePath path = default_decode_path());

// Chunk by chunk, for patches with chunk offsets; indices, values and chunk
// offsets already primitive. Chunk offsets that do not describe the patches
// (too few or too many, decreasing, or a patch outside its chunk) are an
// error: they come from files.
TarnelResult<ArrayRef> alp_decompress_chunked(PrimitiveArray encoded, Exponents exponents,
                                              const PrimitiveArray& indices, const PrimitiveArray& values,
                                              const PrimitiveArray& chunk_offsets, const Patches& patches,
                                              const DType& dtype, DecodePath path = default_decode_path());

}  // namespace tarnel::alp
