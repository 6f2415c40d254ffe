// Decoding one page: the page metadata (delta state and tANS lanes of every
// latent variable), the batches of tANS bits and offsets, then the delta
// encodings undone and the latents joined into numbers by the mode.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "chunk_meta.hpp"
#include "latents.hpp"
#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {

namespace {

// Must stay a multiple of 4: the grouped loop in read_batch assumes that the first latent of a
// batch belongs to lane 0.
constexpr uint64_t kBatch = 256;
// 2^24 numbers, which bounds a full vector of 64-bit latents to 128 MiB.
constexpr uint64_t kMaxPageValues = uint64_t{1} << 24;

// Width 64 is handled apart because shifting a 64-bit value by 64 is undefined.
inline uint64_t width_mask(uint32_t width) { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

// Decoding state of one variable for one page. `var` points into the ChunkMeta, which must outlive
// it, and is null when the chunk lacks the variable. The lanes carry over from batch to batch.
struct VarState {
  const LatentVar* var = nullptr;
  std::vector<uint64_t> state;  // delta state latents
  uint32_t lanes[4] = {0, 0, 0, 0};
  uint64_t stored = 0;          // latents stored in the body
  std::vector<uint64_t> latents;
};

// One batch of one variable: tANS bits, then offsets.
template <bool Fast>
TarnelResult<void> read_batch(BitReader& r, VarState& v, uint64_t start, uint64_t stop, uint16_t* symbols) {
  const LatentVar& var = *v.var;
  auto read = [&](uint32_t k) -> TarnelResult<uint64_t> {
    // The fast reads rely on decode_page_into having passed fast_ok for the most bits the batch
    // can take. The other path reports missing bits as an error.
    if constexpr (Fast) {
      return r.read_fast(k);
    } else {
      return r.read(k, "page body");
    }
  };
  const uint64_t count = stop - start;
  if (var.bins.size() >= 2) {
    const DecodeEntry* table = var.table.data();
    uint64_t i = 0;
    if constexpr (Fast) {
      // Four lanes of at most 14 bits each: one load serves a group of four.
      // Batches start at multiples of 256, so latent i uses lane i % 4.
      uint32_t l0 = v.lanes[0], l1 = v.lanes[1], l2 = v.lanes[2], l3 = v.lanes[3];
      for (; i + 4 <= count; i += 4) {
        uint64_t word = r.peek_fast();
        uint32_t used = 0;
        const auto step = [&](uint32_t& lane, uint64_t at) {
          const DecodeEntry e = table[lane];
          symbols[at] = e.symbol;
          // The entry yields the symbol of the current state, and the bits then select the next
          // state. Lanes take their bits in turn from one stream, so the four steps must run in
          // order.
          lane = e.next_base + static_cast<uint32_t>(word & ((uint64_t{1} << e.bits) - 1));
          word >>= e.bits;
          used += e.bits;
        };
        step(l0, i);
        step(l1, i + 1);
        step(l2, i + 2);
        step(l3, i + 3);
        r.advance(used);
      }
      // The loop below and the next batch continue from v.lanes, so the local copies must be
      // stored back.
      v.lanes[0] = l0, v.lanes[1] = l1, v.lanes[2] = l2, v.lanes[3] = l3;
    }
    // Handles the whole batch without Fast, or the up to three latents left after the groups. With
    // count 10 the groups cover 0 to 7, and latents 8 and 9 use lanes 0 and 1.
    for (; i < count; ++i) {
      uint32_t& lane = v.lanes[(start + i) & 3];
      const DecodeEntry e = table[lane];
      symbols[i] = e.symbol;
      TN_ASSIGN_OR_RETURN(uint64_t bits, read(e.bits));
      lane = e.next_base + static_cast<uint32_t>(bits);
    }
    const Bin* bins = var.bins.data();
    // A second pass is needed because the batch's offsets follow all of its tANS bits. A bin with
    // lower 100 and offset 5 gives latent 105.
    for (uint64_t i = 0; i < count; ++i) {
      const Bin& bin = bins[symbols[i]];
      TN_ASSIGN_OR_RETURN(uint64_t offset, read(bin.offset_bits));
      v.latents[start + i] = bin.lower + offset;
    }
  } else {
    // A single bin needs no symbol, so the stream holds offsets only. decode_page_into has already
    // refused a variable that stores latents but has no bins.
    const Bin& bin = var.bins[0];
    for (uint64_t i = 0; i < count; ++i) {
      TN_ASSIGN_OR_RETURN(uint64_t offset, read(bin.offset_bits));
      v.latents[start + i] = bin.lower + offset;
    }
  }
  return ok();
}

// `stored` latents (centered) placed after the state, into `n` latents.
std::vector<uint64_t> uncentered_after_state(const VarState& v, uint64_t n, uint64_t state_len) {
  // The centre of the variable's width, 128 for width 8. A stored 130 becomes 2 and 126 becomes -2
  // modulo 2^64; undo_delta later masks the result to the width.
  const uint64_t m = mid<uint64_t>() >> (64 - v.var->width);
  // Sized for the state as well, since a short page can have fewer numbers than state latents.
  std::vector<uint64_t> out(std::max(n, state_len), 0);
  for (uint64_t i = 0; i < v.stored; ++i) out[state_len + i] = v.latents[i] - m;
  return out;
}

// One running sum per moment, last moment first, because each pass produces the differences the
// next one sums. With moments {10, 3} and deltas 1, 1 after them, the first pass gives 3, 4, 5 and
// the second 10, 13, 17, 22.
void undo_consecutive(std::vector<uint64_t>& a, const std::vector<uint64_t>& moments, uint64_t n) {
  for (size_t j = moments.size(); j-- > 0;) {
    // A page shorter than the order has no place for this moment.
    if (j >= n) continue;
    a[j] = moments[j];
    for (uint64_t t = j + 1; t < n; ++t) a[t] += a[t - 1];
  }
}

TarnelResult<void> undo_lookback(std::vector<uint64_t>& a, const std::vector<uint64_t>& state,
                                 const std::vector<uint64_t>& lookbacks, uint64_t m, uint64_t window) {
  const uint64_t s = state.size();
  for (uint64_t i = 0; i < s && i < a.size(); ++i) a[i] = state[i];
  // Runs left to right, since a lookback may point at a value this loop has just restored. With
  // state {5}, deltas 2, 1 and lookbacks 1, 2 the result is 5, 7, 6.
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t lb = lookbacks[i];
    if (lb == 0 || lb > window) return corruption(fmt::format("lookback {} outside 1..{}", lb, window));
    const uint64_t here = s + i;
    // A lookback that reaches before the first value adds nothing.
    a[here] += here >= lb ? a[here - lb] : 0;
  }
  return ok();
}

// Predicts each value from the `order` values before it, the last weight applying to the nearest.
// With weights {-4, 8}, bias 0, quantization 2 and previous values 10, 12, the sum 56 shifts to
// 14, and a delta of 1 gives 15.
void undo_conv1(std::vector<uint64_t>& a, const ChunkMeta& meta, uint64_t m, uint64_t mask) {
  const uint64_t k = meta.order;
  for (uint64_t i = 0; i < m; ++i) {
    int64_t acc = meta.bias;
    for (uint64_t j = 0; j < k; ++j) acc += static_cast<int64_t>(meta.weights[j]) * static_cast<int64_t>(a[i + j]);
    // A negative sum is clamped to 0 before the shift, so it predicts 0 and not a huge unsigned
    // number.
    const uint64_t pred = (static_cast<uint64_t>(std::max<int64_t>(acc, 0)) >> meta.quantization) & mask;
    // Masked at every step, because the next predictions multiply this value; the other delta
    // kinds only add and can wait for the mask at the end.
    a[k + i] = (a[k + i] + pred) & mask;
  }
}

// The `n` latents of variable `v` after its delta encoding is undone.
TarnelResult<std::vector<uint64_t>> undo_delta(const ChunkMeta& meta, VarState& v, uint64_t n,
                                               const VarState* lookbacks) {
  const uint64_t mask = width_mask(v.var->width);
  const uint64_t s = v.state.size();
  // Without state the latents are used as stored: no centre is subtracted, and the vector is moved
  // out of `v`.
  if (s == 0) {
    std::vector<uint64_t> out = std::move(v.latents);
    out.resize(n);
    return out;
  }
  std::vector<uint64_t> a = uncentered_after_state(v, n, s);
  switch (meta.delta) {
    case DeltaKind::None: break;
    case DeltaKind::Consecutive: undo_consecutive(a, v.state, n); break;
    case DeltaKind::Lookback:
      // The lookbacks are only read, so the primary and the secondary variable can both use them.
      TN_TRY(undo_lookback(a, v.state, lookbacks->latents, v.stored, uint64_t{1} << meta.window_n_log));
      break;
    case DeltaKind::Conv1:
      for (uint64_t i = 0; i < s; ++i) a[i] = v.state[i];
      undo_conv1(a, meta, v.stored, mask);
      break;
  }
  // Drops state latents beyond the page's `n` numbers, then cuts the wrapped sums to the width.
  a.resize(n);
  for (uint64_t& x : a) x &= mask;
  return a;
}

// IntMult, FloatMult and FloatQuant dereference `l1`, so chunks in these modes must have a
// secondary variable. Classic and Dict ignore it.
template <class L>
TarnelResult<void> join(const ChunkMeta& meta, const std::vector<uint64_t>& l0, const std::vector<uint64_t>* l1,
                        uint64_t n, L* out) {
  const NumberKind kind = number_kind(meta.type);
  switch (meta.mode) {
    case Mode::Classic:
      switch (kind) {
        case NumberKind::Unsigned:
          for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<L>(l0[i]);
          break;
        case NumberKind::Signed:
          for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<L>(l0[i] ^ mid<L>());
          break;
        case NumberKind::Float:
          for (uint64_t i = 0; i < n; ++i) out[i] = float_from_latent<L>(static_cast<L>(l0[i]));
          break;
      }
      return ok();
    case Mode::IntMult: {
      const L base = static_cast<L>(meta.mode_base);
      for (uint64_t i = 0; i < n; ++i) {
        // Computed on latents and wrapped to the width of L: base 100 with latents 3 and 7 gives
        // latent 307, which is then mapped to the number.
        out[i] = from_latent<L>(kind, static_cast<L>(l0[i] * uint64_t{base} + (*l1)[i]));
      }
      return ok();
    }
    case Mode::FloatMult: {
      // FloatOps has no 8-bit form, so the other branch must not be compiled for uint8_t.
      if constexpr (sizeof(L) == 1) {
        return corruption("FloatMult mode on an 8-bit type");
      } else {
        const L base = from_latent<L>(NumberKind::Float, static_cast<L>(meta.mode_base));
        for (uint64_t i = 0; i < n; ++i) {
          const L product = FloatOps<L>::mul(int_float<L>(static_cast<L>(l0[i])), base);
          // The secondary latent is a signed correction centred on mid, counted in steps between
          // neighbouring floats. A value of mid cancels the added mid by wrapping and leaves the
          // product as it is; mid + 1 picks the next float up.
          const L latent = static_cast<L>(float_to_latent<L>(product) + static_cast<L>((*l1)[i]) + mid<L>());
          out[i] = float_from_latent<L>(latent);
        }
        return ok();
      }
    }
    case Mode::FloatQuant: {
      const uint32_t k = meta.float_quant_k;
      const L cutoff = static_cast<L>(mid<L>() >> k);
      const L low_mask = static_cast<L>((L{1} << k) - 1);
      for (uint64_t i = 0; i < n; ++i) {
        const L p = static_cast<L>(l0[i]);
        const L s = static_cast<L>((*l1)[i]);
        // Latents of negative floats are inverted, so their low bits are mirrored to let 0 mean
        // zero low mantissa bits for either sign. In f16 with k = 4 and s = 0, p = 0x0BC0 gives
        // latent 0xBC00, which is 1.0, and p = 0x043F gives 0x43FF, which is -1.0.
        const L low = p >= cutoff ? s : static_cast<L>(low_mask - s);
        out[i] = from_latent<L>(NumberKind::Float, static_cast<L>(static_cast<L>(p << k) + low));
      }
      return ok();
    }
    case Mode::Dict: {
      const uint64_t size = meta.dict.size();
      for (uint64_t i = 0; i < n; ++i) {
        // The index comes from the page, so it is checked before use. An error here leaves the
        // numbers already written in `out`.
        if (l0[i] >= size) return corruption(fmt::format("dictionary index {} past {} entries", l0[i], size));
        out[i] = from_latent<L>(kind, static_cast<L>(meta.dict[l0[i]]));
      }
      return ok();
    }
  }
  return ok();
}

}  // namespace

// Reads the whole page before joining, so a failure in the metadata, the body or the delta step
// leaves `out` untouched. On success it returns the reader's byte position after the page.
TarnelResult<size_t> decode_page_into(const ChunkMeta& meta, std::span<const uint8_t> page, uint64_t n, void* out) {
  if (n == 0 || n > kMaxPageValues) {
    return corruption(fmt::format("page of {} numbers outside 1..{}", n, kMaxPageValues));
  }
  BitReader r(page);
  VarState vars[3];
  for (size_t i = 0; i < 3; ++i) {
    if (!meta.vars[i]) continue;
    VarState& v = vars[i];
    v.var = &*meta.vars[i];
    const uint64_t s = i == kDeltaVar ? 0 : meta.state_count(i);
    // Checked before the resize, so a large state count cannot allocate more than the page can
    // fill, and the unchecked dereference of each read below has its bits.
    if (s * v.var->width > r.bits_left()) return insufficient_data("delta state");
    v.state.resize(s);
    for (uint64_t& x : v.state) x = *r.read(v.var->width, "delta state");
    for (uint32_t& lane : v.lanes) {
      TN_ASSIGN_OR_RETURN(uint64_t index, r.read(v.var->size_log, "tANS state"));
      lane = static_cast<uint32_t>(index);
    }
    v.stored = meta.stored_count(i, n);
    if (v.stored > 0 && v.var->bins.empty()) return corruption("a latent variable without bins stores latents");
    // Grown batch by batch: a damaged count runs out of bytes before it is paid for.
    v.latents.reserve(std::min<uint64_t>(v.stored, 16 * kBatch));
  }
  TN_TRY(r.align_zero("page metadata"));

  uint16_t symbols[kBatch];
  const uint64_t batches = (n + kBatch - 1) / kBatch;
  for (uint64_t b = 0; b < batches; ++b) {
    uint64_t most = 0;
    for (const VarState& v : vars) {
      // Delta state can leave a variable with fewer stored latents than `n`, so it may finish
      // before the last batch. The decoding loop below must skip by the same test.
      if (!v.var || v.stored <= b * kBatch) continue;
      most += (std::min(v.stored, (b + 1) * kBatch) - b * kBatch) * v.var->max_bits();
    }
    // One decision covers the batch for all variables, as they follow each other in the same bits.
    const bool fast = r.fast_ok(most);
    for (VarState& v : vars) {
      if (!v.var || v.stored <= b * kBatch) continue;
      const uint64_t start = b * kBatch;
      const uint64_t stop = std::min(v.stored, start + kBatch);
      // read_batch writes by index, so the space for this batch must exist first.
      v.latents.resize(stop);
      if (fast) {
        TN_TRY(read_batch<true>(r, v, start, stop, symbols));
      } else {
        TN_TRY(read_batch<false>(r, v, start, stop, symbols));
      }
    }
  }
  TN_TRY(r.align_zero("page end"));

  const VarState* lookbacks = meta.delta == DeltaKind::Lookback ? &vars[kDeltaVar] : nullptr;
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> primary, undo_delta(meta, vars[kPrimary], n, lookbacks));
  std::vector<uint64_t> secondary;
  if (vars[kSecondary].var) {
    TN_ASSIGN_OR_RETURN(secondary, undo_delta(meta, vars[kSecondary], n, lookbacks));
  }
  const std::vector<uint64_t>* second = vars[kSecondary].var ? &secondary : nullptr;
  switch (number_type_bits(meta.type)) {
    case 8: TN_TRY(join<uint8_t>(meta, primary, second, n, static_cast<uint8_t*>(out))); break;
    case 16: TN_TRY(join<uint16_t>(meta, primary, second, n, static_cast<uint16_t*>(out))); break;
    case 32: TN_TRY(join<uint32_t>(meta, primary, second, n, static_cast<uint32_t*>(out))); break;
    default: TN_TRY(join<uint64_t>(meta, primary, second, n, static_cast<uint64_t*>(out))); break;
  }
  return r.byte_pos();
}

}  // namespace tarnel::pco
