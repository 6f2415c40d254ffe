#pragma once
// Codecs of single field values. A codec knows its wire type, the default it
// may elide, the size and bytes of a value (after the key, length prefix
// included) and how to merge one occurrence from the input into a value:
//
//   struct Codec {
//     using Value = ...;
//     static constexpr WireType wire_type;
//     static bool is_default(const Value&);             // scalars only
//     static size_t len(const Value&);
//     static void put(Writer&, const Value&);
//     static DecodeStatus merge(Value&, Reader&, uint32_t budget);
//   };

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarnel/utils/utf8.hpp"
#include "tarnel/proto/reader.hpp"
#include "tarnel/proto/wire.hpp"
#include "tarnel/proto/writer.hpp"

namespace tarnel::proto::codec {

// A scalar carried as one varint; `to_wire` and `from_wire` map the value.
template <class T, uint64_t (*to_wire)(T), T (*from_wire)(uint64_t)>
struct VarintOf {
  using Value = T;
  static constexpr WireType wire_type = WireType::Varint;
  static bool is_default(T value) { return value == T{}; }
  static size_t len(T value) { return varint_len(to_wire(value)); }
  static void put(Writer& w, T value) { w.put_varint(to_wire(value)); }
  static DecodeStatus merge(T& value, Reader& r, uint32_t) {
    uint64_t raw;
    TN_TRY(r.read_varint(raw));
    value = from_wire(raw);
    return {};
  }
};

namespace wire {
constexpr uint64_t from_bool(bool v) { return v ? 1 : 0; }
constexpr bool to_bool(uint64_t v) { return v != 0; }
// 32-bit fields keep the low 32 bits of whatever varint arrives.
constexpr uint64_t from_int32(int32_t v) { return sign_extend(v); }
constexpr int32_t to_int32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
constexpr uint64_t from_uint32(uint32_t v) { return v; }
constexpr uint32_t to_uint32(uint64_t v) { return static_cast<uint32_t>(v); }
constexpr uint64_t from_int64(int64_t v) { return static_cast<uint64_t>(v); }
constexpr int64_t to_int64(uint64_t v) { return static_cast<int64_t>(v); }
constexpr uint64_t identity(uint64_t v) { return v; }
}  // namespace wire

using Bool = VarintOf<bool, wire::from_bool, wire::to_bool>;
using Int32 = VarintOf<int32_t, wire::from_int32, wire::to_int32>;
// Enumerations are open: any 32-bit value is kept as received.
using Enum = Int32;
using Uint32 = VarintOf<uint32_t, wire::from_uint32, wire::to_uint32>;
using Int64 = VarintOf<int64_t, wire::from_int64, wire::to_int64>;
using Uint64 = VarintOf<uint64_t, wire::identity, wire::identity>;
using Sint64 = VarintOf<int64_t, zigzag_encode, zigzag_decode>;

struct Float {
  using Value = float;
  static constexpr WireType wire_type = WireType::ThirtyTwoBit;
  // Only +0.0 is the default: -0.0 has bits of its own to keep.
  static bool is_default(float v) { return std::bit_cast<uint32_t>(v) == 0; }
  static size_t len(float) { return 4; }
  static void put(Writer& w, float v) { w.put_fixed32(std::bit_cast<uint32_t>(v)); }
  static DecodeStatus merge(float& v, Reader& r, uint32_t) {
    uint32_t bits;
    TN_TRY(r.read_fixed32(bits));
    v = std::bit_cast<float>(bits);
    return {};
  }
};

struct Double {
  using Value = double;
  static constexpr WireType wire_type = WireType::SixtyFourBit;
  static bool is_default(double v) { return std::bit_cast<uint64_t>(v) == 0; }
  static size_t len(double) { return 8; }
  static void put(Writer& w, double v) { w.put_fixed64(std::bit_cast<uint64_t>(v)); }
  static DecodeStatus merge(double& v, Reader& r, uint32_t) {
    uint64_t bits;
    TN_TRY(r.read_fixed64(bits));
    v = std::bit_cast<double>(bits);
    return {};
  }
};

inline std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct String {
  using Value = std::string;
  static constexpr WireType wire_type = WireType::LengthDelimited;
  static bool is_default(const std::string& v) { return v.empty(); }
  static size_t len(const std::string& v) { return varint_len(v.size()) + v.size(); }
  static void put(Writer& w, const std::string& v) {
    w.put_varint(v.size());
    w.put_bytes(as_bytes(v));
  }
  static DecodeStatus merge(std::string& v, Reader& r, uint32_t) {
    std::span<const uint8_t> bytes;
    TN_TRY(r.read_length_delimited(bytes));
    if (validate_utf8(bytes)) return DecodeError("invalid string value: data is not UTF-8 encoded");
    v.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
};

struct Bytes {
  using Value = std::vector<uint8_t>;
  static constexpr WireType wire_type = WireType::LengthDelimited;
  static bool is_default(const Value& v) { return v.empty(); }
  static size_t len(const Value& v) { return varint_len(v.size()) + v.size(); }
  static void put(Writer& w, const Value& v) {
    w.put_varint(v.size());
    w.put_bytes(v);
  }
  static DecodeStatus merge(Value& v, Reader& r, uint32_t) {
    std::span<const uint8_t> bytes;
    TN_TRY(r.read_length_delimited(bytes));
    v.assign(bytes.begin(), bytes.end());
    return {};
  }
};

// A nested message: its encoded length, then its fields. An occurrence merges
// into the value, so fields seen earlier stay unless the occurrence sets them.
template <class M>
struct Message {
  using Value = M;
  static constexpr WireType wire_type = WireType::LengthDelimited;
  static size_t len(const M& m) {
    const size_t n = m.encoded_len();
    return varint_len(n) + n;
  }
  static void put(Writer& w, const M& m) {
    w.put_varint(m.encoded_len());
    m.encode_raw(w);
  }
  static DecodeStatus merge(M& m, Reader& r, uint32_t budget) {
    TN_TRY(check_budget(budget));
    return r.read_delimited([&](Reader& in) -> DecodeStatus {
      uint32_t number;
      WireType wire_type;
      TN_TRY(in.read_key(number, wire_type));
      return m.merge_field(number, wire_type, in, budget - 1);
    });
  }
};

}  // namespace tarnel::proto::codec
