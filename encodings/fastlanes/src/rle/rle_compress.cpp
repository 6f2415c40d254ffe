// Run-length encoding in 1024-position chunks: nulls first take the value
// before them in their chunk (so they never break a run), then each chunk
// stores one value per run of equal bit patterns and one run index per
// position.
#include <cstring>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/fastlanes/fl_layout.hpp"
#include "tarnel/fastlanes/rle.hpp"

namespace tarnel::fastlanes {

namespace {

// Writes the runs of one chunk; returns their number (1 to 1024).
template <class U>
size_t rle_encode_block(const U* in, U* values, uint16_t* indices) {
  uint16_t run = 0;
  values[0] = in[0];
  indices[0] = 0;
  for (size_t j = 1; j < FL_CHUNK_SIZE; ++j) {
    if (in[j] != in[j - 1]) values[++run] = in[j];
    indices[j] = run;
  }
  return size_t{run} + 1;
}

// Every null position takes the last valid value before it in its chunk (0 at a chunk's start).
template <class U>
void fill_nulls(std::span<U> values, const Mask& valid) {
  if (valid.all_true()) return;
  if (valid.all_false()) {
    std::memset(values.data(), 0, values.size() * sizeof(U));
    return;
  }
  const BitBuffer& bits = valid.values()->bit_buffer();
  U fill{0};
  for (size_t i = 0; i < values.size(); ++i) {
    if (bits.value(i)) {
      fill = values[i];
    } else {
      if (i % FL_CHUNK_SIZE == 0) fill = U{0};
      values[i] = fill;
    }
  }
}

// The rows' validity over whole chunks: padding positions are null.
TarnelResult<Validity> padded_validity(const Validity& validity, const Mask& valid, uint64_t n, uint64_t padded) {
  if (!validity.is_array()) return validity;
  if (n == padded) return validity;
  if (valid.all_false()) return Validity::all_invalid();
  BitBufferMut bits = BitBufferMut::with_capacity(padded);
  if (valid.all_true()) {
    bits.append_n(true, n);
  } else {
    bits.append_buffer(valid.values()->bit_buffer());
  }
  bits.append_n(false, padded - n);
  return Validity::from_array(BoolArray::from_bit_buffer(std::move(bits).freeze()).into_array());
}

template <class U>
TarnelResult<ArrayRef> compress_typed(const PrimitiveArray& array, ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  const uint64_t blocks = (n + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE;
  const uint64_t padded = blocks * FL_CHUNK_SIZE;
  const Validity validity = array.validity();
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(n, ctx));
  const PrimitiveArray bits = array.reinterpret_cast_(ptype_of<U>);
  // Without nulls to fill, the chunks are encoded straight from the input.
  std::optional<BufferMut<U>> filled_copy;
  std::span<const U> filled = bits.as_slice<U>();
  if (!valid.all_true()) {
    filled_copy = BufferMut<U>::copy_from(filled);
    fill_nulls<U>(filled_copy->as_mut_slice(), valid);
    filled = filled_copy->as_slice();
  }

  BufferMut<U> values = BufferMut<U>::with_capacity(padded);
  BufferMut<uint16_t> indices = BufferMut<uint16_t>::with_capacity(padded);
  BufferMut<uint64_t> offsets = BufferMut<uint64_t>::with_capacity(blocks);
  U* value_slots = values.spare_capacity().data();
  uint16_t* index_slots = indices.spare_capacity().data();
  size_t count = 0;
  const size_t full = n / FL_CHUNK_SIZE;
  for (size_t b = 0; b < full; ++b) {
    offsets.push(count);
    count += rle_encode_block<U>(filled.data() + b * FL_CHUNK_SIZE, value_slots + count, index_slots + b * FL_CHUNK_SIZE);
  }
  if (full < blocks) {
    // The padding repeats the last value, so it joins the last run.
    alignas(64) U scratch[FL_CHUNK_SIZE];
    const size_t rest = n - full * FL_CHUNK_SIZE;
    std::memcpy(scratch, filled.data() + full * FL_CHUNK_SIZE, rest * sizeof(U));
    for (size_t j = rest; j < FL_CHUNK_SIZE; ++j) scratch[j] = scratch[rest - 1];
    offsets.push(count);
    count += rle_encode_block<U>(scratch, value_slots + count, index_slots + full * FL_CHUNK_SIZE);
  }
  values.set_len(count);
  indices.set_len(padded);
  TN_ASSIGN_OR_RETURN(Validity index_validity, padded_validity(validity, valid, n, padded));
  ArrayRef values_array = PrimitiveArray::from_buffer_mut(std::move(values), Validity::non_nullable())
                              .reinterpret_cast_(array.ptype())
                              .into_array();
  ArrayRef indices_array = PrimitiveArray::from_buffer_mut(std::move(indices), index_validity).into_array();
  ArrayRef offsets_array = PrimitiveArray::from_buffer_mut(std::move(offsets), Validity::non_nullable()).into_array();
  return RLEArray::try_new(std::move(values_array), std::move(indices_array), std::move(offsets_array), 0, n);
}

}  // namespace

TarnelResult<ArrayRef> rle_compress(const PrimitiveArray& array, ExecutionCtx& ctx) {
  const PType ptype = array.ptype();
  switch (ptype_byte_width(ptype)) {
    case 1: return compress_typed<uint8_t>(array, ctx);
    case 2: return compress_typed<uint16_t>(array, ctx);
    case 4: return compress_typed<uint32_t>(array, ctx);
    default: return compress_typed<uint64_t>(array, ctx);
  }
}

}  // namespace tarnel::fastlanes
