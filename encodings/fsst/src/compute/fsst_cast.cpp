// Casts that change only the nullability, over the same codes and table;
// and byte lengths, read from the lengths alone.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/byte_length/byte_length_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/mask/mask.hpp>

#include "fsst_registration.hpp"
#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst {

namespace {

// Answers nullability casts and byte lengths without decoding a string. A cast asks cast_validity
// for the codes' new validity, then wraps the same offsets, bytes, table and lengths under the
// target type. fsst_cast_reduce passes no context and gives no result where the validity would
// have to be read; fsst_cast passes one and settles the question. Byte length casts the stored
// lengths to U64 and lays the array's nulls over them.
ArrayRef with_nullability(const FSSTArray& view, const DType& target, Validity validity) {
  const VarBinArray codes = VarBinArray::new_unchecked(view.codes_offsets(), view.codes_bytes(),
                                                       DType::binary(target.nullability()), std::move(validity));
  return FSSTArray::new_with_table_unchecked(target, view.table(), codes, view.uncompressed_lengths());
}

// The codes' validity under the target's nullability; none where the rows
// must be read, which only the execute form does (`ctx`).
TarnelResult<std::optional<Validity>> cast_validity(const FSSTArray& view, const DType& target, ExecutionCtx* ctx) {
  const Validity validity = view.validity();
  if (target.is_nullable()) {
    // NonNullable cannot stand under a nullable type, so it becomes AllValid; the other kinds
    // already fit and are kept.
    if (validity.kind() == Validity::Kind::NonNullable) return std::optional<Validity>(Validity::all_valid());
    return std::optional<Validity>(validity);
  }
  // Goes before the switch: with no rows there is no null, so even an AllInvalid or Array validity
  // can be dropped.
  if (view.len() == 0) return std::optional<Validity>(Validity::non_nullable());
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: return std::optional<Validity>(Validity::non_nullable());
    case Validity::Kind::AllInvalid:
      return TarnelError::invalid_argument(ctx == nullptr ? "Cannot cast AllInvalid to NonNullable"
                                                          : "Cannot cast array with invalid values to non-nullable type.");
    case Validity::Kind::Array: break;
  }
  // An empty optional means undecided, not failed: whether a null exists is known only after
  // reading the validity array.
  if (ctx == nullptr) return std::optional<Validity>();
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(view.len(), *ctx));
  // A validity array may hold no null at all, so the count decides, not the kind. One null among
  // the rows fails the whole cast.
  if (valid.true_count() != view.len()) {
    return TarnelError::invalid_argument("Cannot cast array with invalid values to non-nullable type.");
  }
  return std::optional<Validity>(Validity::non_nullable());
}

TarnelResult<std::optional<ArrayRef>> cast_nullability(const ArrayRef& array, const DType& target, ExecutionCtx* ctx) {
  // A different base type gives no result instead of an error, as nothing here converts values.
  if (!array.dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>();
  const FSSTArray view = *FSSTArray::from_array(array);
  TN_ASSIGN_OR_RETURN(std::optional<Validity> validity, cast_validity(view, target, ctx));
  if (!validity) return std::optional<ArrayRef>();
  return std::optional<ArrayRef>(with_nullability(view, target, std::move(*validity)));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> fsst_cast_reduce(const ArrayRef& array, const DType& target) {
  return cast_nullability(array, target, nullptr);
}

TarnelResult<std::optional<ArrayRef>> fsst_cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  return cast_nullability(array, target, &ctx);
}

// Lengths are those of the uncompressed strings, recorded at encoding, so the codes are not read.
TarnelResult<ArrayRef> fsst_byte_length(const ArrayRef& array) {
  const FSSTArray view = *FSSTArray::from_array(array);
  const DType result = DType::primitive(PType::U64, array.dtype().nullability());
  // The result takes the array's own nullability, so the lengths can be returned as they are when
  // no row is null.
  TN_ASSIGN_OR_RETURN(ArrayRef lengths, view.uncompressed_lengths().cast(result));
  const Validity validity = view.validity();
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: return lengths;
    case Validity::Kind::AllInvalid: return ConstantArray::make(Scalar::null(result), lengths.len());
    case Validity::Kind::Array: break;
  }
  // Needed because the lengths carry no nulls themselves: encode_rows stores 0 for a null row,
  // which would read as an empty string.
  return mask_array(std::move(lengths), validity.array());
}

namespace {

// One type serves both adaptors registered below, through `cast` and `byte_length`.
struct FsstCast {
  using Encoding = FSST;
  static constexpr std::string_view name = "FSST";
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    return fsst_cast(array, target, ctx);
  }
  static TarnelResult<ArrayRef> byte_length(const ArrayRef& array, ExecutionCtx&) { return fsst_byte_length(array); }
};

}  // namespace

void register_fsst_cast(const EncodingTables& tables) {
  // Keyed by the parent function and the child encoding: a cast whose input is an FSST array.
  tables.execute_parent(CastFn::id(), FSST::id(),
                        registered_execute_parent_kernel<FSST, CastExecuteAdaptor<FsstCast>>());
}

void register_fsst_byte_length(const EncodingTables& tables) {
  tables.execute_parent(ByteLengthFn::id(), FSST::id(),
                        registered_execute_parent_kernel<FSST, ByteLengthExecuteAdaptor<FsstCast>>());
}

}  // namespace tarnel::fsst
