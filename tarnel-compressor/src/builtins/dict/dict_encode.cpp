/*
 * Turns a primitive column into a dictionary array, taking the distinct values from statistics
 * gathered beforehand instead of scanning for them. The two entry points copy those values into a
 * list of unsigned bit patterns; build_dict then looks up each column value's position in that
 * list and picks the code width. Working on bit patterns lets integers and floats share one path
 * per byte width. Nulls stay in the validity of the codes, and the dictionary itself holds none.
 */
#include <cstring>
#include <type_traits>
#include <vector>

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/compressor/dict_schemes.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/utils/mix64.hpp"

namespace tarnel::compressor {
namespace {

constexpr std::string_view kNeedsDistinct = "this must be present since `DictScheme` declared that we need distinct values";

// Bit pattern to code, open addressing sized for the dictionary.
template <class Key, class Code>
class CodeMap {
 public:
  // Capacity is a power of two, so that mask_ can replace a modulo, and at least twice the
  // entries: 300 entries give 1024 slots. The table never grows, and it is the free slots that end
  // the probing loops, so insert no more keys than announced.
  explicit CodeMap(size_t entries) {
    size_t capacity = 16;
    while (capacity < entries * 2) capacity <<= 1;
    keys_.assign(capacity, Key{});
    codes_.assign(capacity, Code{});
    used_.assign(capacity, false);
    mask_ = capacity - 1;
  }

  void insert(Key key, Code code) {
    size_t slot = hash(key);
    while (used_[slot] && keys_[slot] != key) slot = (slot + 1) & mask_;
    keys_[slot] = key;
    codes_[slot] = code;
    // Occupancy needs its own flag because a zero key is a legitimate bit pattern.
    used_[slot] = true;
  }

  Code find(Key key) const {
    size_t slot = hash(key);
    while (used_[slot]) {
      if (keys_[slot] == key) return codes_[slot];
      slot = (slot + 1) & mask_;
    }
    // A key outside the dictionary gets code 0, as it does from the zeroed table for one-byte
    // keys. In a null row that code is hidden by the validity build_dict attaches.
    return 0;
  }

 private:
  size_t hash(Key key) const { return static_cast<size_t>(mix64(static_cast<uint64_t>(key))) & mask_; }
  std::vector<Key> keys_;
  std::vector<Code> codes_;
  std::vector<bool> used_;
  size_t mask_ = 0;
};

// Each code is a dictionary position cast to Code without a check, so the caller must choose a
// Code wide enough for the last position.
template <class Key, class Code>
Buffer<Code> encode_codes_impl(std::span<const Key> dictionary, std::span<const Key> values) {
  BufferMut<Code> codes = BufferMut<Code>::with_capacity_aligned(values.size(), Alignment::of<Code>());
  if (dictionary.empty()) {
    codes.push_n(Code{0}, values.size());
    return std::move(codes).freeze();
  }
  if constexpr (sizeof(Key) == 1) {
    Code table[256] = {};
    for (size_t i = 0; i < dictionary.size(); ++i) table[static_cast<uint8_t>(dictionary[i])] = static_cast<Code>(i);
    for (Key v : values) codes.push(table[static_cast<uint8_t>(v)]);
  } else {
    CodeMap<Key, Code> map(dictionary.size());
    for (size_t i = 0; i < dictionary.size(); ++i) map.insert(dictionary[i], static_cast<Code>(i));
    for (Key v : values) codes.push(map.find(v));
  }
  return std::move(codes).freeze();
}

// The dictionary of `values` (bit patterns of width Key) as an array of the
// column's ptype, and the codes for `column`.
template <class Key>
TarnelResult<ArrayRef> build_dict(const PrimitiveArray& array, std::span<const Key> dictionary) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.array().validity());
  const bool nullable = validity.kind() != Validity::Kind::NonNullable;
  const auto* host = array.buffer().as_host();
  if (host == nullptr) return TarnelError::other("as_slice must be called on host buffer");
  // Key must be exactly as wide as the column's ptype, because the span's length counts elements,
  // not bytes.
  const std::span<const Key> values(reinterpret_cast<const Key*>(host->data()), array.len());
  ArrayRef codes;
  // The width follows the number of entries, not the highest code: 255 entries use uint8_t, while
  // 256 use uint16_t though their last code is 255.
  if (dictionary.size() <= 0xFF) {
    codes = PrimitiveArray::from_buffer(encode_dict_codes<Key, uint8_t>(dictionary, values), validity).into_array();
  } else if (dictionary.size() <= 0xFFFF) {
    codes = PrimitiveArray::from_buffer(encode_dict_codes<Key, uint16_t>(dictionary, values), validity).into_array();
  } else {
    codes = PrimitiveArray::from_buffer(encode_dict_codes<Key, uint32_t>(dictionary, values), validity).into_array();
  }
  Buffer<Key> dict_buffer = Buffer<Key>::copy_from(dictionary);
  // The unsigned patterns get the column's ptype back here. For a nullable column the dictionary
  // is marked all valid rather than non-nullable, so that it keeps the column's nullability.
  ArrayRef dict_values =
      PrimitiveArray::from_byte_buffer(ByteBuffer::from_bytes_aligned(std::move(dict_buffer).into_bytes(), Alignment::of<Key>()), array.ptype(),
                                       nullable ? Validity::all_valid() : Validity::non_nullable())
          .into_array();
  return DictArray::new_with_all_values_referenced(DictArray::new_unchecked(std::move(codes), std::move(dict_values)),
                                                   true);
}

}  // namespace

template <class Key, class Code>
Buffer<Code> encode_dict_codes(std::span<const Key> dictionary, std::span<const Key> values) {
  return encode_codes_impl<Key, Code>(dictionary, values);
}

#define TN_DICT_CODES(K)                                                                   \
  template Buffer<uint8_t> encode_dict_codes<K, uint8_t>(std::span<const K>, std::span<const K>);   \
  template Buffer<uint16_t> encode_dict_codes<K, uint16_t>(std::span<const K>, std::span<const K>); \
  template Buffer<uint32_t> encode_dict_codes<K, uint32_t>(std::span<const K>, std::span<const K>);
TN_DICT_CODES(uint8_t)
TN_DICT_CODES(uint16_t)
TN_DICT_CODES(uint32_t)
TN_DICT_CODES(uint64_t)
#undef TN_DICT_CODES

TarnelResult<ArrayRef> dict_encode_integer(const PrimitiveArray& array, const IntegerStats& stats) {
  return std::visit(
      [&]<class T>(const IntegerValueStats<T>& typed) -> TarnelResult<ArrayRef> {
        using Key = std::make_unsigned_t<T>;
        if (!typed.distinct || typed.distinct->abandoned) tarnel_panic(TarnelError::assertion_failed(std::string(kNeedsDistinct)));
        std::vector<Key> dictionary;
        dictionary.reserve(typed.distinct->distinct_values.size());
        // Casting to the unsigned type of equal width keeps the bits, so an int8_t -1 becomes 255,
        // matching what build_dict reads from the buffer. Codes follow this iteration order.
        for (const auto& entry : typed.distinct->distinct_values) dictionary.push_back(static_cast<Key>(entry.first));
        return build_dict<Key>(array, dictionary);
      },
      stats.typed);
}

TarnelResult<ArrayRef> dict_encode_float(const PrimitiveArray& array, const FloatStats& stats) {
  if (!stats.distinct_values || stats.distinct_values->abandoned) tarnel_panic(TarnelError::assertion_failed(std::string(kNeedsDistinct)));
  const std::vector<uint64_t>& patterns = stats.distinct_values->bit_patterns;
  // Patterns are held as uint64_t for each float width, and narrowing restores the column's own:
  // 1.5 as F32 is 0x3FC00000. Lookup compares bits, so 0.0 and -0.0 are different keys.
  auto narrowed = [&]<class Key>() -> TarnelResult<ArrayRef> {
    std::vector<Key> dictionary(patterns.begin(), patterns.end());
    return build_dict<Key>(array, dictionary);
  };
  switch (array.ptype()) {
    case PType::F16: return narrowed.template operator()<uint16_t>();
    case PType::F32: return narrowed.template operator()<uint32_t>();
    default: return narrowed.template operator()<uint64_t>();
  }
}

}  // namespace tarnel::compressor
