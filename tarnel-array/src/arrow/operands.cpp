/*
 * Turns arrays into Arrow operands and Arrow results back into arrays. Going out, a constant is
 * exported as a single row with a flag that says so; coming back, a one-row result is stretched to
 * the wanted length. The remaining helpers convert validity to optional null buffers, where no
 * buffer means no nulls, and a raw Arrow buffer to a primitive array.
 */
#include "tarnel/array/arrow/operands.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::arrow {

namespace {

// With no target type the choice of Arrow type is left to to_arrow. The returned flag tells a
// broadcast row from an array that merely has one row.
TarnelResult<Datum> export_operand(const ArrayRef& array, const std::optional<Field>& target, ExecutionCtx& ctx) {
  const auto session = ctx.session().get_or_insert_default<ArrowSession>();
  const bool constant = array.is<Constant>();
  ArrayRef rows = array;
  if (constant) {
    TN_ASSIGN_OR_RETURN(rows, array.slice(0, 1));
  }
  TN_ASSIGN_OR_RETURN(ExportedArray exported, to_arrow(*session, std::move(rows), target, ctx));
  return Datum{std::move(exported), constant};
}

// Nullable as a value of the type is, looking through extension types.
bool storage_nullable(const DType& dtype) {
  if (dtype.is_extension()) return storage_nullable(dtype.as_extension()->storage_dtype());
  return dtype.is_nullable();
}

}  // namespace

TarnelResult<Datum> Datum::try_new(const ArrayRef& array, ExecutionCtx& ctx) {
  return export_operand(array, std::nullopt, ctx);
}

TarnelResult<Datum> Datum::try_new_with_type(const ArrayRef& array, const DataType& type, ExecutionCtx& ctx) {
  // The target field's nullability comes from the storage type, so an extension over a nullable
  // type is exported as nullable.
  return export_operand(array, Field("", type, storage_nullable(array.dtype())), ctx);
}

TarnelResult<ArrayRef> broadcast_to_len(const ImportedArray& array, uint64_t len, bool nullable, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef imported, from_arrow(array, nullable));
  // Tested before the one-row case, so a one-row result for len 1 is returned as it is.
  if (imported.len() == len) return imported;
  if (imported.len() == 1) {
    TN_ASSIGN_OR_RETURN(Scalar value, imported.scalar_at(0, ctx));
    return ConstantArray::make(std::move(value), len);
  }
  // Any other length is a broken contract rather than bad input, so it panics instead of returning
  // an error: 3 rows for a len of 5 end here.
  tarnel_panic(TarnelError::other(fmt::format("Array length mismatch, expected {} got {} for encoding {}", len,
                                              imported.len(), imported.encoding_id().as_str())));
}

namespace {

// No valid row: Arrow wants the bits all the same. The length may be a row
// count a file claims with no bytes behind it (a null struct of no fields).
TarnelResult<NullBuffer> none_valid(uint64_t len) {
  TN_ASSIGN_OR_RETURN(BitBufferMut bits, BitBufferMut::try_full(false, len));
  return NullBuffer{std::move(bits).freeze(), len};
}

}  // namespace

TarnelResult<std::optional<NullBuffer>> to_null_buffer(const Mask& mask) {
  if (mask.all_true()) return std::optional<NullBuffer>();
  if (mask.all_false()) {
    TN_ASSIGN_OR_RETURN(NullBuffer nulls, none_valid(mask.len()));
    return std::optional<NullBuffer>(std::move(nulls));
  }
  // Only a mask with both kinds of rows gets here. Its set bits mark valid rows, so the null count
  // is the rest: 10 rows with 7 set give 3.
  return std::optional<NullBuffer>(NullBuffer{mask.values()->bit_buffer(), mask.len() - mask.true_count()});
}

TarnelResult<std::optional<NullBuffer>> to_null_buffer(const Validity& validity, uint64_t len, ExecutionCtx& ctx) {
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: return std::optional<NullBuffer>();
    case Validity::Kind::AllInvalid: {
      TN_ASSIGN_OR_RETURN(NullBuffer nulls, none_valid(len));
      return std::optional<NullBuffer>(std::move(nulls));
    }
    case Validity::Kind::Array: break;
  }
  // Only array-backed validity has to be executed. The resulting mask may still turn out all true
  // or all false, which the overload above handles.
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(len, ctx));
  return to_null_buffer(mask);
}

TarnelResult<PrimitiveArray> from_arrow_i32_buffer(ArrowBuffer buffer) {
  // 12 bytes hold three values; 10 leave a remainder of 2 and are refused.
  if (buffer.len % sizeof(int32_t) != 0) {
    return TarnelError::other(fmt::format("an i32 buffer of {} bytes does not hold whole values", buffer.len));
  }
  TN_ASSIGN_OR_RETURN(Buffer<int32_t> values, Buffer<int32_t>::from_arrow_buffer(std::move(buffer)));
  return PrimitiveArray::from_buffer(std::move(values), Validity::non_nullable());
}

}  // namespace tarnel::arrow
