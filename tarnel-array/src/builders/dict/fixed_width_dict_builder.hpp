#pragma once
// The dictionary builder of fixed-width values (primitives, decimals), keyed
// by bit pattern: 0.0 and -0.0 are two entries, and NaNs are equal only bit
// for bit. A `Column` tells how an array's rows are read and how the entries
// become an array again:
//   using Value = ...;
//   TarnelResult<FixedWidthRows<Value>> read(const ArrayRef&, ExecutionCtx&) const;
//   ArrayRef values(BufferMut<Value>, Validity) const;
//   Nullability nullability() const;
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "code_table.hpp"
#include "dict_builders.hpp"
#include "encode_rows.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/utils/mix64.hpp"

namespace tarnel::dict_detail {

// One array's rows as the builder reads them; `owner` keeps `values` alive.
template <class T>
struct FixedWidthRows {
  ArrayRef owner;
  std::span<const T> values;
  Mask valid;
};

template <class T>
using WordBits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                    std::conditional_t<sizeof(T) == 2, uint16_t,
                                                       std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

// Values up to a word compare and hash as one integer; wider ones word by word.
template <class T>
bool same_bits(const T& a, const T& b) {
  if constexpr (sizeof(T) <= 8) {
    return std::bit_cast<WordBits<T>>(a) == std::bit_cast<WordBits<T>>(b);
  } else {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }
}

template <class T>
uint64_t hash_bits(const T& value) {
  if constexpr (sizeof(T) <= 8) {
    return mix64(std::bit_cast<WordBits<T>>(value));
  } else {
    static_assert(sizeof(T) % 8 == 0);
    const auto words = std::bit_cast<std::array<uint64_t, sizeof(T) / 8>>(value);
    uint64_t hash = 0;
    for (const uint64_t word : words) hash = mix64(hash ^ word);
    return hash;
  }
}

template <class Column, class Code>
class FixedWidthDictBuilder final : public DictBuilder {
 public:
  using T = typename Column::Value;

  FixedWidthDictBuilder(Column column, DictLimits limits)
      : column_(std::move(column)),
        entry_limit_(std::min(limits.max_bytes / sizeof(T), code_capacity<Code>(limits.max_entries))),
        values_(fresh_values()) {}

  TarnelResult<ArrayRef> encode(const ArrayRef& array, ExecutionCtx& ctx) override {
    TN_ASSIGN_OR_RETURN(FixedWidthRows<T> rows, column_.read(array, ctx));
    const std::span<const T> values = rows.values;
    return encode_rows<Code>(
        values.size(), rows.valid, [&](uint64_t i) { return code_for_value(values[i]); },
        [&] { return code_for_null(); });
  }

  ArrayRef take_values() override {
    BufferMut<T> values = std::move(values_);
    values_ = fresh_values();
    BitBuffer bits = std::move(validity_).freeze();
    validity_ = BitBufferMut::empty();
    // A new dictionary: its lookups must not find the entries handed out.
    table_ = CodeTable();
    null_code_ = kNoCode;
    return column_.values(std::move(values), Validity::from_bit_buffer(std::move(bits), column_.nullability()));
  }

  PType codes_ptype() const override { return ptype_of<Code>; }
  uint64_t bytes() const override { return values_.len() * sizeof(T); }

 private:
  static BufferMut<T> fresh_values() { return BufferMut<T>::with_capacity(256 / sizeof(T)); }

  uint64_t code_for_value(const T& value) {
    const uint64_t hash = hash_bits(value);
    // The null entry is never in the table, so a real zero cannot find it.
    const uint64_t found = table_.find(hash, [&](uint64_t code) { return same_bits(values_[code], value); });
    if (found != kNoCode) return found;
    const uint64_t next = values_.len();
    if (next >= entry_limit_) return kNoCode;
    values_.push(value);
    validity_.append(true);
    table_.insert(hash, next);
    return next;
  }

  uint64_t code_for_null() {
    if (null_code_ != kNoCode) return null_code_;
    const uint64_t next = values_.len();
    if (next >= entry_limit_) return kNoCode;
    values_.push(T{});
    validity_.append(false);
    null_code_ = next;
    return next;
  }

  Column column_;
  uint64_t entry_limit_;
  BufferMut<T> values_;
  BitBufferMut validity_ = BitBufferMut::empty();
  CodeTable table_;
  uint64_t null_code_ = kNoCode;
};

// Codes are never wider than the values.
inline PType fixed_width_codes_ptype(size_t value_width, uint64_t max_entries) {
  const PType by_entries = dict_codes_ptype(max_entries);
  switch (value_width) {
    case 1: return PType::U8;
    case 2: return by_entries == PType::U8 ? PType::U8 : PType::U16;
    case 4: return by_entries == PType::U64 ? PType::U32 : by_entries;
    default: return by_entries;
  }
}

template <class Column>
std::unique_ptr<DictBuilder> new_fixed_width_dict_builder(Column column, DictLimits limits) {
  using T = typename Column::Value;
  return match_code_type(fixed_width_codes_ptype(sizeof(T), limits.max_entries),
                         [&]<class Code>() -> std::unique_ptr<DictBuilder> {
                           if constexpr (sizeof(Code) > sizeof(T)) {
                             tarnel_stop("dictionary codes wider than their values");
                           } else {
                             return std::make_unique<FixedWidthDictBuilder<Column, Code>>(std::move(column), limits);
                           }
                         });
}

}  // namespace tarnel::dict_detail
