// Reading, checking and writing chunk metadata, and the tANS tables built
// from a variable's bins.
#include "chunk_meta.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "latents.hpp"

namespace tarnel::pco {

namespace {

// Parses chunk metadata into a ChunkMeta and writes one back. ChunkMeta::read takes the fields in
// stream order, calls read_var for each latent variable, and checks mode and delta parameters
// last, when the bins they refer to exist. Later code leans on what passes here, above all on
// weights that fill the tANS table exactly. write has no version parameter and makes no checks, so
// its caller must supply a consistent object. spread_symbols fixes the slot layout for decode
// tables and encoder alike.
constexpr uint32_t kMaxSizeLog = 14;

// Offset widths run from 0 to the latent width inclusive, so the field must be able to hold the
// width itself: 4 bits for 8, 6 for 32 and 7 for 64.
uint32_t offset_bits_width(uint32_t width) { return static_cast<uint32_t>(std::bit_width(width)); }

bool older(FormatVersion v, uint8_t major) { return v.major < major; }

TarnelResult<LatentVar> read_var(BitReader& r, uint32_t width) {
  LatentVar var;
  var.width = width;
  TN_ASSIGN_OR_RETURN(uint64_t size_log, r.read(4, "ans size log"));
  if (size_log > kMaxSizeLog) return corruption(fmt::format("ans size log {} exceeds {}", size_log, kMaxSizeLog));
  TN_ASSIGN_OR_RETURN(uint64_t n_bins, r.read(15, "bin count"));
  if (n_bins > (uint64_t{1} << size_log)) {
    return corruption(fmt::format("{} bins exceed the table size 2^{}", n_bins, size_log));
  }
  // A lone bin is implied without any tANS state, so its table has just one slot.
  if (n_bins == 1 && size_log != 0) return corruption("a single bin needs ans size log 0");
  var.size_log = static_cast<uint32_t>(size_log);
  const uint32_t obits_width = offset_bits_width(width);
  const uint64_t per_bin = size_log + width + obits_width;
  // Checked before the resize, so a false count cannot claim memory the stream doesn't back, and
  // the reads below can be dereferenced without a test. With size log 10 and width 32 a bin takes
  // 48 bits, so 1000 bins need 6000 bytes.
  if (n_bins * per_bin > r.bits_left()) return insufficient_data("bins");
  var.bins.resize(n_bins);
  uint64_t weight_sum = 0;
  for (Bin& bin : var.bins) {
    // Weights are stored less one: a zero weight cannot be expressed, and with size log 0 the
    // field takes no bits and means 1.
    bin.weight = static_cast<uint32_t>(*r.read(var.size_log, "bin weight") + 1);
    bin.lower = *r.read(width, "bin lower bound");
    bin.offset_bits = static_cast<uint32_t>(*r.read(obits_width, "bin offset bits"));
    // The field can hold more than the width allows, for example 63 in its 6 bits at width 32.
    if (bin.offset_bits > width) {
      return corruption(fmt::format("bin offset bits {} exceed the latent width {}", bin.offset_bits, width));
    }
    weight_sum += bin.weight;
  }
  const uint64_t table_size = uint64_t{1} << size_log;
  // An exact sum makes spread_symbols fill every slot once; any other would leave slots on symbol
  // 0 or overwrite some. No bins at all is accepted with size log 0, for a variable that stores
  // nothing.
  if (n_bins == 0 ? table_size != 1 : weight_sum != table_size) {
    return corruption(fmt::format("bin weights sum to {}, not 2^{}", n_bins == 0 ? 1 : weight_sum, size_log));
  }
  if (var.bins.size() >= 2) var.table = build_decode_table(var.size_log, var.bins);
  return var;
}

// Mirrors read_var field by field. Each weight must be at least 1, since it is written less one.
void write_var(BitWriter& w, const LatentVar& var) {
  w.write(var.size_log, 4);
  w.write(var.bins.size(), 15);
  const uint32_t obits_width = offset_bits_width(var.width);
  for (const Bin& bin : var.bins) {
    w.write(bin.weight - 1, var.size_log);
    w.write(bin.lower, var.width);
    w.write(bin.offset_bits, obits_width);
  }
}

// read expects a secondary variable for exactly these modes, whereas write goes by which variables
// are present, so whoever fills a ChunkMeta must keep the two in step.
bool has_secondary(Mode mode) { return mode == Mode::IntMult || mode == Mode::FloatMult || mode == Mode::FloatQuant; }

template <class L>
bool float_base_ok(uint64_t base_latent) {
  const L bits = from_latent<L>(NumberKind::Float, static_cast<L>(base_latent));
  // The mask leaves out the sign bit, so -0.0 is refused along with 0.0.
  return FloatOps<L>::is_finite(bits) && (bits & static_cast<L>(~mid<L>())) != 0;
}

TarnelResult<void> check_mode(const ChunkMeta& m) {
  const NumberKind kind = number_kind(m.type);
  const uint32_t bits = number_type_bits(m.type);
  switch (m.mode) {
    case Mode::Classic:
    case Mode::Dict: return ok();
    case Mode::IntMult:
      if (kind == NumberKind::Float) return corruption("IntMult mode on a float type");
      if (m.mode_base == 0) return corruption("IntMult mode with base 0");
      return ok();
    case Mode::FloatMult: {
      if (kind != NumberKind::Float) return corruption("FloatMult mode on an integer type");
      const bool base_ok = bits == 16   ? float_base_ok<uint16_t>(m.mode_base)
                           : bits == 32 ? float_base_ok<uint32_t>(m.mode_base)
                                        : float_base_ok<uint64_t>(m.mode_base);
      if (!base_ok) return corruption("FloatMult base must be finite and nonzero");
      return ok();
    }
    case Mode::FloatQuant: {
      if (kind != NumberKind::Float) return corruption("FloatQuant mode on an integer type");
      // The number of explicit mantissa bits in the float type, which caps k.
      const uint32_t p = bits == 16 ? 10 : bits == 32 ? 23 : 52;
      if (m.float_quant_k < 1 || m.float_quant_k > p) {
        return corruption(fmt::format("FloatQuant k {} outside 1..{}", m.float_quant_k, p));
      }
      return ok();
    }
  }
  return ok();
}

// Relies on read having filled the primary, and the delta variable when the delta is Lookback,
// because both are dereferenced without a test.
TarnelResult<void> check_delta(const ChunkMeta& m) {
  if (m.delta == DeltaKind::Lookback) {
    if (m.window_n_log > 24) return corruption(fmt::format("lookback window log {} exceeds 24", m.window_n_log));
    if (m.state_n_log > m.window_n_log) return corruption("lookback state log exceeds the window log");
    const uint64_t window = uint64_t{1} << m.window_n_log;
    for (const Bin& bin : m.vars[kDeltaVar]->bins) {
      if (bin.lower < 1 || bin.lower > window) {
        return corruption(fmt::format("lookback bin lower {} outside 1..{}", bin.lower, window));
      }
    }
  }
  if (m.delta == DeltaKind::Conv1) {
    const uint32_t bp = m.vars[kPrimary]->width;
    if (bp == 64) return corruption("Conv1 on a 64-bit primary latent");
    // The field is 5 bits wide, so 31 is its own ceiling and the limit bites just for 8-bit
    // latents, where it is 15.
    if (m.quantization > std::min<uint32_t>(31, 2 * bp - 1)) {
      return corruption(fmt::format("Conv1 quantization {} too large", m.quantization));
    }
    // Bounds the prediction for latents below 2^bp: |bias| plus the sum of |weight| * 2^bp must
    // stay under 2^(2bp - 1). At bp = 16 and bias 0, weights summing to 32767 pass and 32768 fail.
    // The sums need 128 bits, as 32 weights of 2^31 shifted by 32 reach 2^68.
    __int128 total = m.bias < 0 ? -static_cast<__int128>(m.bias) : static_cast<__int128>(m.bias);
    __int128 weight_sum = 0;
    for (int32_t w : m.weights) weight_sum += w < 0 ? -static_cast<__int128>(w) : static_cast<__int128>(w);
    total += weight_sum << bp;
    if (total >= (static_cast<__int128>(1) << (2 * bp - 1))) return corruption("Conv1 weights may overflow");
  }
  return ok();
}

}  // namespace

// The most bits one latent can take: the widest offset plus size_log, which is what a bin of
// weight 1 costs in tANS bits. Offsets of 3 and 12 bits with size log 10 give 22.
uint32_t LatentVar::max_bits() const {
  uint32_t most = 0;
  for (const Bin& bin : bins) most = std::max(most, bin.offset_bits);
  return most + size_log;
}

// How many values of variable v a page keeps verbatim as delta state. The secondary has state just
// when it shares the primary's delta, and under Conv1 it has none.
uint64_t ChunkMeta::state_count(size_t v) const {
  switch (delta) {
    case DeltaKind::None: return 0;
    case DeltaKind::Consecutive:
      if (v == kPrimary) return order;
      return v == kSecondary && secondary_uses_delta ? order : 0;
    case DeltaKind::Lookback:
      if (v == kPrimary) return uint64_t{1} << state_n_log;
      return v == kSecondary && secondary_uses_delta ? uint64_t{1} << state_n_log : 0;
    case DeltaKind::Conv1: return v == kPrimary ? order : 0;
  }
  return 0;
}

uint64_t ChunkMeta::stored_count(size_t v, uint64_t n) const {
  // The delta variable has no state of its own but holds one entry per stored primary latent, so
  // it takes the primary's count. A page no longer than its state stores nothing.
  const uint64_t s = state_count(v == kDeltaVar ? kPrimary : v);
  return n > s ? n - s : 0;
}

std::vector<uint16_t> spread_symbols(uint32_t size_log, const std::vector<Bin>& bins) {
  const uint32_t table_size = 1u << size_log;
  // About three fifths of the table, forced odd. An odd stride shares no factor with a power of
  // two, so the walk meets every slot once before repeating. For size 8 the stride is 5 and the
  // order 0, 5, 2, 7, 4, 1, 6, 3.
  uint32_t stride = table_size * 3 / 5;
  if (stride % 2 == 0) stride += 1;
  std::vector<uint16_t> sym(table_size, 0);
  uint64_t step = 0;
  for (size_t i = 0; i < bins.size(); ++i) {
    for (uint32_t k = 0; k < bins[i].weight; ++k) {
      sym[(stride * step) & (table_size - 1)] = static_cast<uint16_t>(i);
      ++step;
    }
  }
  return sym;
}

std::vector<DecodeEntry> build_decode_table(uint32_t size_log, const std::vector<Bin>& bins) {
  const uint32_t table_size = 1u << size_log;
  const std::vector<uint16_t> sym = spread_symbols(size_log, bins);
  std::vector<uint32_t> seen(bins.size(), 0);
  std::vector<DecodeEntry> table(table_size);
  for (uint32_t t = 0; t < table_size; ++t) {
    const uint16_t s = sym[t];
    // Gives the symbol's slots the values w to 2w - 1 in slot order, which undoes
    // AnsEncoder::encode. With size 8 and weight 3 in slots 0, 2 and 5, x is 3, 4 and 5, the bits
    // read are 2, 1 and 1, and the bases are 4, 0 and 2, so the next states cover 0 to 7 once.
    const uint32_t x = bins[s].weight + seen[s]++;
    const uint32_t bits = size_log - static_cast<uint32_t>(std::bit_width(x) - 1);
    table[t] = DecodeEntry{s, static_cast<uint8_t>(bits), static_cast<uint16_t>((x << bits) - table_size)};
  }
  return table;
}

TarnelResult<ChunkMeta> ChunkMeta::read(BitReader& r, FormatVersion version, NumberType type) {
  ChunkMeta m;
  m.type = type;
  const uint32_t bits = number_type_bits(type);
  TN_ASSIGN_OR_RETURN(uint64_t mode, r.read(4, "mode"));
  // Rejected before the cast, so the switch below meets known modes alone; mode 1 is also refused
  // under major 0.
  if (mode > 4 || (version.major == 0 && mode == 1)) return corruption(fmt::format("unknown mode {}", mode));
  m.mode = static_cast<Mode>(mode);
  switch (m.mode) {
    case Mode::Classic: break;
    case Mode::IntMult:
    case Mode::FloatMult: {
      TN_ASSIGN_OR_RETURN(m.mode_base, r.read(bits, "mode base"));
      break;
    }
    case Mode::FloatQuant: {
      TN_ASSIGN_OR_RETURN(uint64_t k, r.read(8, "FloatQuant k"));
      m.float_quant_k = static_cast<uint32_t>(k);
      break;
    }
    case Mode::Dict: {
      TN_ASSIGN_OR_RETURN(uint64_t dict_len, r.read(25, "dictionary length"));
      TN_TRY(r.align_zero("dictionary"));
      // As with bins, the claimed length is held against the remaining bytes before allocating,
      // which also lets the entries be read without a test.
      if (dict_len * bits > r.bits_left()) return insufficient_data("dictionary");
      m.dict.resize(dict_len);
      for (uint64_t& entry : m.dict) entry = *r.read(bits, "dictionary");
      break;
    }
  }

  // Before major 3 there is no delta kind: a bare 3-bit order stands for consecutive deltas, and 0
  // means none. Later versions name the kind, so order 0 there is an error.
  if (older(version, 3)) {
    TN_ASSIGN_OR_RETURN(uint64_t order, r.read(3, "delta order"));
    if (order != 0) {
      m.delta = DeltaKind::Consecutive;
      m.order = static_cast<uint32_t>(order);
    }
  } else {
    TN_ASSIGN_OR_RETURN(uint64_t delta, r.read(4, "delta encoding"));
    if (delta > 3) return corruption(fmt::format("unknown delta encoding {}", delta));
    m.delta = static_cast<DeltaKind>(delta);
    switch (m.delta) {
      case DeltaKind::None: break;
      case DeltaKind::Consecutive: {
        TN_ASSIGN_OR_RETURN(uint64_t order, r.read(3, "delta order"));
        if (order == 0) return corruption("consecutive delta of order 0");
        m.order = static_cast<uint32_t>(order);
        TN_ASSIGN_OR_RETURN(uint64_t sud, r.read(1, "delta flag"));
        m.secondary_uses_delta = sud != 0;
        break;
      }
      case DeltaKind::Lookback: {
        TN_ASSIGN_OR_RETURN(uint64_t window, r.read(5, "lookback window"));
        TN_ASSIGN_OR_RETURN(uint64_t state, r.read(4, "lookback state"));
        TN_ASSIGN_OR_RETURN(uint64_t sud, r.read(1, "delta flag"));
        // Stored less one, so 5 bits span 1 to 32; check_delta then refuses anything above 24.
        m.window_n_log = static_cast<uint32_t>(window + 1);
        m.state_n_log = static_cast<uint32_t>(state);
        m.secondary_uses_delta = sud != 0;
        break;
      }
      case DeltaKind::Conv1: {
        TN_ASSIGN_OR_RETURN(uint64_t quantization, r.read(5, "Conv1 quantization"));
        TN_ASSIGN_OR_RETURN(uint64_t bias, r.read(64, "Conv1 bias"));
        TN_ASSIGN_OR_RETURN(uint64_t order, r.read(5, "Conv1 order"));
        m.quantization = static_cast<uint32_t>(quantization);
        // Signed values are stored with the sign bit flipped, so a bias of 0 appears as 2^63. The
        // weights below do the same in 32 bits.
        m.bias = static_cast<int64_t>(bias ^ (uint64_t{1} << 63));
        m.order = static_cast<uint32_t>(order + 1);
        m.weights.resize(m.order);
        for (int32_t& w : m.weights) {
          TN_ASSIGN_OR_RETURN(uint64_t raw, r.read(32, "Conv1 weight"));
          w = static_cast<int32_t>(static_cast<uint32_t>(raw) ^ 0x80000000u);
        }
        break;
      }
    }
  }

  if (m.delta == DeltaKind::Lookback) {
    TN_ASSIGN_OR_RETURN(LatentVar var, read_var(r, 32));
    m.vars[kDeltaVar] = std::move(var);
  }
  {
    // Under Dict the primary is 32 bits wide whatever the number type.
    TN_ASSIGN_OR_RETURN(LatentVar var, read_var(r, m.mode == Mode::Dict ? 32 : bits));
    m.vars[kPrimary] = std::move(var);
  }
  if (has_secondary(m.mode)) {
    TN_ASSIGN_OR_RETURN(LatentVar var, read_var(r, bits));
    m.vars[kSecondary] = std::move(var);
  }
  // Leaves the reader on a byte boundary, so its position gives the metadata's length.
  TN_TRY(r.align_zero("chunk metadata"));
  TN_TRY(check_mode(m));
  TN_TRY(check_delta(m));
  return m;
}

void ChunkMeta::write(BitWriter& w) const {
  const uint32_t bits = number_type_bits(type);
  w.write(static_cast<uint64_t>(mode), 4);
  switch (mode) {
    case Mode::Classic: break;
    case Mode::IntMult:
    case Mode::FloatMult: w.write(mode_base, bits); break;
    case Mode::FloatQuant: w.write(float_quant_k, 8); break;
    case Mode::Dict:
      w.write(dict.size(), 25);
      w.align();
      for (uint64_t entry : dict) w.write(entry, bits);
      break;
  }
  // Always the layout read expects from major 3 on, with an explicit delta kind.
  w.write(static_cast<uint64_t>(delta), 4);
  switch (delta) {
    case DeltaKind::None: break;
    case DeltaKind::Consecutive:
      w.write(order, 3);
      w.write(secondary_uses_delta ? 1 : 0, 1);
      break;
    case DeltaKind::Lookback:
      w.write(window_n_log - 1, 5);
      w.write(state_n_log, 4);
      w.write(secondary_uses_delta ? 1 : 0, 1);
      break;
    case DeltaKind::Conv1:
      w.write(quantization, 5);
      w.write(static_cast<uint64_t>(bias) ^ (uint64_t{1} << 63), 64);
      w.write(order - 1, 5);
      for (int32_t weight : weights) w.write(static_cast<uint32_t>(weight) ^ 0x80000000u, 32);
      break;
  }
  // Absent variables leave no trace in the stream, so the array order must be the order read takes
  // them in: delta, primary, secondary.
  for (const auto& var : vars) {
    if (var) write_var(w, *var);
  }
  w.align();
}

}  // namespace tarnel::pco
