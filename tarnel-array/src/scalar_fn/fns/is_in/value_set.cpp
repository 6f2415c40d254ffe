#include "tarnel/array/scalar_fn/fns/is_in/value_set.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "aggregate_fn/fns/view_bytes.hpp"
#include "scalar/scalar_internal.hpp"
#include "tarnel/array/aggregate_fn/float_order.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_pack.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/utils/mix64.hpp"

namespace tarnel {

namespace {

// Keys order and compare as the values they stand for: integers widened to
// 64 bits of their signedness, floats as their totalOrder keys, decimals as
// 256-bit integers, strings and binary values as views of their bytes (a
// set's own keys view the array of its members, which it keeps).
uint64_t key_hash(int64_t key) { return mix64(static_cast<uint64_t>(key)); }
uint64_t key_hash(uint64_t key) { return mix64(key); }
uint64_t key_hash(const i256& key) {
  const auto low = static_cast<unsigned __int128>(key.low());
  const auto high = static_cast<unsigned __int128>(key.high());
  return mix64(static_cast<uint64_t>(low) ^
               mix64(static_cast<uint64_t>(low >> 64) ^
                     mix64(static_cast<uint64_t>(high) ^ mix64(static_cast<uint64_t>(high >> 64)))));
}
// The 1 to 7 bytes at `at` as one word, by loads of fixed size that may
// overlap: a copy of `left` bytes is a byte loop whose word is then read back
// through memory, and every row of a string column pays for it.
uint64_t tail_word(const char* at, size_t left) {
  if (left >= 4) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + left - 4, 4);
    return low | (uint64_t{high} << 32);
  }
  const auto byte = [&](size_t i) { return uint64_t{static_cast<uint8_t>(at[i])}; };
  return byte(0) | (byte(left / 2) << 8) | (byte(left - 1) << 16);
}

// A word at a time, the length first: most strings of a list are a word or two.
uint64_t key_hash(std::string_view key) {
  uint64_t hash = mix64(key.size());
  const char* at = key.data();
  size_t left = key.size();
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    hash = mix64(hash ^ word);
  }
  if (left == 0) return mix64(hash);
  uint64_t tail;
  if (key.size() >= 8) {
    std::memcpy(&tail, key.data() + key.size() - 8, 8);  // the last word, overlapping the one before
  } else {
    tail = tail_word(at, left);
  }
  return mix64(hash ^ tail);
}

// Dense integer members get a bit each over their range, when that costs at
// most this many bits a member or at most 1 MiB in all: one load a row, from
// a table that stays in cache.
constexpr uint64_t kDenseBitsPerMember = 64;
constexpr uint64_t kDenseBitsAnyway = uint64_t{1} << 23;

// The distinct members in key order, and their index for lookups.
template <class K>
class MemberIndex {
 public:
  explicit MemberIndex(std::vector<K> sorted) : sorted_(std::move(sorted)) {
    if (sorted_.empty()) return;
    if constexpr (std::is_integral_v<K>) {
      const uint64_t span = offset(sorted_.back());
      if (span < kDenseBitsAnyway || span / kDenseBitsPerMember < sorted_.size()) {
        dense_len_ = span + 1;
        dense_.assign(dense_len_ / 64 + 1, 0);
        for (const K key : sorted_) dense_[offset(key) / 64] |= uint64_t{1} << (offset(key) % 64);
        return;
      }
      // The keys themselves, a quarter full: a row outside the members' range
      // costs a comparison, any other one probe or two of one table.
      vacant_ = vacant_key();
      mask_ = std::bit_ceil(4 * sorted_.size()) - 1;
      keys_.assign(mask_ + 1, vacant_);
      for (const K key : sorted_) {
        const uint64_t hash = key_hash(key);
        mark(hash);
        uint64_t slot = hash & mask_;
        while (keys_[slot] != vacant_) slot = (slot + 1) & mask_;
        keys_[slot] = key;
      }
    } else {
      // Half full, each slot with its key's hash, so that most other keys
      // are told apart without being compared.
      mask_ = std::bit_ceil(2 * sorted_.size()) - 1;
      slots_.assign(mask_ + 1, Slot{});
      for (size_t i = 0; i < sorted_.size(); ++i) {
        const uint64_t hash = key_hash(sorted_[i]);
        mark(hash);
        uint64_t slot = hash & mask_;
        while (slots_[slot].position != 0) slot = (slot + 1) & mask_;
        slots_[slot] = Slot{hash, static_cast<uint32_t>(i + 1)};
      }
    }
  }

  const std::vector<K>& sorted() const { return sorted_; }

  bool contains(const K& key) const {
    if (sorted_.empty()) return false;
    if constexpr (std::is_integral_v<K>) {
      const uint64_t at = offset(key);
      if (dense_len_ != 0) return at < dense_len_ && ((dense_[at / 64] >> (at % 64)) & 1) != 0;
      if (at > offset(sorted_.back())) return false;
      const uint64_t hash = key_hash(key);
      if (!marked(hash)) return false;
      for (uint64_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
        const K found = keys_[slot];
        if (found == key) return true;
        if (found == vacant_) return false;
      }
    } else {
      const uint64_t hash = key_hash(key);
      if (!marked(hash)) return false;
      for (uint64_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
        const Slot& found = slots_[slot];
        if (found.position == 0) return false;
        if (found.hash == hash && sorted_[found.position - 1] == key) return true;
      }
    }
  }

  // Whether a member lies within [low, high].
  bool any_between(const K& low, const K& high) const {
    const auto first = std::lower_bound(sorted_.begin(), sorted_.end(), low);
    return first != sorted_.end() && !(high < *first);
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t position = 0;  // 1 + the member's place in `sorted_`; 0 for a free slot
  };

  // A bit of eight a member, set by the members' hashes: most other keys are
  // turned away by this one small table before the large one is read.
  void mark(uint64_t hash) {
    if (filter_.empty()) filter_.assign(std::max<uint64_t>(64, std::bit_ceil(8 * sorted_.size())) / 64, 0);
    const uint64_t bit = (hash >> 32) & (filter_.size() * 64 - 1);
    filter_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  bool marked(uint64_t hash) const {
    const uint64_t bit = (hash >> 32) & (filter_.size() * 64 - 1);
    return ((filter_[bit / 64] >> (bit % 64)) & 1) != 0;
  }

  // The distance of an integer key above the least member (wrapping below it).
  uint64_t offset(K key) const
    requires std::is_integral_v<K>
  {
    return static_cast<uint64_t>(key) - static_cast<uint64_t>(sorted_.front());
  }

  // A key no member has, to mark the free slots.
  K vacant_key() const
    requires std::is_integral_v<K>
  {
    if (sorted_.front() != std::numeric_limits<K>::lowest()) return sorted_.front() - 1;
    for (size_t i = 1; i < sorted_.size(); ++i) {
      if (sorted_[i] != sorted_[i - 1] + 1) return sorted_[i - 1] + 1;
    }
    return sorted_.back() + 1;  // the members run on from the least key, not to the greatest
  }

  std::vector<K> sorted_;
  std::vector<uint64_t> dense_;
  uint64_t dense_len_ = 0;
  std::vector<K> keys_;
  K vacant_{};
  std::vector<Slot> slots_;
  uint64_t mask_ = 0;
  std::vector<uint64_t> filter_;
};

// Calls `f(len, key_at)` with `key_at(i)` the key of row i of `values`
// (brought to canonical form, extensions to their storage). A string view
// outside its data is an error at a valid row and an empty key at a null one.
template <class F>
TarnelResult<void> with_keys(ArrayRef values, ExecutionCtx& ctx, F&& f) {
  TN_ASSIGN_OR_RETURN(values, execute_until_canonical(std::move(values), ctx));
  while (values.dtype().is_extension()) {
    TN_ASSIGN_OR_RETURN(values, execute_until_canonical(ExtensionArray::from_array(values)->storage(), ctx));
  }
  const uint64_t n = values.len();
  const DType& dtype = values.dtype();
  if (dtype.is_primitive()) {
    const PrimitiveArray primitive = *PrimitiveArray::from_array(values);
    match_each_ptype(dtype.as_ptype(), [&]<class T>() {
      const T* v = primitive.as_slice<T>().data();
      if constexpr (NativeFloat<T>) {
        f(n, [v](uint64_t i) { return static_cast<int64_t>(total_order_key(v[i])); });
      } else if constexpr (std::is_signed_v<T>) {
        f(n, [v](uint64_t i) { return static_cast<int64_t>(v[i]); });
      } else {
        f(n, [v](uint64_t i) { return static_cast<uint64_t>(v[i]); });
      }
    });
    return {};
  }
  if (const DecimalData* decimal = values.data_if<Decimal>()) {
    return match_each_decimal_type(decimal->values_type, [&]<class T>() -> TarnelResult<void> {
      const Buffer<T> buffer = DecimalArray::buffer<T>(*decimal);
      if (buffer.len() < n) return TarnelError::out_of_bounds(n, 0, buffer.len());
      const T* v = buffer.as_slice().data();
      f(n, [v](uint64_t i) { return i256(v[i]); });
      return {};
    });
  }
  if (dtype.is_utf8() || dtype.is_binary()) {
    const VarBinViewArray strings = *VarBinViewArray::from_array(values);
    const aggregate_fn_detail::ViewBytes bytes(strings.data());
    const std::span<const BinaryView> views = strings.views();
    TN_ASSIGN_OR_RETURN(Validity validity, values.validity());
    TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(n, ctx));
    for (uint64_t i = 0; i < n; ++i) {
      if (!views[i].is_inlined() && valid.value(i)) TN_TRY(bytes(views[i]));
    }
    f(n, [&](uint64_t i) {
      const std::span<const uint8_t> found = bytes.or_empty(views[i]);
      return std::string_view(reinterpret_cast<const char*>(found.data()), found.size());
    });
    return {};
  }
  return TarnelError::other(fmt::format("{} values have no set form", dtype));
}

// Sorts keys beside their positions. Strings go by their first eight bytes
// as one integer first, which decides most comparisons without a memcmp.
template <class K>
void sort_keys(std::vector<std::pair<K, uint32_t>>& keys) {
  if constexpr (std::is_same_v<K, std::string_view>) {
    std::vector<std::pair<uint64_t, uint32_t>> prefixed;
    prefixed.reserve(keys.size());
    for (uint32_t i = 0; i < keys.size(); ++i) {
      uint64_t word = 0;
      if (!keys[i].first.empty()) std::memcpy(&word, keys[i].first.data(), std::min<size_t>(8, keys[i].first.size()));
      prefixed.emplace_back(__builtin_bswap64(word), i);
    }
    std::sort(prefixed.begin(), prefixed.end(), [&](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : keys[a.second].first < keys[b.second].first;
    });
    std::vector<std::pair<K, uint32_t>> sorted;
    sorted.reserve(keys.size());
    for (const auto& entry : prefixed) sorted.push_back(keys[entry.second]);
    keys = std::move(sorted);
  } else {
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
}

TarnelError type_mismatch(const DType& set, const DType& values) {
  return TarnelError::other(fmt::format("Values of {} cannot be looked up in a set of {}", values, set));
}

}  // namespace

struct ValueSet::Keys {
  std::variant<MemberIndex<int64_t>, MemberIndex<uint64_t>, MemberIndex<i256>, MemberIndex<std::string_view>> index;

  template <class K>
  const MemberIndex<K>* index_for() const {
    return std::get_if<MemberIndex<K>>(&index);
  }
};

bool ValueSet::supports(const DType& dtype) {
  const DType& storage = scalar_detail::storage_of(dtype);
  return storage.is_primitive() || storage.is_decimal() || storage.is_utf8() || storage.is_binary();
}

TarnelResult<std::shared_ptr<const ValueSet>> ValueSet::try_new(const DType& dtype, std::span<const Scalar> members,
                                                                 const TarnelSession& session) {
  if (!supports(dtype)) return TarnelError::other(fmt::format("{} values have no set form", dtype));
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(dtype.as_nullable(), members.size());
  for (const Scalar& member : members) {
    if (!member.dtype().eq_ignore_nullability(dtype)) {
      return TarnelError::other(fmt::format("A member of {} is not of the set's type {}", member.dtype(), dtype));
    }
    TN_TRY(builder->append_scalar(member.dtype().is_nullable() ? member : Scalar(member).into_nullable()));
  }
  return try_new(builder->finish(), session);
}

TarnelResult<std::shared_ptr<const ValueSet>> ValueSet::try_new(ArrayRef members, const TarnelSession& session) {
  const DType dtype = members.dtype().as_nonnullable();
  if (!supports(dtype)) return TarnelError::other(fmt::format("{} values have no set form", dtype));
  if (members.len() >= std::numeric_limits<uint32_t>::max()) {
    return TarnelError::other(fmt::format("A set of {} members is too large", members.len()));
  }
  ExecutionCtx ctx(session);
  // Canonical before the keys are taken: the keys of strings view its bytes.
  TN_ASSIGN_OR_RETURN(members, execute_until_canonical(std::move(members), ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, members.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(members.len(), ctx));
  std::optional<Keys> keys;
  std::vector<uint32_t> order;
  TN_TRY(with_keys(members, ctx, [&](uint64_t n, auto key_at) {
    using K = std::decay_t<decltype(key_at(0))>;
    // Each key beside its position, sorted as pairs (a list given in order
    // is left as it is), then one of each run of equal keys.
    std::vector<std::pair<K, uint32_t>> all;
    all.reserve(valid.true_count());
    for (uint64_t i = 0; i < n; ++i) {
      if (valid.value(i)) all.emplace_back(key_at(i), static_cast<uint32_t>(i));
    }
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(all.begin(), all.end(), by_key)) sort_keys(all);
    all.erase(std::unique(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              all.end());
    std::vector<K> sorted;
    sorted.reserve(all.size());
    order.reserve(all.size());
    for (auto& [key, position] : all) {
      sorted.push_back(std::move(key));
      order.push_back(position);
    }
    keys.emplace(Keys{MemberIndex<K>(std::move(sorted))});
  }));
  const bool has_null = valid.true_count() < members.len();
  return std::shared_ptr<const ValueSet>(new ValueSet(dtype, std::move(members), std::move(order),
                                                      std::make_unique<const Keys>(std::move(*keys)), has_null));
}

ValueSet::ValueSet(DType dtype, ArrayRef members, std::vector<uint32_t> order, std::unique_ptr<const Keys> keys,
                   bool has_null)
    : dtype_(std::move(dtype)),
      members_(std::move(members)),
      order_(std::move(order)),
      keys_(std::move(keys)),
      has_null_(has_null) {
  Hasher h;
  h.write_u8(has_null_ ? 1 : 0);
  std::visit(
      [&](const auto& index) {
        h.write_u64(index.sorted().size());
        for (const auto& key : index.sorted()) h.write_u64(key_hash(key));
      },
      keys_->index);
  hash_ = h.finish();
}

ValueSet::~ValueSet() = default;

TarnelResult<BitBuffer> ValueSet::contains(const ArrayRef& values, ExecutionCtx& ctx) const {
  if (!values.dtype().eq_ignore_nullability(dtype_)) return type_mismatch(dtype_, values.dtype());
  BitBuffer bits;
  TN_TRY(with_keys(values, ctx, [&](uint64_t n, auto key_at) {
    const auto* index = keys_->index_for<std::decay_t<decltype(key_at(0))>>();
    TN_ASSERT(index != nullptr, "the keys of a set's own type");
    bits = pack_bit_buffer(n, [&](uint64_t i) { return index->contains(key_at(i)); });
  }));
  return bits;
}

TarnelResult<BitBuffer> ValueSet::none_between(const ArrayRef& low, const ArrayRef& high, ExecutionCtx& ctx) const {
  for (const ArrayRef* bound : {&low, &high}) {
    if (!bound->dtype().eq_ignore_nullability(dtype_)) return type_mismatch(dtype_, bound->dtype());
  }
  BitBuffer bits;
  TarnelResult<void> highs = ok();
  TN_TRY(with_keys(low, ctx, [&](uint64_t n, auto low_at) {
    using L = std::decay_t<decltype(low_at(0))>;
    const auto* index = keys_->index_for<L>();
    TN_ASSERT(index != nullptr, "the keys of a set's own type");
    highs = with_keys(high, ctx, [&](uint64_t, auto high_at) {
      if constexpr (std::is_same_v<L, std::decay_t<decltype(high_at(0))>>) {
        bits = pack_bit_buffer(n, [&](uint64_t i) {
          return !index->any_between(low_at(i), high_at(i));
        });
      }
    });
  }));
  TN_TRY(std::move(highs));
  return bits;
}

bool operator==(const ValueSet& a, const ValueSet& b) {
  if (&a == &b) return true;
  return a.hash_ == b.hash_ && a.has_null_ == b.has_null_ && a.dtype_ == b.dtype_ &&
         a.keys_->index.index() == b.keys_->index.index() &&
         std::visit(
             [&](const auto& index) {
               using Index = std::decay_t<decltype(index)>;
               return index.sorted() == std::get<Index>(b.keys_->index).sorted();
             },
             a.keys_->index);
}

TarnelResult<Scalar> ValueSet::member(uint64_t index) const {
  ExecutionCtx ctx(array_library_session());
  return members_.scalar_at(order_.at(index), ctx);
}

void ValueSet::fmt_display(std::string& out) const {
  out += '(';
  ExecutionCtx ctx(array_library_session());
  for (size_t i = 0; i < order_.size(); ++i) {
    if (i > 0) out += ", ";
    TarnelResult<Scalar> value = members_.scalar_at(order_[i], ctx);
    out += value.ok() ? fmt::format("{}", *value) : std::string("?");
  }
  if (has_null_) out += order_.empty() ? "null" : ", null";
  out += ')';
}

}  // namespace tarnel
