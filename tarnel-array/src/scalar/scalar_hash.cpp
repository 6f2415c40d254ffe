#include <bit>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

// Feeds a value so that values equal under `ScalarValue` equality (for one
// type) feed equal sequences: integers by number, decimals by number
// whatever their width.
void ScalarValue::hash(Hasher& h) const {
  const ScalarValue& value = *this;
  h.write_u8(static_cast<uint8_t>(value.kind()));
  switch (value.kind()) {
    case ScalarValue::Kind::Bool:
      h.write_u8(value.as_bool() ? 1 : 0);
      break;
    case ScalarValue::Kind::Primitive: {
      const PValue p = value.as_primitive();
      if (ptype_is_int(p.ptype())) {
        if (auto s = p.try_into<int64_t>(); s.ok()) {
          h.write_i64(*s);
        } else {
          h.write_u64(*p.as_u64());
        }
      } else {
        h.write_u64(std::bit_cast<uint64_t>(p.cast_f64()));
      }
      break;
    }
    case ScalarValue::Kind::Decimal:
      h.write_bytes(value.as_decimal().to_i256().to_le_bytes());
      break;
    case ScalarValue::Kind::Utf8:
      h.write_bytes(value.as_utf8().inner().as_slice());
      break;
    case ScalarValue::Kind::Binary:
      h.write_bytes(value.as_binary().as_slice());
      break;
    case ScalarValue::Kind::Tuple: {
      const auto& elements = value.as_tuple();
      h.write_length_prefix(elements.size());
      for (const auto& e : elements) {
        h.write_u8(e ? 1 : 0);
        if (e) e->hash(h);
      }
      break;
    }
    case ScalarValue::Kind::Variant: {
      const Scalar& nested = value.as_variant();
      nested.dtype().with_nullability(Nullability::NonNullable).hash(h);
      h.write_u8(nested.is_valid() ? 1 : 0);
      if (nested.value()) nested.value()->hash(h);
      break;
    }
  }
}


void Scalar::hash(Hasher& h) const {
  dtype().with_nullability(Nullability::NonNullable).hash(h);
  h.write_u64(is_valid() ? 1 : 0);
  if (value()) value()->hash(h);
}

}  // namespace tarnel
