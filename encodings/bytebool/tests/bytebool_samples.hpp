#pragma once
// The byte-bool family's samples for the conformance suite: bytes other than
// 0 and 1, a nullable column, and no rows.
// What a valid file may hold that our writer never makes comes next: all rows null, and one
// row.

#include <cstdint>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "tarnel/array/validity/validity.hpp"
#include "tarnel/bytebool/bytebool.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::bytebool {

namespace sample_detail {
inline BufferHandle bytes(size_t n, uint8_t step) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>((i * step) % 3 == 0 ? 0 : (i * step) % 7));
  return BufferHandle(BufferMut<uint8_t>::copy_from(std::span<const uint8_t>(out)).freeze());
}
}  // namespace sample_detail

inline std::vector<conformance::Sample> conformance_samples() {
  return {
      {"bytes of any value",
       [](ExecutionCtx&) -> TarnelResult<ArrayRef> {
         return ByteBoolArray::make(sample_detail::bytes(70, 5), Validity::non_nullable());
       }},
      {"nullable",
       [](ExecutionCtx&) -> TarnelResult<ArrayRef> {
         std::vector<bool> valid(21);
         for (size_t i = 0; i < valid.size(); ++i) valid[i] = i % 4 != 0;
         return ByteBoolArray::make(sample_detail::bytes(21, 1), test::validity_of(valid));
       },
       {},
       // The type is checked against the validity, nullable type first.
       "Other error: expected dtype bool?, got bool"},
      {"no rows",
       [](ExecutionCtx&) -> TarnelResult<ArrayRef> {
         return ByteBoolArray::make(sample_detail::bytes(0, 1), Validity::non_nullable());
       }},
      {"all null",
       [](ExecutionCtx&) -> TarnelResult<ArrayRef> { return ByteBoolArray::make(sample_detail::bytes(9, 2), Validity::all_invalid()); }},
      {"one row",
       [](ExecutionCtx&) -> TarnelResult<ArrayRef> { return ByteBoolArray::make(sample_detail::bytes(2, 1).slice(1, 2), Validity::non_nullable()); }},
  };
}

}  // namespace tarnel::bytebool
