// The encoder: numbers become latents (Classic, or FloatMult for floats that
// are multiples of a power of ten), the primary may take consecutive deltas
// of order 1 or 2 (whichever a sample says is smallest), bins are cut at
// quantiles of the stored latents and merged while that saves bits, and each
// page is tANS coded in reverse so that a forward reader sees every bin.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "chunk_meta.hpp"
#include "latents.hpp"
#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {

namespace {

// Turns one run of numbers into chunk metadata plus self-contained pages. compress_chunk holds
// latents as uint64_t whatever the number's width, settles the mode and delta order from leading
// samples, and only then builds one LatentVar per variable from the stored latents of all pages
// together. Pages therefore share bins and weights, while delta moments and tANS states start
// afresh in each. A PageVar borrows its variable and its span of latents, so the metadata and
// latent vectors must be complete and stay put while pages are coded. code_page_var has to run
// before write_page, which only lays out what it prepared.
constexpr uint64_t kBatch = 256;
constexpr uint64_t kMaxChunk = uint64_t{1} << 24;
// The mode and the delta order are judged on at most this many leading numbers, so a chunk whose
// character changes later still keeps the choice made here.
constexpr uint64_t kSample = 8192;

// Width 64 needs its own case because shifting a 64-bit value by 64 is undefined.
uint64_t width_mask(uint32_t width) { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }
uint64_t center(uint32_t width) { return uint64_t{1} << (width - 1); }

// ---- Bins -----------------------------------------------------------------------------
struct Group {
  // Both ends are inclusive and are values that occur in the data, so upper - lower is the largest
  // offset the bin must hold; a group of one distinct value needs 0 offset bits.
  uint64_t lower;
  uint64_t upper;
  uint64_t count;
};

// Estimated bits for coding a group: offsets and tANS bits for each member, plus a fixed charge of
// width + 20 for describing the bin. For 100..107 with 50 of 200 latents at width 32, offsets take
// 3 bits and the symbol log2(200/50) = 2, giving 50 * 5 + 52 = 302. A group that stands alone pays
// nothing for its symbol, as a single bin writes no tANS bits.
double group_cost(const Group& g, double total, uint32_t width, bool alone) {
  const double offset_bits = static_cast<double>(std::bit_width(g.upper - g.lower));
  const double ans_bits = alone ? 0.0 : std::log2(total / static_cast<double>(g.count));
  return static_cast<double>(g.count) * (offset_bits + ans_bits) + width + 20.0;
}

// Adjacent quantile groups of the sorted latents, merged while merging saves bits.
// A value repeated at least a group's worth of times is a group of its own, so
// a heavy value costs no offset bits whichever end of the range it sits at
// (cutting only at the end of each group would let a heavy value at the top
// share its group, and its offset bits, with the values below it).
std::vector<Group> choose_groups(std::vector<uint64_t> sorted, uint32_t width, uint32_t max_bins) {
  // The vector is taken by value since sorting must not disturb the caller's page order.
  std::sort(sorted.begin(), sorted.end());
  std::vector<Group> groups;
  const uint64_t n = sorted.size();
  if (n == 0) return groups;
  // This rounds up: 10 latents and max_bins 4 give a target of 3. With max_bins 1 the target is n,
  // so everything lands in one group.
  const uint64_t target = std::max<uint64_t>(1, (n + max_bins - 1) / max_bins);
  bool open = false;
  uint64_t i = 0;
  while (i < n) {
    // Equal values are taken as one run and never split between groups. Group ranges therefore
    // don't overlap and their lower bounds strictly increase, which the binary search in
    // code_page_var depends on.
    uint64_t j = i + 1;
    while (j < n && sorted[j] == sorted[i]) ++j;
    const uint64_t run = j - i;
    if (run >= target) {
      groups.push_back(Group{sorted[i], sorted[i], run});
      // Closing here keeps later values from being added to the heavy value's group. With target
      // 3, the values 1 2 3 5 5 5 7 8 9 9 become 1..3, 5..5 and 7..9.
      open = false;
    } else if (open) {
      groups.back().upper = sorted[i];
      groups.back().count += run;
    } else {
      groups.push_back(Group{sorted[i], sorted[i], run});
      open = true;
    }
    if (open && groups.back().count >= target) open = false;
    i = j;
  }
  const double total = static_cast<double>(n);
  // Each round merges the one adjacent pair that saves most, then prices all pairs again, because
  // a merge changes the cost of its neighbours. It stops when no pair saves anything.
  while (groups.size() > 1) {
    double best = 0.0;
    size_t at = 0;
    for (size_t k = 0; k + 1 < groups.size(); ++k) {
      const Group merged{groups[k].lower, groups[k + 1].upper, groups[k].count + groups[k + 1].count};
      // Merging the last two groups leaves a single bin, which drops the tANS bits altogether and
      // so has to be priced as alone.
      const bool alone = groups.size() == 2;
      const double saving = group_cost(groups[k], total, width, false) + group_cost(groups[k + 1], total, width, false) -
                            group_cost(merged, total, width, alone);
      if (saving > best) {
        best = saving;
        at = k;
      }
    }
    if (best <= 0.0) break;
    groups[at].upper = groups[at + 1].upper;
    groups[at].count += groups[at + 1].count;
    groups.erase(groups.begin() + static_cast<ptrdiff_t>(at) + 1);
  }
  return groups;
}

double estimate_bits(const std::vector<uint64_t>& latents, uint32_t width, uint32_t max_bins) {
  const std::vector<Group> groups = choose_groups(latents, width, max_bins);
  double bits = 0.0;
  for (const Group& g : groups) bits += group_cost(g, static_cast<double>(latents.size()), width, groups.size() == 1);
  return bits;
}

// Turns groups into bins whose weights sum to exactly 2^size_log, as spread_symbols and read_var
// require. The decode table is left unbuilt, since the encoder derives its own states from the
// bins.
LatentVar make_var(const std::vector<uint64_t>& stored, uint32_t width, uint32_t max_bins,
                   std::vector<uint64_t>* counts_out) {
  LatentVar var;
  var.width = width;
  const std::vector<Group> groups = choose_groups(stored, width, max_bins);
  // No stored latents is a valid case: deltas can use up every number as moments. The variable is
  // then written with no bins and size log 0.
  if (groups.empty()) return var;
  const uint64_t total = stored.size();
  if (groups.size() == 1) {
    // A single bin has weight 1 in a table of size 1, the one form read_var accepts for it.
    var.bins.push_back(Bin{1, groups[0].lower, static_cast<uint32_t>(std::bit_width(groups[0].upper - groups[0].lower))});
    return var;
  }
  // `need` is the smallest log that gives every group a slot, and it wins over the size suggested
  // by the count. With 1000 latents in 5 groups, need is 3 and by_count is 10, so the table has
  // 1024 slots.
  const uint32_t need = static_cast<uint32_t>(std::bit_width(groups.size() - 1));
  const uint32_t by_count = std::min<uint32_t>(12, static_cast<uint32_t>(std::bit_width(total - 1)));
  var.size_log = std::min<uint32_t>(14, std::max(need, by_count));
  const uint64_t table_size = uint64_t{1} << var.size_log;
  uint64_t sum = 0;
  for (const Group& g : groups) {
    // The division rounds down, and the floor of 1 keeps rare bins encodable. Counts 500, 300 and
    // 200 in 1024 slots give 512, 307 and 204, one short of the table size; the loop below then
    // raises the first to 513.
    const uint64_t w = std::max<uint64_t>(1, g.count * table_size / total);
    var.bins.push_back(Bin{static_cast<uint32_t>(w), g.lower, static_cast<uint32_t>(std::bit_width(g.upper - g.lower))});
    sum += w;
  }
  // Bring the weights to exactly the table size, one unit at a time on the heaviest bins.
  while (sum != table_size) {
    size_t heaviest = 0;
    for (size_t k = 1; k < var.bins.size(); ++k) {
      if (var.bins[k].weight > var.bins[heaviest].weight) heaviest = k;
    }
    if (sum < table_size) {
      const uint64_t add = table_size - sum;
      var.bins[heaviest].weight += static_cast<uint32_t>(add);
      sum += add;
    } else {
      // Raising rare bins to weight 1 can push the sum over the table size. The excess comes off
      // the heaviest bin without taking it below 1, and the loop ends because the table has at
      // least as many slots as there are bins.
      const uint64_t take = std::min<uint64_t>(sum - table_size, var.bins[heaviest].weight - 1);
      var.bins[heaviest].weight -= static_cast<uint32_t>(take);
      sum -= take;
    }
  }
  if (counts_out) {
    counts_out->clear();
    for (const Group& g : groups) counts_out->push_back(g.count);
  }
  return var;
}

// ---- tANS -----------------------------------------------------------------------------
struct AnsEncoder {
  uint32_t size_log = 0;
  std::vector<std::vector<uint32_t>> states;  // per symbol, its states (T + index) in increasing order
  std::vector<uint32_t> weights;

  // Uses the same spread_symbols layout as build_decode_table; if the two differed, the decoder
  // would follow other states than those written here.
  explicit AnsEncoder(const LatentVar& var) : size_log(var.size_log) {
    const std::vector<uint16_t> sym = spread_symbols(var.size_log, var.bins);
    states.resize(var.bins.size());
    for (const Bin& bin : var.bins) weights.push_back(bin.weight);
    const uint32_t table_size = 1u << size_log;
    for (uint32_t t = 0; t < table_size; ++t) states[sym[t]].push_back(table_size + t);
  }

  // Moves `x` for symbol `s`; returns the bits dropped (value, width).
  std::pair<uint32_t, uint32_t> encode(uint32_t& x, uint16_t s) const {
    // States lie in [T, 2T) for table size T. Low bits are dropped until the rest falls in [w,
    // 2w), which picks one of the symbol's w states. With T = 8, w = 3 and x = 13, k is 2, the
    // dropped value is 1 and the first state of the symbol is taken; the decoder adds that 1 back
    // to reach index 5, which is 13 - 8.
    const uint32_t w = weights[s];
    uint32_t k = 0;
    while ((x >> k) >= 2 * w) ++k;
    const uint32_t value = x & ((1u << k) - 1);
    x = states[s][(x >> k) - w];
    return {value, k};
  }
};

// Stored latents of one variable in one page, coded and written batch by batch.
struct PageVar {
  const LatentVar* var;
  std::vector<uint64_t> state;
  std::span<const uint64_t> stored;
  std::vector<uint16_t> bins;
  std::vector<std::pair<uint32_t, uint32_t>> ans;  // per stored latent
  uint32_t final_lanes[4] = {0, 0, 0, 0};
};

// Finds each latent's bin and its tANS bits. With fewer than two bins, every bin index stays 0,
// `ans` stays empty and the lanes stay 0, which write_page then writes in zero bits.
void code_page_var(PageVar& pv) {
  const LatentVar& var = *pv.var;
  const size_t m = pv.stored.size();
  pv.bins.assign(m, 0);
  std::vector<uint64_t> lowers;
  for (const Bin& bin : var.bins) lowers.push_back(bin.lower);
  if (var.bins.size() >= 2) {
    for (size_t i = 0; i < m; ++i) {
      // Picks the last bin whose lower bound is not above the value. Bins were cut from these same
      // latents, so one always exists and its offset bits reach the value.
      const auto it = std::upper_bound(lowers.begin(), lowers.end(), pv.stored[i]);
      pv.bins[i] = static_cast<uint16_t>((it - lowers.begin()) - 1);
    }
    const AnsEncoder encoder(var);
    const uint32_t table_size = 1u << var.size_log;
    uint32_t lanes[4] = {table_size, table_size, table_size, table_size};
    pv.ans.resize(m);
    // Latent i belongs to lane i & 3. Going from last to first makes the states left at the end
    // the ones a forward decoder starts from.
    for (size_t i = m; i-- > 0;) pv.ans[i] = encoder.encode(lanes[i & 3], pv.bins[i]);
    // Storing the index rather than the state lets it fit in size_log bits.
    for (int j = 0; j < 4; ++j) pv.final_lanes[j] = lanes[j] - table_size;
  }
}

// Writes each variable's moments and four lane states, then byte-aligned batches in which each
// variable puts all its tANS bits before all its offsets.
std::vector<uint8_t> write_page(std::vector<PageVar>& vars, uint64_t n) {
  BitWriter w;
  for (const PageVar& pv : vars) {
    for (uint64_t s : pv.state) w.write(s, pv.var->width);
    for (uint32_t lane : pv.final_lanes) w.write(lane, pv.var->size_log);
  }
  w.align();
  const uint64_t batches = (n + kBatch - 1) / kBatch;
  for (uint64_t b = 0; b < batches; ++b) {
    for (const PageVar& pv : vars) {
      const uint64_t start = b * kBatch;
      const uint64_t stop = std::min<uint64_t>(pv.stored.size(), start + kBatch);
      // Deltas leave the primary with fewer stored latents than the page has numbers. With n = 257
      // and order 1 it holds 256, so the second batch skips it while a secondary still writes one
      // value.
      if (start >= stop) continue;
      if (pv.var->bins.size() >= 2) {
        for (uint64_t i = start; i < stop; ++i) w.write(pv.ans[i].first, pv.ans[i].second);
      }
      for (uint64_t i = start; i < stop; ++i) {
        const Bin& bin = pv.var->bins[pv.bins[i]];
        w.write(pv.stored[i] - bin.lower, bin.offset_bits);
      }
    }
  }
  return std::move(w).finish();
}

// Consecutive deltas of `order` over one page: the moments and the centered k-th differences.
void consecutive(std::span<const uint64_t> x, uint32_t order, uint32_t width, std::vector<uint64_t>& moments,
                 std::vector<uint64_t>& stored) {
  const uint64_t mask = width_mask(width);
  std::vector<uint64_t> level(x.begin(), x.end());
  moments.assign(order, 0);
  for (uint32_t j = 0; j < order; ++j) {
    // A page shorter than the order keeps zeros for its remaining moments, which are still written
    // because the decoder expects `order` of them.
    if (level.empty()) break;
    moments[j] = level[0];
    for (size_t i = 0; i + 1 < level.size(); ++i) level[i] = (level[i + 1] - level[i]) & mask;
    level.pop_back();
  }
  // Centering puts small negative and positive differences side by side: at width 8, -1 becomes
  // 127 and 1 becomes 129, where plain wrapping would put them at 255 and 1.
  for (uint64_t d : level) stored.push_back((d + center(width)) & mask);
}

template <class L>
void float_mult_split(const L* bits, uint64_t n, L base_bits, std::vector<uint64_t>& l0, std::vector<uint64_t>& l1) {
  using F = std::conditional_t<sizeof(L) == 4, float, double>;
  // Splits each float into a rounded multiple of the base and the distance from that product,
  // centered on mid. The product is rebuilt from the stored primary, and the distance wraps within
  // L, so a value that fits the base badly costs bits, not accuracy.
  const F inverse = F(1) / std::bit_cast<F>(base_bits);
  for (uint64_t i = 0; i < n; ++i) {
    const F q = std::nearbyint(std::bit_cast<F>(bits[i]) * inverse);
    const L primary = int_float_inverse<L>(std::bit_cast<L>(q));
    const L product = FloatOps<L>::mul(int_float<L>(primary), base_bits);
    l0.push_back(primary);
    l1.push_back(static_cast<L>(to_latent<L>(NumberKind::Float, bits[i]) - to_latent<L>(NumberKind::Float, product) +
                                mid<L>()));
  }
}

// A power of ten that most of a sample are (nearly) multiples of, as float bits.
template <class L>
std::optional<L> find_float_base(const L* bits, uint64_t n) {
  using F = std::conditional_t<sizeof(L) == 4, float, double>;
  const uint64_t sample = std::min(n, kSample);
  // Tries the largest base first, from 1 down to 10^-6, and takes the first that suits at least
  // 90% of the sample. The value 1.25 is not a multiple of 0.1 but is 125 * 0.01, so k = 2 is the
  // first to match it.
  for (int k = 0; k <= 6; ++k) {
    const F base = static_cast<F>(std::pow(10.0, -k));
    const L base_bits = std::bit_cast<L>(base);
    std::vector<uint64_t> l0, l1;
    float_mult_split<L>(bits, sample, base_bits, l0, l1);
    // Within a few ULPs of the product: decimals divided by a power of ten
    // land one ULP either side of it, which the secondary latent absorbs.
    uint64_t near = 0;
    bool all_integers = true;
    for (uint64_t i = 0; i < sample; ++i) {
      // The subtraction wraps in L, so testing both `off` and its negation accepts distances on
      // either side of mid.
      const L off = static_cast<L>(l1[i] - mid<L>());
      if (off <= 4 || static_cast<L>(0 - off) <= 4) ++near;
      if (k == 0 && l1[i] != mid<L>()) all_integers = false;
    }
    if (k == 0 && all_integers) return std::nullopt;  // integers: Classic does as well
    if (near * 10 >= sample * 9) return base_bits;
  }
  return std::nullopt;
}

// Spreads the remainder over the first pages so that sizes differ by at most one: 10 numbers at 4
// per page give 4, 3 and 3. It needs n of at least 1.
std::vector<uint64_t> page_sizes(uint64_t n, uint64_t per_page) {
  const uint64_t limit = per_page == 0 ? n : per_page;
  const uint64_t pages = (n + limit - 1) / limit;
  std::vector<uint64_t> out(pages, n / pages);
  for (uint64_t i = 0; i < n % pages; ++i) ++out[i];
  return out;
}

}  // namespace

TarnelResult<EncodedChunk> compress_chunk(NumberType type, const void* values, uint64_t n, uint32_t level,
                                          uint64_t values_per_page) {
  if (n == 0 || n > kMaxChunk) return from_pco(PcoErrorKind::InvalidArgument, "a chunk holds 1 to 2^24 numbers");
  if (level > 12) return from_pco(PcoErrorKind::InvalidArgument, fmt::format("compression level {} exceeds 12", level));
  const uint32_t width = number_type_bits(type);
  const NumberKind kind = number_kind(type);
  // Level 3 allows 8 bins and level 0 a single one; levels 8 to 12 all use 256.
  const uint32_t max_bins = 1u << std::min<uint32_t>(level, 8);

  ChunkMeta meta;
  meta.type = type;
  std::vector<uint64_t> primary;
  std::vector<uint64_t> secondary;
  primary.reserve(n);
  bool float_mult = false;
  if (kind == NumberKind::Float && (width == 32 || width == 64) && level > 0) {
    if (width == 32) {
      const uint32_t* bits = static_cast<const uint32_t*>(values);
      if (std::optional<uint32_t> base = find_float_base<uint32_t>(bits, n)) {
        float_mult_split<uint32_t>(bits, n, *base, primary, secondary);
        // The base is stored in its latent form, which float_base_ok turns back into float bits on
        // reading.
        meta.mode_base = to_latent<uint32_t>(NumberKind::Float, *base);
        float_mult = true;
      }
    } else {
      const uint64_t* bits = static_cast<const uint64_t*>(values);
      if (std::optional<uint64_t> base = find_float_base<uint64_t>(bits, n)) {
        float_mult_split<uint64_t>(bits, n, *base, primary, secondary);
        meta.mode_base = to_latent<uint64_t>(NumberKind::Float, *base);
        float_mult = true;
      }
    }
  }
  if (float_mult) {
    meta.mode = Mode::FloatMult;
  } else {
    const uint8_t* bytes = static_cast<const uint8_t*>(values);
    for (uint64_t i = 0; i < n; ++i) {
      switch (width) {
        case 8: primary.push_back(to_latent<uint8_t>(kind, bytes[i])); break;
        case 16: {
          uint16_t v;
          std::memcpy(&v, bytes + 2 * i, 2);
          primary.push_back(to_latent<uint16_t>(kind, v));
          break;
        }
        case 32: {
          uint32_t v;
          std::memcpy(&v, bytes + 4 * i, 4);
          primary.push_back(to_latent<uint32_t>(kind, v));
          break;
        }
        default: {
          uint64_t v;
          std::memcpy(&v, bytes + 8 * i, 8);
          primary.push_back(to_latent<uint64_t>(kind, v));
          break;
        }
      }
    }
  }

  // The delta order a sample of the primary compresses best with.
  uint32_t order = 0;
  if (level > 0) {
    const std::span<const uint64_t> sample(primary.data(), std::min<uint64_t>(n, kSample));
    double best = estimate_bits(std::vector<uint64_t>(sample.begin(), sample.end()), width, max_bins);
    for (uint32_t k = 1; k <= 2; ++k) {
      std::vector<uint64_t> moments, stored;
      consecutive(sample, k, width, moments, stored);
      // Adds 64 bits per moment for about one page in every 4096 numbers: a full sample of 8192 at
      // order 2 is charged 384 bits.
      const double bits = estimate_bits(stored, width, max_bins) + 64.0 * k * (sample.size() / 4096.0 + 1);
      // A higher order must beat the best so far by over 2%. A lone U64 at level 1 costs 84 bits
      // as a bin but about 64 as a moment, so order 1 wins and nothing is left to store.
      if (bits < best * 0.98) {
        best = bits;
        order = k;
      }
    }
  }
  if (order > 0) {
    meta.delta = DeltaKind::Consecutive;
    meta.order = order;
  }

  // Per page: delta state and stored latents of the primary.
  const std::vector<uint64_t> sizes = page_sizes(n, values_per_page);
  std::vector<std::vector<uint64_t>> moments(sizes.size());
  std::vector<uint64_t> stored_primary;
  std::vector<uint64_t> stored_offsets;
  stored_primary.reserve(n);
  uint64_t start = 0;
  for (size_t p = 0; p < sizes.size(); ++p) {
    stored_offsets.push_back(stored_primary.size());
    const std::span<const uint64_t> page(primary.data() + start, sizes[p]);
    if (order == 0) {
      stored_primary.insert(stored_primary.end(), page.begin(), page.end());
    } else {
      // Deltas restart on each page, which keeps pages decodable on their own.
      consecutive(page, order, width, moments[p], stored_primary);
    }
    start += sizes[p];
  }
  stored_offsets.push_back(stored_primary.size());

  meta.vars[kPrimary] = make_var(stored_primary, width, max_bins, nullptr);
  if (float_mult) meta.vars[kSecondary] = make_var(secondary, width, max_bins, nullptr);

  EncodedChunk out;
  BitWriter meta_writer;
  meta.write(meta_writer);
  out.meta = std::move(meta_writer).finish();
  start = 0;
  for (size_t p = 0; p < sizes.size(); ++p) {
    std::vector<PageVar> vars;
    // The primary is located through stored_offsets because deltas shorten each page, whereas the
    // secondary takes no deltas and is located by number index through `start`.
    PageVar pv{&*meta.vars[kPrimary], moments[p],
               std::span<const uint64_t>(stored_primary.data() + stored_offsets[p],
                                         stored_offsets[p + 1] - stored_offsets[p]),
               {}, {}, {0, 0, 0, 0}};
    vars.push_back(std::move(pv));
    if (float_mult) {
      vars.push_back(PageVar{&*meta.vars[kSecondary], {}, std::span<const uint64_t>(secondary.data() + start, sizes[p]),
                             {}, {}, {0, 0, 0, 0}});
    }
    for (PageVar& v : vars) code_page_var(v);
    out.pages.push_back(write_page(vars, sizes[p]));
    out.page_counts.push_back(static_cast<uint32_t>(sizes[p]));
    start += sizes[p];
  }
  return out;
}

}  // namespace tarnel::pco
