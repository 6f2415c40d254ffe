#pragma once
// The walk shared by the dictionary builders: one code per row, valid rows
// through `value_code(i)`, null rows through `null_code()`; each answers a
// code or kNoCode, and the walk stops at the first row without one.

#include <algorithm>
#include <cstdint>

#include "code_table.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::dict_detail {

template <class Code, class ValueCode, class NullCode>
ArrayRef encode_rows(uint64_t n, const Mask& valid, ValueCode&& value_code, NullCode&& null_code) {
  BufferMut<Code> codes = BufferMut<Code>::with_capacity(n);
  // Written in place: the room for every row is there from the start.
  Code* const out = codes.spare_capacity().data();
  uint64_t taken = 0;
  if (valid.all_true()) {
    for (; taken < n; ++taken) {
      const uint64_t code = value_code(taken);
      if (code == kNoCode) break;
      out[taken] = static_cast<Code>(code);
    }
  } else if (valid.all_false()) {
    // Asked once, even for no rows: the null entry is looked up, not each row.
    if (const uint64_t code = null_code(); code != kNoCode) {
      std::fill_n(out, n, static_cast<Code>(code));
      taken = n;
    }
  } else {
    const BitBuffer& bits = valid.values()->bit_buffer();
    for (; taken < n; ++taken) {
      const uint64_t code = bits.value(taken) ? value_code(taken) : null_code();
      if (code == kNoCode) break;
      out[taken] = static_cast<Code>(code);
    }
  }
  codes.set_len(taken);
  return PrimitiveArray::from_buffer_mut(std::move(codes), Validity::non_nullable()).into_array();
}

// Calls f.template operator()<Code>() for the unsigned type of `codes`.
template <class F>
decltype(auto) match_code_type(PType codes, F&& f) {
  switch (codes) {
    case PType::U8: return f.template operator()<uint8_t>();
    case PType::U16: return f.template operator()<uint16_t>();
    case PType::U32: return f.template operator()<uint32_t>();
    default: return f.template operator()<uint64_t>();
  }
}

}  // namespace tarnel::dict_detail
