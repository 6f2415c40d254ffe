/*
 * Zips two struct arrays under a mask by zipping each pair of fields, then working out which rows
 * of the result are valid. The kernel registered for a zip over a Struct reaches `struct_zip`
 * through `StructZip`; an operand that is not a struct gives an empty optional, not an error.
 * Field values and row validity follow the same mask but are computed apart, and meet only when
 * the result array is built.
 */
#include "tarnel/array/arrays/struct/struct_zip.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include <algorithm>

#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip_adaptor.hpp"
#include "tarnel/array/validity/mask_execute.hpp"

namespace tarnel {

namespace {

// Row i is valid where the side the mask picks is valid there.
TarnelResult<Validity> zipped_validity(const ArrayRef& if_true, const ArrayRef& if_false, const ArrayRef& mask,
                                       ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity t, if_true.validity());
  TN_ASSIGN_OR_RETURN(Validity f, if_false.validity());
  // Two sides of one kind without per-row bits agree on every row, so the mask need not be
  // executed. NonNullable against AllValid differs in kind and goes on to the masks, where the
  // result takes the union of both nullabilities.
  if (t.kind() == f.kind() && !t.is_array()) return t;
  TN_ASSIGN_OR_RETURN(Mask m, execute_mask_nullable(mask, ctx));
  TN_ASSIGN_OR_RETURN(Mask t_valid, t.to_logical(if_true.len(), ctx));
  TN_ASSIGN_OR_RETURN(Mask f_valid, f.to_logical(if_false.len(), ctx));
  // With t = [1,0], f = [0,1] and m = [1,0], row 0 gives (1&1)|(0&0) = 1 and row 1 gives
  // (0&0)|(1&1) = 1.
  Mask valid = (std::move(t_valid) & m) | bitand_not(std::move(f_valid), m);
  return Validity::from_mask(std::move(valid), if_true.dtype().nullability() | if_false.dtype().nullability());
}

struct StructZip {
  using Encoding = Struct;
  static constexpr std::string_view name = "Struct";
  static TarnelResult<std::optional<ArrayRef>> zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                   const ArrayRef& mask, ExecutionCtx& ctx) {
    return struct_zip(if_true, if_false, mask, ctx);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> struct_zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                 const ArrayRef& mask, ExecutionCtx& ctx) {
  std::optional<StructArray> t = StructArray::from_array(if_true);
  std::optional<StructArray> f = StructArray::from_array(if_false);
  if (!t || !f) return std::optional<ArrayRef>();
  const FieldNames& names = t->struct_fields().names();
  const FieldNames& other = f->struct_fields().names();
  // Names are compared by position, so {a, b} against {b, a} is an error. Equality also gives both
  // sides the same field count, which the loop below needs to index `f` with `t`'s positions.
  if (!std::ranges::equal(names.span(), other.span())) {
    return TarnelError::other("input arrays to zip must have the same field names");
  }
  // The fields take the types of the zip's result type, so that the struct
  // has exactly the parent's type.
  TN_ASSIGN_OR_RETURN(DType dtype, zip_return_dtype(if_true.dtype(), if_false.dtype()));
  const StructFields& result_fields = dtype.as_struct_fields();
  std::vector<ArrayRef> fields;
  fields.reserve(t->nfields());
  for (size_t i = 0; i < t->nfields(); ++i) {
    TN_ASSIGN_OR_RETURN(ArrayRef field, zip_array(t->field(i), f->field(i), mask));
    TN_ASSIGN_OR_RETURN(ArrayRef typed, cast_to(field, *result_fields.field_by_index(i), &ctx.session()));
    fields.push_back(std::move(typed));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, zipped_validity(if_true, if_false, mask, ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef zipped, StructArray::new_unchecked(names, std::move(fields), t->len(), validity));
  return std::optional<ArrayRef>(std::move(zipped));
}

void register_struct_zip(const EncodingTables& tables) {
  tables.execute_parent(ZipFn::id(), Struct::id(),
                        registered_execute_parent_kernel<Struct, ZipExecuteAdaptor<StructZip>>());
}

}  // namespace tarnel
