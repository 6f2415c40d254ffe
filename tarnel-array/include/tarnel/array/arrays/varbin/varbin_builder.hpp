#pragma once
// `VarBinBuilder<O>` builds an offset array row by row: a growable offsets
// buffer of the integer type O, the values back to back, and one validity
// bit per row. Null rows are empty (they repeat the previous offset).

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

template <NativeInt O>
class VarBinBuilder {
 public:
  // Room for `capacity` rows; the byte buffer grows on demand.
  static VarBinBuilder with_capacity(uint64_t capacity) {
    VarBinBuilder b;
    b.offsets_ = BufferMut<O>::with_capacity_aligned(capacity + 1, Alignment(sizeof(O)));
    b.offsets_.push(O{0});
    b.data_ = ByteBufferMut::empty();
    b.validity_ = BitBufferMut::with_capacity(capacity);
    return b;
  }

  uint64_t len() const { return validity_.len(); }

  // One valid row. Stops when its end offset does not fit O.
  void append_value(std::span<const uint8_t> value) {
    const uint64_t end = data_.len() + value.size();
    if constexpr (!std::is_same_v<O, uint64_t>) {
      if (end > static_cast<uint64_t>(std::numeric_limits<O>::max())) [[unlikely]]
        tarnel_panic(TarnelError::other(fmt::format("Failed to convert sum of {} and {} to offset of type {}",
                                                    data_.len(), value.size(), ptype_name(ptype_of<O>))));
    }
    offsets_.push(static_cast<O>(end));
    data_.extend_from_slice(value);
    validity_.append(true);
  }
  void append_value(std::string_view value) {
    append_value(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  }

  void append_null() {
    offsets_.push(offsets_[offsets_.len() - 1]);
    validity_.append(false);
  }

  void append_n_nulls(uint64_t n) {
    offsets_.push_n(offsets_[offsets_.len() - 1], n);
    validity_.append_n(false, n);
  }

  // `count` valid rows whose values lie back to back in `bytes`; `ends` are
  // their end offsets relative to the start of `bytes`. The caller keeps the
  // resulting offsets within O (rows of another array of the same offsets
  // type always are).
  void append_values(std::span<const uint8_t> bytes, std::span<const O> ends, uint64_t count) {
    const O base = static_cast<O>(data_.len());
    offsets_.reserve(count);
    for (uint64_t i = 0; i < count; ++i) offsets_.push(static_cast<O>(ends[i] + base));
    data_.extend_from_slice(bytes);
    validity_.append_n(true, count);
  }

  // The offset array of `dtype` (Utf8 or Binary); its offsets child is known sorted.
  VarBinArray finish(const DType& dtype) && {
    PrimitiveArray offsets = PrimitiveArray::from_buffer(std::move(offsets_).freeze(), Validity::non_nullable());
    Validity validity = Validity::from_bit_buffer(std::move(validity_).freeze(), dtype.nullability());
    offsets.array().statistics().set(Stat::IsSorted, StatValue{Scalar::from_bool(true), Precision::Exact});
    return VarBinArray::make(std::move(offsets).into_array(), std::move(data_).freeze(), dtype, std::move(validity));
  }

 private:
  VarBinBuilder() = default;
  BufferMut<O> offsets_;
  ByteBufferMut data_;
  BitBufferMut validity_;
};

}  // namespace tarnel
