#pragma once
// The rows an ALP-RD patch list names and the left parts it gives them, as
// the decoder and the compare both apply them.
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include <tarnel/array/patches/patches.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

namespace tarnel::alp {

struct AlpRdPatchRows {
  Buffer<uint64_t> rows;  // counted from the array's first row
  PrimitiveArray left_parts;

  std::span<const uint16_t> parts() const { return left_parts.as_slice<uint16_t>(); }
};

// Refuses indices that are not unsigned, parts that are not u16, lists of
// unequal lengths and rows outside the `len` rows of the array.
inline TarnelResult<AlpRdPatchRows> alp_rd_patch_rows(const Patches& patches, uint64_t len, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, PrimitiveArray::execute(patches.indices(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, PrimitiveArray::execute(patches.values(), ctx));
  if (!indices.array().dtype().is_unsigned_int() || values.ptype() != PType::U16 || indices.len() != values.len()) {
    return TarnelError::other("ALP-RD patches must be unsigned indices with u16 left parts");
  }
  const uint64_t offset = patches.offset();
  BufferMut<uint64_t> rows = BufferMut<uint64_t>::with_capacity(indices.len());
  TN_TRY(match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<void> {
    for (const I at : indices.as_slice<I>()) {
      const uint64_t index = static_cast<uint64_t>(at);
      if (index < offset || index - offset >= len) {
        return TarnelError::other(fmt::format("ALP-RD patch index {} outside the rows", index));
      }
      rows.push(index - offset);
    }
    return ok();
  }));
  return AlpRdPatchRows{std::move(rows).freeze(), std::move(values)};
}

}  // namespace tarnel::alp
