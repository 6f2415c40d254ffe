// Filter of boolean arrays. Sparse masks gather the kept bits by position
// (from what the mask already holds, never computing its lists); dense masks
// compact 64 rows per step with a parallel bit extract.
#include <array>
#include <bit>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/bool/bool_filter.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/bit_cpu.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// Below this share of kept rows the sparse methods win.
constexpr double kSparseDensity = 0.05;
// Runs shorter than this on average are gathered bit by bit instead.
constexpr uint64_t kMinRunBits = 16;

// pext of every (mask byte, value byte) pair: entry (mask << 8 | value).
const std::array<uint8_t, 65536>& pext_table() {
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    for (uint32_t mask = 0; mask < 256; ++mask) {
      for (uint32_t value = 0; value < 256; ++value) {
        uint32_t out = 0, k = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) {
          if ((mask >> bit) & 1) out |= ((value >> bit) & 1) << k++;
        }
        t[(mask << 8) | value] = static_cast<uint8_t>(out);
      }
    }
    return t;
  }();
  return table;
}

// The BMI2 instruction, as inline assembly so that it needs no target flags:
// only called when the processor has BMI2.
inline uint64_t extract_bits_bmi2(uint64_t value, uint64_t mask) {
#if defined(__x86_64__)
  uint64_t out;
  asm("pextq %2, %1, %0" : "=r"(out) : "r"(value), "rm"(mask));
  return out;
#else
  (void)value;
  (void)mask;
  __builtin_trap();
#endif
}

// Appends the low `count` bits of `bits` at bit `pos` of zeroed words.
inline void append_bits(uint64_t* out, uint64_t pos, uint64_t bits, uint64_t count) {
  const uint64_t shift = pos % 64;
  out[pos / 64] |= bits << shift;
  if (shift != 0 && shift + count > 64) out[pos / 64 + 1] |= bits >> (64 - shift);
}

BitBuffer words_to_bits(BufferMut<uint64_t> words, uint64_t len) {
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  return BitBuffer(bytes.slice(0, (len + 7) / 8), len);
}

// The kept bits at ascending positions, 64 to a word.
template <class Positions>
BitBuffer gather_positions(const BitBuffer& bits, const Positions& positions, uint64_t count) {
  BufferMut<uint64_t> words = BufferMut<uint64_t>::zeroed((count + 63) / 64);
  uint64_t* out = words.data();
  const uint8_t* bytes = bits.buffer().as_slice().data();
  const uint64_t offset = bits.offset();
  uint64_t k = 0;
  for (const uint64_t p : positions) {
    const uint64_t bit = offset + p;
    out[k / 64] |= uint64_t{(bytes[bit >> 3] >> (bit & 7)) & 1u} << (k % 64);
    ++k;
  }
  return words_to_bits(std::move(words), count);
}

}  // namespace

uint64_t extract_bits_portable(uint64_t value, uint64_t mask) {
  const auto& table = pext_table();
  uint64_t out = 0, shift = 0;
  for (uint32_t byte = 0; byte < 8 && mask != 0; ++byte, value >>= 8, mask >>= 8) {
    const uint32_t m = static_cast<uint32_t>(mask & 0xff);
    if (m == 0) continue;
    out |= uint64_t{table[(m << 8) | (value & 0xff)]} << shift;
    shift += static_cast<uint64_t>(std::popcount(m));
  }
  return out;
}

BitBuffer filter_bits_dense_with(const CpuFeatures& cpu, const BitBuffer& bits, const BitBuffer& mask,
                                 uint64_t true_count) {
  assert_eq(mask.len(), bits.len(), "Selection mask length must equal the mask length");
  BufferMut<uint64_t> words = BufferMut<uint64_t>::zeroed((true_count + 63) / 64 + 1);
  uint64_t* out = words.data();
  const BitChunks values = bits.chunks();
  const BitChunks selection = mask.chunks();
  const bool bmi2 = cpu.bmi2;
  uint64_t pos = 0;
  for (uint64_t k = 0; k < selection.num_words(); ++k) {
    const uint64_t m = selection.word(k);
    if (m == 0) continue;
    const uint64_t v = values.word(k);
    if (m == ~uint64_t{0}) {
      append_bits(out, pos, v, 64);
      pos += 64;
      continue;
    }
    const uint64_t count = static_cast<uint64_t>(std::popcount(m));
    append_bits(out, pos, bmi2 ? extract_bits_bmi2(v, m) : extract_bits_portable(v, m), count);
    pos += count;
  }
  assert_eq(pos, true_count, "filter true count must match the mask");
  return words_to_bits(std::move(words), true_count);
}

BitBuffer filter_bits_dense(const BitBuffer& bits, const BitBuffer& mask, uint64_t true_count) {
  return filter_bits_dense_with(cpu_features(), bits, mask, true_count);
}

// The validity is filtered lazily, so nothing here needs a context.
TarnelResult<std::optional<ArrayRef>> BoolArray::filter(const Mask& mask, ExecutionCtx&) const { return filter(mask); }

TarnelResult<std::optional<ArrayRef>> BoolArray::filter(const Mask& mask) const {
  if (mask.len() != len()) {
    return TarnelError::other(fmt::format("FilterArray length mismatch: array has length {} but mask has length {}",
                                          len(), mask.len()));
  }
  TN_ASSIGN_OR_RETURN(Validity kept_validity, validity().filter(mask));
  const MaskValues* values = mask.values();
  if (values == nullptr) tarnel_stop("AllTrue and AllFalse are handled by filter fn");
  const BitBuffer bits = bit_buffer();
  const uint64_t n = values->true_count();
  BitBuffer kept;
  if (values->density() < kSparseDensity) {
    // Runs pay a slice and an append each: worth it only when they are long.
    const std::vector<MaskSlice>* runs = values->slices_if_computed();
    if (runs != nullptr && runs->size() * kMinRunBits > n) runs = nullptr;
    if (runs != nullptr) {
      BitBufferMut out = BitBufferMut::with_capacity(n);
      for (const auto& [start, end] : *runs) out.append_buffer(bits.slice(start, end));
      kept = std::move(out).freeze();
    } else if (const std::vector<uint64_t>* positions = values->indices_if_computed()) {
      kept = gather_positions(bits, *positions, n);
    } else {
      kept = gather_positions(bits, values->bit_buffer().set_indices(), n);
    }
  } else {
    kept = filter_bits_dense(bits, values->bit_buffer(), n);
  }
  return std::optional<ArrayRef>(make(std::move(kept), std::move(kept_validity)).into_array());
}

}  // namespace tarnel
