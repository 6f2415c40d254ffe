#pragma once
// Deterministic samples for measuring a scheme: about one percent of an array
// (at least 1024 values) in slices of 64 values, one slice from each of a
// number of equal stretches, at positions drawn by ChaCha12.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::compressor {

inline constexpr uint64_t SAMPLE_SLICE_LEN = 64;
inline constexpr uint64_t SAMPLE_DIVISOR = 6400;
inline constexpr uint64_t SAMPLE_MIN_SLICES = 16;

// ChaCha with 12 rounds: a 256-bit key, a 64-bit block counter and a 64-bit
// stream number; words are handed out in block order.
class ChaCha12 {
 public:
  ChaCha12(const std::array<uint8_t, 32>& key, uint64_t stream);

  // The 64-byte block `counter` of this key and stream.
  std::array<uint8_t, 64> block(uint64_t counter) const;

  uint32_t next_u32();
  uint64_t next_u64();  // the low word first

  // Uniform in [low, high], without bias (Lemire's multiply-and-reject).
  uint32_t draw_u32(uint32_t low, uint32_t high);
  uint64_t draw_u64(uint64_t low, uint64_t high);

 private:
  std::array<uint32_t, 8> key_words_;
  uint64_t stream_;
  uint64_t counter_ = 0;
  std::array<uint32_t, 16> buffer_{};
  size_t next_word_ = 16;
};

// The fixed seed of every sample: 32 zero bytes, stream 0, counter 0.
ChaCha12 sample_generator();

// [0, length) in `parts` consecutive ranges, the first length % parts one
// value longer.
std::vector<std::pair<uint64_t, uint64_t>> partition_evenly(uint64_t length, uint32_t parts);

// The rows of the sample of an array of `len` rows when it is drawn; an
// array of at most this many rows is its own sample.
uint64_t sample_size(uint64_t len);

// The canonical sample of `array`; the whole array when it is short.
// A slice count beyond 32 bits is a "Try from int error".
TarnelResult<ArrayRef> sample_array(const ArrayRef& array, ExecutionCtx& ctx);

}  // namespace tarnel::compressor
