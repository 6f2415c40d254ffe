// Take through a dictionary parent: one byte gathered per index, with one
// loop per index type. An index under a null is never read, so whatever a
// file stores there cannot make a valid take fail.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/mask/mask.hpp>

#include "bytebool_registration.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/bytebool/bytebool.hpp"

namespace tarnel::bytebool {

namespace {

// `valid` is null when every index is valid.
template <class I>
TarnelResult<void> gather(std::span<const uint8_t> values, std::span<const I> indices, const BitBuffer* valid,
                          uint8_t* out) {
  const uint64_t len = values.size();
  for (size_t i = 0; i < indices.size(); ++i) {
    // The null check has to come before the index is loaded and tested. The 0 is a filler that the
    // result's validity hides, and it keeps every output byte written.
    if (valid != nullptr && !valid->value(i)) {
      out[i] = 0;
      continue;
    }
    const I index = indices[i];
    if constexpr (std::is_signed_v<I>) {
      if (index < 0) return TarnelError::out_of_bounds(static_cast<uint64_t>(index), 0, len);
    }
    // With 3 values, index 2 is the last one accepted and 3 fails. With no values, every index
    // that is not null fails.
    if (static_cast<uint64_t>(index) >= len) return TarnelError::out_of_bounds(static_cast<uint64_t>(index), 0, len);
    out[i] = values[static_cast<uint64_t>(index)];
  }
  return ok();
}

// Fits bytebool_take to the shape TakeExecuteAdaptor calls: the array is always taken, so the
// optional is never empty on success.
struct ByteBoolTake {
  using Encoding = ByteBool;
  static constexpr std::string_view name = "ByteBool";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& array, const ArrayRef& codes, ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, bytebool_take(array, codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

}  // namespace

// Resolves the indices to a primitive column, works out the result's validity, then copies the
// chosen bytes unchanged. An out-of-range index comes back as an error, not a stop.
TarnelResult<ArrayRef> bytebool_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(indices, ctx));
  const ByteBoolArray view = *ByteBoolArray::from_array(array);
  const std::span<const uint8_t> values = view.bytes();
  TN_ASSIGN_OR_RETURN(Validity values_validity, array.validity());
  // The result's validity is the values' validity taken through the same indices, so a null index
  // as well as a null value gives a null row.
  TN_ASSIGN_OR_RETURN(Validity validity, values_validity.take(primitive.array(), ctx));

  TN_ASSIGN_OR_RETURN(Validity index_validity, primitive.array().validity());
  // Stays empty when the indices cannot hold nulls; gather then gets a null pointer and skips the
  // validity test for each row.
  std::optional<BitBuffer> valid;
  if (index_validity.may_have_nulls()) {
    TN_ASSIGN_OR_RETURN(Mask mask, index_validity.to_logical(primitive.len(), ctx));
    valid = std::move(mask).into_bit_buffer();
  }
  const PType ptype = primitive.ptype();
  // A non-integer index type stops the program instead of returning an error, so callers must pass
  // integer indices.
  if (!ptype_is_int(ptype)) tarnel_stop(fmt::format("Unsupported ptype {}", ptype));
  auto out = BufferMut<uint8_t>::with_capacity(primitive.len());
  TN_TRY(match_each_integer_ptype(ptype, [&]<class I>() {
    return gather<I>(values, primitive.as_slice<I>(), valid ? &*valid : nullptr, out.data());
  }));
  // gather writes through the raw pointer, which leaves the buffer's length untouched. The length
  // is set only after TN_TRY has passed, when all primitive.len() bytes are written.
  out.set_len(primitive.len());
  return ByteBoolArray::make(BufferHandle(std::move(out).freeze()), std::move(validity));
}

// Runs the take when a dictionary parent is executed over a byte-bool child, with the dictionary's
// codes as the indices.
void register_bytebool_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), ByteBool::id(),
                        registered_execute_parent_kernel<ByteBool, TakeExecuteAdaptor<ByteBoolTake>>());
}

}  // namespace tarnel::bytebool
