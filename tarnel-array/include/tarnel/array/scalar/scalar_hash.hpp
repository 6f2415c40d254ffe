#pragma once
// The sequence of writes a scalar value feeds a hasher, for any hasher with
// `Hasher`'s write operations (a recording one shows the sequence itself).
// The width of an integer or of a decimal's storage is not written: the
// scalar's type, hashed first, carries it.

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"
#include "tarnel/utils/f16.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

inline void feed_dtype(Hasher& h, const DType& dtype) { dtype.hash(h); }

template <class H>
void write_scalar_value(const ScalarValue& value, H& h);

// 0 for an absent value, 1 for a present one.
template <class H>
void write_presence(bool present, H& h) {
  h.write_isize(present ? 1 : 0);
}

template <class H>
void write_scalar(const Scalar& scalar, H& h) {
  feed_dtype(h, scalar.dtype().with_nullability(Nullability::NonNullable));
  write_presence(scalar.value().has_value(), h);
  if (scalar.value()) write_scalar_value(*scalar.value(), h);
}

template <class H>
void write_float_bytes(std::span<const uint8_t> bytes, H& h) {
  h.write_length_prefix(bytes.size());
  h.write_bytes(bytes);
}

template <class H>
void write_primitive(const PValue& p, H& h) {
  p.visit([&]<class T>(T v) {
    if constexpr (std::is_same_v<T, f16>) {
      const std::array<uint8_t, 2> bytes = std::bit_cast<std::array<uint8_t, 2>>(v.to_bits());
      write_float_bytes(bytes, h);
    } else if constexpr (std::is_floating_point_v<T>) {
      const auto bytes = std::bit_cast<std::array<uint8_t, sizeof(T)>>(v);  // little-endian host
      write_float_bytes(bytes, h);
    } else if constexpr (std::is_signed_v<T>) {
      h.write_i64(static_cast<int64_t>(v));
    } else {
      h.write_u64(static_cast<uint64_t>(v));
    }
  });
}

template <class H>
void write_scalar_value(const ScalarValue& value, H& h) {
  h.write_isize(static_cast<int64_t>(value.kind()));
  switch (value.kind()) {
    case ScalarValue::Kind::Bool: h.write_u8(value.as_bool() ? 1 : 0); break;
    case ScalarValue::Kind::Primitive: write_primitive(value.as_primitive(), h); break;
    case ScalarValue::Kind::Decimal: {
      const i256 wide = value.as_decimal().to_i256();
      h.write_u128(wide.low());
      h.write_i128(wide.high());
      break;
    }
    case ScalarValue::Kind::Utf8: {
      const auto bytes = value.as_utf8().inner().as_slice();
      h.write_length_prefix(bytes.size());
      h.write_bytes(bytes);
      break;
    }
    case ScalarValue::Kind::Binary: {
      const auto bytes = value.as_binary().as_slice();
      h.write_length_prefix(bytes.size());
      h.write_bytes(bytes);
      break;
    }
    case ScalarValue::Kind::Tuple: {
      const auto& elements = value.as_tuple();
      h.write_length_prefix(elements.size());
      for (const auto& element : elements) {
        write_presence(element.has_value(), h);
        if (element) write_scalar_value(*element, h);
      }
      break;
    }
    case ScalarValue::Kind::Variant: write_scalar(value.as_variant(), h); break;
  }
}

}  // namespace tarnel
