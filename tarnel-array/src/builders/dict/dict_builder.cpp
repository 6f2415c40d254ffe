/*
 * Picks the dictionary builder for a column by the encoding of the array it is given, and the
 * unsigned code type by an entry limit.
 */
#include "tarnel/array/builders/dict/dict_builder.hpp"

#include "dict_builders.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

// The limit is compared as a count, not as the highest code: 255 entries give U8 and 256 give U16,
// although codes 0 to 255 fit a byte.
PType dict_codes_ptype(uint64_t max_entries) {
  if (max_entries <= std::numeric_limits<uint8_t>::max()) return PType::U8;
  if (max_entries <= std::numeric_limits<uint16_t>::max()) return PType::U16;
  if (max_entries <= std::numeric_limits<uint32_t>::max()) return PType::U32;
  return PType::U64;
}

std::unique_ptr<DictBuilder> new_dict_builder(const ArrayRef& array, DictLimits limits) {
  if (array.is<Primitive>()) {
    return dict_detail::new_primitive_dict_builder(array.dtype().as_ptype(), array.dtype().nullability(), limits);
  }
  // Takes the array itself, since the key width is read from its stored values and not from its
  // dtype.
  if (array.is<Decimal>()) return dict_detail::new_decimal_dict_builder(array, limits);
  if (array.is<VarBinView>() || array.is<VarBin>()) return dict_detail::new_bytes_dict_builder(array.dtype(), limits);
  tarnel_stop("Can only encode primitive or varbin/view arrays");
}

}  // namespace tarnel
