// The dictionary builder of primitive values, keyed by bit pattern: 0.0 and
// -0.0 are two entries, and NaNs are equal only bit for bit.
#include <bit>
#include <limits>

#include <fmt/format.h>

#include "code_table.hpp"
#include "dict_builders.hpp"
#include "encode_rows.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/utils/mix64.hpp"

namespace tarnel::dict_detail {

namespace {

template <class T>
using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                std::conditional_t<sizeof(T) == 2, uint16_t,
                                                   std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

template <class T>
Bits<T> bits_of(T value) {
  return std::bit_cast<Bits<T>>(value);
}

uint64_t hash_bits(uint64_t bits) { return mix64(bits); }

template <class T, class Code>
class PrimitiveValueDictBuilder final : public DictBuilder {
 public:
  PrimitiveValueDictBuilder(Nullability nullability, DictLimits limits)
      : nullability_(nullability),
        entry_limit_(std::min(limits.max_bytes / sizeof(T), code_capacity<Code>(limits.max_entries))),
        values_(BufferMut<T>::with_capacity(256 / sizeof(T))) {}

  TarnelResult<ArrayRef> encode(const ArrayRef& array, ExecutionCtx& ctx) override {
    TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(array, ctx));
    // Chunks of one column share a type; another type cannot join this dictionary.
    if (primitive.ptype() != ptype_of<T>) {
      return TarnelError::mismatched_types(std::string(ptype_name(ptype_of<T>)),
                                           std::string(ptype_name(primitive.ptype())));
    }
    TN_ASSIGN_OR_RETURN(Mask valid, primitive.validity().to_logical(primitive.len(), ctx));
    const std::span<const T> values = primitive.as_slice<T>();
    return encode_rows<Code>(
        values.size(), valid, [&](uint64_t i) { return code_for_value(values[i]); },
        [&] { return code_for_null(); });
  }

  ArrayRef take_values() override {
    BufferMut<T> values = std::move(values_);
    values_ = BufferMut<T>::with_capacity(256 / sizeof(T));
    BitBuffer bits = std::move(validity_).freeze();
    validity_ = BitBufferMut::empty();
    // A new dictionary: its lookups must not find the entries handed out.
    table_ = CodeTable();
    null_code_ = kNoCode;
    return PrimitiveArray::from_buffer_mut(std::move(values), Validity::from_bit_buffer(std::move(bits), nullability_))
        .into_array();
  }

  PType codes_ptype() const override { return ptype_of<Code>; }

 private:
  uint64_t code_for_value(T value) {
    const Bits<T> bits = bits_of(value);
    const uint64_t hash = hash_bits(bits);
    // The null entry is never in the table, so a real zero cannot find it.
    const uint64_t found = table_.find(hash, [&](uint64_t code) { return bits_of(values_[code]) == bits; });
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
    values_.push(std::bit_cast<T>(Bits<T>{0}));
    validity_.append(false);
    null_code_ = next;
    return next;
  }

  Nullability nullability_;
  uint64_t entry_limit_;
  BufferMut<T> values_;
  BitBufferMut validity_ = BitBufferMut::empty();
  CodeTable table_;
  uint64_t null_code_ = kNoCode;
};

// Codes are never wider than the values.
PType primitive_codes_ptype(PType values, uint64_t max_entries) {
  const PType by_entries = dict_codes_ptype(max_entries);
  switch (ptype_byte_width(values)) {
    case 1: return PType::U8;
    case 2: return by_entries == PType::U8 ? PType::U8 : PType::U16;
    case 4: return by_entries == PType::U64 ? PType::U32 : by_entries;
    default: return by_entries;
  }
}

}  // namespace

std::unique_ptr<DictBuilder> new_primitive_dict_builder(PType ptype, Nullability nullability, DictLimits limits) {
  return match_each_ptype(ptype, [&]<class T>() -> std::unique_ptr<DictBuilder> {
    return match_code_type(primitive_codes_ptype(ptype, limits.max_entries),
                           [&]<class Code>() -> std::unique_ptr<DictBuilder> {
                             if constexpr (sizeof(Code) > sizeof(T)) {
                               tarnel_stop("dictionary codes wider than their values");
                             } else {
                               return std::make_unique<PrimitiveValueDictBuilder<T, Code>>(nullability, limits);
                             }
                           });
  });
}

}  // namespace tarnel::dict_detail
