// Decoding an ALP array: the processor path, the in-place integer-to-float
// loops, the whole-array and the chunked routines, and the encoding's
// execute step, which first has every child made primitive.
#include "tarnel/alp/alp_decompress.hpp"

#include <fmt/format.h>

#include <tarnel/array/executor/execution.hpp>
#include <tarnel/buffer/bit_cpu.hpp>
#include <tarnel/error/stop.hpp>

#include "alp_decode_kernels.hpp"
#include "tarnel/alp/alp_math.hpp"

namespace tarnel::alp {

namespace {

// Both features are needed together because the i64 kernel converts with an instruction of
// avx512dq. The i32 kernel needs only avx512f but shares this test. The answer is kept in a
// static, so the processor is asked once.
bool processor_has_avx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return has;
}

// Runs before the tables are indexed: exponents read from a file can be any byte, and one past the
// end of kPow10 would read beyond the table.
template <class T>
TarnelResult<void> check_exponents(Exponents exponents) {
  constexpr size_t table = AlpFloat<T>::kPow10.size();
  if (exponents.f >= table || exponents.e >= table) {
    return TarnelError::other(fmt::format("ALP exponents e {} f {} outside the tables", exponents.e, exponents.f));
  }
  return ok();
}

// Callers must have passed check_exponents first. A value is the integer times 10^f times 10^-e:
// 1234 with e 4 and f 2 becomes 1234 * 100 * 0.0001, about 12.34.
template <class T>
void decode_range(std::span<AlpInt<T>> values, Exponents exponents, DecodePath path) {
  decode_in_place(values, AlpFloat<T>::kPow10[exponents.f], AlpFloat<T>::kInvPow10[exponents.e], path);
}

// The integers of `encoded`, owned (copied when shared).
template <class T>
BufferMut<AlpInt<T>> owned_integers(PrimitiveArray encoded) {
  return std::move(encoded).into_buffer_mut<AlpInt<T>>();
}

// The decoded bits reread as floats, without a copy.
template <class T>
Buffer<T> as_floats(BufferMut<AlpInt<T>> bits) {
  return Buffer<T>::from_bytes(std::move(bits).freeze().into_bytes());
}

// Decodes the whole array first and patches afterwards. Null positions are decoded like the
// others, and the validity of the encoded integers carries over unchanged.
template <class T>
TarnelResult<ArrayRef> decompress_typed(PrimitiveArray encoded, Exponents exponents,
                                        const std::optional<Patches>& patches, ExecutionCtx& ctx, DecodePath path) {
  // Taken before `encoded` is moved from in the next statement.
  const Validity validity = encoded.validity();
  BufferMut<AlpInt<T>> values = owned_integers<T>(std::move(encoded));
  // An empty array skips the exponent check as well, so exponents outside the tables are an error
  // only when there is something to decode.
  if (!values.is_empty()) {
    TN_TRY(check_exponents<T>(exponents));
    decode_range<T>(values.as_mut_slice(), exponents, path);
  }
  PrimitiveArray decoded = PrimitiveArray::from_buffer(as_floats<T>(std::move(values)), validity);
  if (!patches) return std::move(decoded).into_array();
  // Patches hold finished floats, so they go in after the decode; placed earlier, their bits would
  // be taken for integers and scaled.
  TN_ASSIGN_OR_RETURN(PrimitiveArray patched, std::move(decoded).patch(*patches, ctx));
  return std::move(patched).into_array();
}

TarnelError bad_chunks(std::string_view what) {
  return TarnelError::other(fmt::format("ALP patch chunk offsets do not match the patches: {}", what));
}

// One chunked decode per float, chunk-offset and index type. Every chunk
// offset and patch position is checked before it is used: a file may hold
// any numbers there.
template <class T, class C, class I>
TarnelResult<void> decode_chunks(std::span<AlpInt<T>> out, Exponents exponents, std::span<const C> chunk_offsets,
                                 std::span<const I> indices, std::span<const T> values, uint64_t offset,
                                 uint64_t within, DecodePath path) {
  const uint64_t len = out.size();
  // `offset` is where this array starts in the numbering of the patch indices, and `o` how far
  // into a chunk that is. If kChunkLen were 1024, offset 100 and len 2000 would give o 100 and
  // touched 3123 / 1024 = 3, covering rows 0 to 923, 924 to 1947 and 1948 to 1999.
  const uint64_t o = offset % Patches::kChunkLen;
  const uint64_t touched = (len + o + Patches::kChunkLen - 1) / Patches::kChunkLen;
  const uint64_t k = chunk_offsets.size();
  // When the array ends exactly on a chunk boundary, one more offset is accepted. Its chunk has s
  // == t == len, so nothing is decoded for it and a patch in it is refused.
  const bool extra_allowed = (len + o) % Patches::kChunkLen == 0;
  if (k != touched && !(extra_allowed && k == touched + 1)) return bad_chunks("wrong number of chunks");
  if (indices.size() != values.size()) return bad_chunks("indices and values differ in length");
  const uint64_t n = indices.size();
  const uint64_t base = k == 0 ? 0 : static_cast<uint64_t>(chunk_offsets[0]);
  uint64_t covered = 0;  // patches placed so far: every one must land in exactly one chunk
  for (uint64_t c = 0; c < k; ++c) {
    const uint64_t chunk_start = c * Patches::kChunkLen;
    // The range [s, t) is the chunk's part of `out`: the first chunk is cut by `o` at its front,
    // the last by `len` at its end.
    const uint64_t s = chunk_start > o ? chunk_start - o : 0;
    const uint64_t end = chunk_start + Patches::kChunkLen;
    const uint64_t t = std::min(len, end > o ? end - o : 0);
    if (s > t) return bad_chunks("chunk outside the array");
    if (s < t) {
      TN_TRY(check_exponents<T>(exponents));
      decode_range<T>(out.subspan(s, t - s), exponents, path);
    }
    // Turns a stored chunk offset into a position in `indices`. Offsets may start above zero, so
    // the first is subtracted, then the `within` patches cut from the front of the first chunk.
    // Offsets 10, 14, 20 with within 3 give 0, 1 and 7. Differences below zero become 0 instead of
    // wrapping.
    const auto start_of = [&](uint64_t at) -> uint64_t {
      const uint64_t entry = static_cast<uint64_t>(chunk_offsets[at]);
      if (entry < base) return 0;
      const uint64_t rel = entry - base;
      return rel > within ? rel - within : 0;
    };
    const uint64_t p = start_of(c);
    // The last chunk takes the patches up to n, since no later offset bounds it.
    const uint64_t q = c + 1 == k ? n : std::min(n, start_of(c + 1));
    // `p` differs from `covered` only when this chunk's start lies past n, and q < p means the
    // offsets went down. Passing both keeps `i` below n in the loop that follows.
    if (p != covered || q < p) return bad_chunks("chunk offsets are not increasing");
    for (uint64_t i = p; i < q; ++i) {
      const uint64_t index = static_cast<uint64_t>(indices[i]);
      // With offset 100 and s 924, index 1030 gives r 6 and lands in out[930]. Staying inside the
      // chunk matters beyond the bounds: a patch written ahead into a later chunk would be decoded
      // as an integer when that chunk's turn came.
      const uint64_t r = index - offset - s;  // wraps for an index below the chunk
      if (index < offset || r >= t - s) return bad_chunks("a patch lies outside its chunk");
      out[s + r] = std::bit_cast<AlpInt<T>>(values[i]);
    }
    covered = q;
  }
  // The last chunk ends at n, so this fails only when there are no chunks at all and yet some
  // patches.
  if (covered != n) return bad_chunks("patches after the last chunk");
  return ok();
}

template <class T>
TarnelResult<ArrayRef> decompress_chunked_typed(PrimitiveArray encoded, Exponents exponents,
                                                const PrimitiveArray& indices, const PrimitiveArray& values,
                                                const PrimitiveArray& chunk_offsets, const Patches& patches,
                                                DecodePath path) {
  if (!chunk_offsets.array().dtype().is_unsigned_int() || !indices.array().dtype().is_unsigned_int()) {
    return bad_chunks("indices and chunk offsets must be unsigned integers");
  }
  if (values.ptype() != ptype_of<T>) return bad_chunks("patch values of another type");
  const Validity validity = encoded.validity();
  BufferMut<AlpInt<T>> out = owned_integers<T>(std::move(encoded));
  const std::span<const T> patch_values = values.as_slice<T>();
  // Absent means that no patches were cut from the first chunk.
  const uint64_t within = patches.offset_within_chunk().value_or(0);
  TN_TRY(match_each_unsigned_integer_ptype(chunk_offsets.ptype(), [&]<class C>() -> TarnelResult<void> {
    return match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<void> {
      return decode_chunks<T, C, I>(out.as_mut_slice(), exponents, chunk_offsets.as_slice<C>(),
                                    indices.as_slice<I>(), patch_values, patches.offset(), within, path);
    });
  }));
  return PrimitiveArray::from_buffer(as_floats<T>(std::move(out)), validity).into_array();
}

TarnelError not_float(PType ptype) {
  return TarnelError::other(fmt::format("ALP can only encode f32 and f64, got {}", ptype));
}

bool is_primitive_child(const ArrayRef& array) { return array.is<Primitive>(); }

}  // namespace

// Tells what the processor can run; the switch that default_decode_path honours plays no part
// here.
bool decode_path_available(DecodePath path) {
  return path == DecodePath::Portable || processor_has_avx512();
}

// The switch is read on the first call only, so changing it later has no effect on the default.
DecodePath default_decode_path() {
  static const DecodePath path = processor_has_avx512() && !cpu_feature_switched_off("avx512f")
                                     ? DecodePath::Avx512
                                     : DecodePath::Portable;
  return path;
}

// Asking for Avx512 on a processor without it falls back to the portable loop instead of running
// an illegal instruction. The length comes from `in` alone, so a shorter `out` would be written
// past its end.
void decode_into(std::span<const int32_t> in, std::span<int32_t> out, float pow_f, float inv_e, DecodePath path) {
  TN_ASSERT(in.size() == out.size(), "decode_into spans of one length");
  if (path == DecodePath::Avx512 && processor_has_avx512()) {
    kernels::decode_i32_avx512(in.data(), out.data(), in.size(), pow_f, inv_e);
  } else {
    kernels::decode_portable<float>(in.data(), out.data(), in.size(), pow_f, inv_e);
  }
}

void decode_into(std::span<const int64_t> in, std::span<int64_t> out, double pow_f, double inv_e, DecodePath path) {
  TN_ASSERT(in.size() == out.size(), "decode_into spans of one length");
  if (path == DecodePath::Avx512 && processor_has_avx512()) {
    kernels::decode_i64_avx512(in.data(), out.data(), in.size(), pow_f, inv_e);
  } else {
    kernels::decode_portable<double>(in.data(), out.data(), in.size(), pow_f, inv_e);
  }
}

// One span serves as input and output: the kernels load each group of values before storing to the
// same positions. Spans that overlap with a shift would not have this property.
void decode_in_place(std::span<int32_t> values, float pow_f, float inv_e, DecodePath path) {
  decode_into(values, values, pow_f, inv_e, path);
}

void decode_in_place(std::span<int64_t> values, double pow_f, double inv_e, DecodePath path) {
  decode_into(values, values, pow_f, inv_e, path);
}

// `dtype` is the float type of the result and picks the integer width: i32 for f32, i64 for f64.
TarnelResult<ArrayRef> alp_decompress(PrimitiveArray encoded, Exponents exponents,
                                      const std::optional<Patches>& patches, const DType& dtype, ExecutionCtx& ctx,
                                      DecodePath path) {
  switch (dtype.as_ptype()) {
    case PType::F32: return decompress_typed<float>(std::move(encoded), exponents, patches, ctx, path);
    case PType::F64: return decompress_typed<double>(std::move(encoded), exponents, patches, ctx, path);
    default: return not_float(dtype.as_ptype());
  }
}

TarnelResult<ArrayRef> alp_decompress_chunked(PrimitiveArray encoded, Exponents exponents,
                                              const PrimitiveArray& indices, const PrimitiveArray& values,
                                              const PrimitiveArray& chunk_offsets, const Patches& patches,
                                              const DType& dtype, DecodePath path) {
  switch (dtype.as_ptype()) {
    case PType::F32:
      return decompress_chunked_typed<float>(std::move(encoded), exponents, indices, values, chunk_offsets, patches,
                                             path);
    case PType::F64:
      return decompress_chunked_typed<double>(std::move(encoded), exponents, indices, values, chunk_offsets, patches,
                                              path);
    default: return not_float(dtype.as_ptype());
  }
}

// Asks for one child at a time, the first that is not yet primitive, and decodes only when none is
// left. Empty patch slots are passed over, but a missing encoded child stops the program.
TarnelResult<ExecutionStep> ALP::execute(ArrayRef array, ExecutionCtx& ctx) {
  const ArraySlots& slots = array.slots();
  if (slots.size() < 4 || !slots[kEncodedSlot]) tarnel_stop("ALPSlots encoded slot");
  for (size_t slot = 0; slot < 4; ++slot) {
    if (slots[slot] && !slots[slot].is<Primitive>()) {
      return ExecutionStep::execute_slot(std::move(array), slot, &is_primitive_child);
    }
  }
  // Copied now, because `array` is released before the decode that needs the type.
  const DType dtype = array.dtype();
  ALPParts parts = ALPArray::into_parts(array);
  // The loop above has made sure that each child present is primitive, so this and the conversions
  // below are dereferenced without a test.
  PrimitiveArray encoded = *PrimitiveArray::from_array(std::move(parts.encoded));
  if (parts.patches && parts.patches->chunk_offsets()) {
    const Patches& patches = *parts.patches;
    const PrimitiveArray indices = *PrimitiveArray::from_array(patches.indices());
    const PrimitiveArray values = *PrimitiveArray::from_array(patches.values());
    const PrimitiveArray chunks = *PrimitiveArray::from_array(*patches.chunk_offsets());
    array = ArrayRef();  // the encoded values may now be decoded in place
    TN_ASSIGN_OR_RETURN(ArrayRef decoded, alp_decompress_chunked(std::move(encoded), parts.exponents, indices, values,
                                                                 chunks, patches, dtype));
    return ExecutionStep::finished(std::move(decoded));
  }
  // Releases this reference to the encoded child too; while the array still held it, the buffer
  // would count as shared and be copied.
  array = ArrayRef();
  TN_ASSIGN_OR_RETURN(ArrayRef decoded, alp_decompress(std::move(encoded), parts.exponents, parts.patches, dtype, ctx));
  return ExecutionStep::finished(std::move(decoded));
}

}  // namespace tarnel::alp
