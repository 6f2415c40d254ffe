#pragma once
// A chunk's metadata in memory: mode, delta encoding and the bins of each
// latent variable, with the decode tables built from them; read and checked
// for a number type and a format version, and written back.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bits.hpp"
#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {

enum class Mode : uint8_t { Classic = 0, IntMult = 1, FloatMult = 2, FloatQuant = 3, Dict = 4 };
enum class DeltaKind : uint8_t { None = 0, Consecutive = 1, Lookback = 2, Conv1 = 3 };

struct Bin {
  uint32_t weight = 1;
  uint64_t lower = 0;
  uint32_t offset_bits = 0;
};

// One entry per tANS state index.
struct DecodeEntry {
  uint16_t symbol;
  uint8_t bits;
  uint16_t next_base;
};

struct LatentVar {
  uint32_t width = 0;  // 8, 16, 32 or 64
  uint32_t size_log = 0;
  std::vector<Bin> bins;
  std::vector<DecodeEntry> table;  // built for decoding when there are 2 bins or more
  // Most bits one latent can take in the body.
  uint32_t max_bits() const;
};

// The variables in stream order.
enum VarIndex : size_t { kDeltaVar = 0, kPrimary = 1, kSecondary = 2 };

class ChunkMeta {
 public:
  NumberType type = NumberType::U32;
  Mode mode = Mode::Classic;
  uint64_t mode_base = 0;          // IntMult base, or FloatMult base latent
  uint32_t float_quant_k = 0;
  std::vector<uint64_t> dict;      // Dict latents
  DeltaKind delta = DeltaKind::None;
  uint32_t order = 0;              // Consecutive / Conv1
  bool secondary_uses_delta = false;
  uint32_t window_n_log = 0;       // Lookback
  uint32_t state_n_log = 0;
  uint32_t quantization = 0;       // Conv1
  int64_t bias = 0;
  std::vector<int32_t> weights;
  std::array<std::optional<LatentVar>, 3> vars;

  // Delta-state latents stored in each page for variable `v`.
  uint64_t state_count(size_t v) const;
  // Latents variable `v` stores in a page of `n` numbers.
  uint64_t stored_count(size_t v, uint64_t n) const;

  static TarnelResult<ChunkMeta> read(BitReader& reader, FormatVersion version, NumberType type);
  void write(BitWriter& writer) const;
};

// The tANS state of each index, spread over symbols by their weights.
std::vector<uint16_t> spread_symbols(uint32_t size_log, const std::vector<Bin>& bins);
std::vector<DecodeEntry> build_decode_table(uint32_t size_log, const std::vector<Bin>& bins);

}  // namespace tarnel::pco
