#include "tarnel/array/scalar_fn/fns/is_in/value_set.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "aggregate_fn/fns/view_bytes.hpp"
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
// 256-bit integers, strings and binary values as their bytes.
uint64_t key_hash(int64_t key) { return mix64(static_cast<uint64_t>(key)); }
uint64_t key_hash(uint64_t key) { return mix64(key); }
uint64_t key_hash(const i256& key) {
  const auto low = static_cast<unsigned __int128>(key.low());
  const auto high = static_cast<unsigned __int128>(key.high());
  return mix64(static_cast<uint64_t>(low) ^
               mix64(static_cast<uint64_t>(low >> 64) ^
                     mix64(static_cast<uint64_t>(high) ^ mix64(static_cast<uint64_t>(high >> 64)))));
}
uint64_t key_hash(std::string_view key) {
  Hasher h;
  h.write_bytes({reinterpret_cast<const uint8_t*>(key.data()), key.size()});
  return h.finish();
}

// Rows are looked up by the key type, strings by a view of their bytes.
template <class K>
using Lookup = std::conditional_t<std::is_same_v<K, std::string>, std::string_view, K>;
template <class L>
using KeyOf = std::conditional_t<std::is_same_v<L, std::string_view>, std::string, L>;

// Dense integer members get a bit each over their range, as long as that
// costs at most this many bits a member (a hash slot and its key cost 96).
constexpr uint64_t kDenseBitsPerMember = 64;

// The distinct members in key order, and their index for lookups.
template <class K>
class MemberIndex {
 public:
  explicit MemberIndex(std::vector<K> sorted) : sorted_(std::move(sorted)) {
    if (sorted_.empty()) return;
    if constexpr (std::is_integral_v<K>) {
      const uint64_t span = static_cast<uint64_t>(sorted_.back()) - static_cast<uint64_t>(sorted_.front());
      if (span / kDenseBitsPerMember < sorted_.size()) {
        dense_len_ = span + 1;
        dense_.assign(dense_len_ / 64 + 1, 0);
        for (const K key : sorted_) {
          const uint64_t at = static_cast<uint64_t>(key) - static_cast<uint64_t>(sorted_.front());
          dense_[at / 64] |= uint64_t{1} << (at % 64);
        }
        return;
      }
    }
    // At most half full, so that a miss ends after a probe or two.
    const uint64_t capacity = std::bit_ceil(2 * sorted_.size());
    mask_ = capacity - 1;
    slots_.assign(capacity, 0);
    for (size_t i = 0; i < sorted_.size(); ++i) {
      uint64_t slot = key_hash(Lookup<K>(sorted_[i])) & mask_;
      while (slots_[slot] != 0) slot = (slot + 1) & mask_;
      slots_[slot] = static_cast<uint32_t>(i + 1);
    }
  }

  const std::vector<K>& sorted() const { return sorted_; }

  bool contains(const Lookup<K>& key) const {
    if constexpr (std::is_integral_v<K>) {
      if (dense_len_ != 0) {
        const uint64_t at = static_cast<uint64_t>(key) - static_cast<uint64_t>(sorted_.front());
        return at < dense_len_ && ((dense_[at / 64] >> (at % 64)) & 1) != 0;
      }
    }
    if (slots_.empty()) return false;
    for (uint64_t slot = key_hash(key) & mask_;; slot = (slot + 1) & mask_) {
      const uint32_t entry = slots_[slot];
      if (entry == 0) return false;
      if (sorted_[entry - 1] == key) return true;
    }
  }

  // Whether a member lies within [low, high].
  bool any_between(const Lookup<K>& low, const Lookup<K>& high) const {
    const auto first = std::lower_bound(sorted_.begin(), sorted_.end(), low);
    return first != sorted_.end() && !(high < *first);
  }

 private:
  std::vector<K> sorted_;
  std::vector<uint64_t> dense_;
  uint64_t dense_len_ = 0;
  std::vector<uint32_t> slots_;  // 1 + the member's position; 0 for a free slot
  uint64_t mask_ = 0;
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
      const TarnelResult<std::span<const uint8_t>> found = bytes(views[i]);
      if (!found.ok()) return std::string_view();
      return std::string_view(reinterpret_cast<const char*>(found->data()), found->size());
    });
    return {};
  }
  return TarnelError::other(fmt::format("{} values have no set form", dtype));
}

const DType& storage_of(const DType& dtype) {
  const DType* d = &dtype;
  while (d->is_extension()) d = &d->as_extension()->storage_dtype();
  return *d;
}

TarnelError type_mismatch(const DType& set, const DType& values) {
  return TarnelError::other(fmt::format("Values of {} cannot be looked up in a set of {}", values, set));
}

}  // namespace

struct ValueSet::Keys {
  std::variant<MemberIndex<int64_t>, MemberIndex<uint64_t>, MemberIndex<i256>, MemberIndex<std::string>> index;

  template <class L>
  const MemberIndex<KeyOf<L>>* index_for() const {
    return std::get_if<MemberIndex<KeyOf<L>>>(&index);
  }
};

bool ValueSet::supports(const DType& dtype) {
  const DType& storage = storage_of(dtype);
  return storage.is_primitive() || storage.is_decimal() || storage.is_utf8() || storage.is_binary();
}

TarnelResult<std::shared_ptr<const ValueSet>> ValueSet::try_new(const DType& dtype, std::span<const Scalar> members,
                                                                 const TarnelSession& session) {
  if (!supports(dtype)) return TarnelError::other(fmt::format("{} values have no set form", dtype));
  if (members.size() >= std::numeric_limits<uint32_t>::max()) {
    return TarnelError::other(fmt::format("A set of {} members is too large", members.size()));
  }
  const DType nullable = dtype.as_nullable();
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(nullable, members.size());
  bool has_null = false;
  for (const Scalar& member : members) {
    if (!member.dtype().eq_ignore_nullability(dtype)) {
      return TarnelError::other(fmt::format("A member of {} is not of the set's type {}", member.dtype(), dtype));
    }
    if (member.is_null()) {
      has_null = true;
      continue;
    }
    TN_TRY(builder->append_scalar(member.dtype().is_nullable() ? member : Scalar(member).into_nullable()));
  }
  const ArrayRef given = builder->finish();
  ExecutionCtx ctx(session);
  std::optional<Keys> keys;
  std::vector<uint32_t> order;
  TN_TRY(with_keys(given, ctx, [&](uint64_t n, auto key_at) {
    using K = KeyOf<std::decay_t<decltype(key_at(0))>>;
    std::vector<K> all;
    all.reserve(n);
    for (uint64_t i = 0; i < n; ++i) all.emplace_back(key_at(i));
    // The first of each run of equal keys, in key order.
    order.resize(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return all[a] < all[b]; });
    order.erase(std::unique(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return all[a] == all[b]; }),
                order.end());
    std::vector<K> sorted;
    sorted.reserve(order.size());
    for (const uint32_t i : order) sorted.push_back(std::move(all[i]));
    keys.emplace(Keys{MemberIndex<K>(std::move(sorted))});
  }));
  BufferMut<uint32_t> positions = BufferMut<uint32_t>::with_capacity(order.size());
  for (const uint32_t i : order) positions.push(i);
  TN_ASSIGN_OR_RETURN(ArrayRef taken,
                      given.take(PrimitiveArray::from_buffer_mut(std::move(positions), Validity::non_nullable())
                                     .into_array()));
  TN_ASSIGN_OR_RETURN(ArrayRef distinct, execute_until_canonical(std::move(taken), ctx));
  return std::shared_ptr<const ValueSet>(new ValueSet(dtype.as_nonnullable(), std::move(distinct),
                                                      std::make_unique<const Keys>(std::move(*keys)), has_null));
}

ValueSet::ValueSet(DType dtype, ArrayRef members, std::unique_ptr<const Keys> keys, bool has_null)
    : dtype_(std::move(dtype)), members_(std::move(members)), keys_(std::move(keys)), has_null_(has_null) {
  Hasher h;
  h.write_u8(has_null_ ? 1 : 0);
  std::visit(
      [&](const auto& index) {
        h.write_u64(index.sorted().size());
        for (const auto& key : index.sorted()) h.write_u64(key_hash(Lookup<std::decay_t<decltype(key)>>(key)));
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
  return members_.scalar_at(index, ctx);
}

void ValueSet::fmt_display(std::string& out) const {
  out += '(';
  ExecutionCtx ctx(array_library_session());
  for (uint64_t i = 0; i < members_.len(); ++i) {
    if (i > 0) out += ", ";
    TarnelResult<Scalar> value = members_.scalar_at(i, ctx);
    out += value.ok() ? fmt::format("{}", *value) : std::string("?");
  }
  if (has_null_) out += members_.len() == 0 ? "null" : ", null";
  out += ')';
}

}  // namespace tarnel
