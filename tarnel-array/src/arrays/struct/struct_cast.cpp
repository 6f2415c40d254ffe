// Struct casts push the cast into the fields as lazy casts, so a wide struct
// costs one node per field and no value is read until a field is executed.
#include "tarnel/array/arrays/struct/struct_cast.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;

// A type that cannot be decoded stops the program here instead of becoming an error.
DType resolved(const FieldDType& field) { return tarnel_expect(field.value(), "field DType must be valid"); }

// True only for the same names in the same order; the same names rearranged count as different.
bool names_agree(const FieldNames& a, const FieldNames& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// A scalar function array carries its function's id as its encoding id, which is how a cast is
// told from other functions.
bool is_cast_of_struct(const ArrayRef& child, const ArrayRef& parent) {
  return child.is<Struct>() && parent.is<ScalarFn>() && parent.encoding_id() == CastFn::id();
}

}  // namespace

// Needs a struct array, since the view is dereferenced without a test. Returns one column per
// target field, in target order.
TarnelResult<std::vector<ArrayRef>> struct_cast_fields(const ArrayRef& array, const StructFields& target) {
  const StructArray st = *StructArray::from_array(array);
  const StructFields& source = st.struct_fields();
  std::vector<ArrayRef> out;
  out.reserve(target.size());
  // With equal name lists the fields pair up by position, which needs no searches and also keeps
  // repeated names apart, where a search would give both the same source field.
  if (names_agree(source.names(), target.names())) {
    for (size_t i = 0; i < target.size(); ++i) {
      TN_ASSIGN_OR_RETURN(ArrayRef cast, st.field(i).cast(resolved(target.dtypes()[i])));
      out.push_back(std::move(cast));
    }
    return out;
  }
  // Otherwise fields are matched by name. Casting {a, b} to {b, c} casts b, fills c with nulls and
  // drops a.
  for (size_t i = 0; i < target.size(); ++i) {
    DType field_dtype = resolved(target.dtypes()[i]);
    if (const std::optional<size_t> at = source.find(target.names()[i])) {
      TN_ASSIGN_OR_RETURN(ArrayRef cast, st.field(*at).cast(field_dtype));
      out.push_back(std::move(cast));
      continue;
    }
    // An added field has no values to offer but nulls, so its type must allow them.
    if (!field_dtype.is_nullable()) return TarnelError::other("CAST for struct only supports added nullable fields");
    out.push_back(ConstantArray::make(Scalar::null(std::move(field_dtype)), array.len()));
  }
  return out;
}

// The rule that needs no execution. An empty optional leaves the cast in place: the parent is no
// cast of a struct, the target is not a struct, or the validity cannot be settled without
// computing.
Rewrite struct_cast_reduce(const ArrayRef& child, const ArrayRef& parent, size_t) {
  if (!is_cast_of_struct(child, parent)) return std::optional<ArrayRef>();
  const DType& target = parent.dtype();
  if (child.dtype() == target) return std::optional<ArrayRef>(child);
  if (!target.is_struct()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Validity validity, child.validity());
  // Validity comes before the fields here, so that giving up costs no field casts.
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast,
                      std::move(validity).reduce_cast_nullability(target.nullability(), child.len()));
  // Undecided without execution; StructCastKernel can still handle the same cast later, as it has
  // a ctx to compute with.
  if (!cast) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(std::vector<ArrayRef> fields, struct_cast_fields(child, target.as_struct_fields()));
  return std::optional<ArrayRef>(StructArray::new_unchecked_with_fields_vec(
      std::move(fields), target.as_struct_fields(), child.len(), std::move(*cast)));
}

void StructCastKernel::fmt_debug(DebugWriter& w) { w.unit("StructCastKernel"); }

// Handles the same casts as struct_cast_reduce, but can execute the validity when changing its
// nullability depends on the values.
Rewrite StructCastKernel::execute_parent(const ArrayRef& child, const ArrayRef& parent, size_t, ExecutionCtx& ctx) {
  if (!is_cast_of_struct(child, parent)) return std::optional<ArrayRef>();
  const DType& target = parent.dtype();
  if (child.dtype() == target) return std::optional<ArrayRef>(child);
  if (!target.is_struct()) return std::optional<ArrayRef>();
  // Fields first, then the validity, which may need computing.
  TN_ASSIGN_OR_RETURN(std::vector<ArrayRef> fields, struct_cast_fields(child, target.as_struct_fields()));
  TN_ASSIGN_OR_RETURN(Validity validity, child.validity());
  TN_ASSIGN_OR_RETURN(Validity cast, std::move(validity).cast_nullability(target.nullability(), child.len(), ctx));
  return std::optional<ArrayRef>(StructArray::new_unchecked_with_fields_vec(
      std::move(fields), target.as_struct_fields(), child.len(), std::move(cast)));
}

void register_struct_cast(const EncodingTables& tables) {
  // Static storage lets the kernel outlive this call, however the table keeps it.
  static constinit const ReduceParentKernel kStructCastReduce{"StructCastKernel", &struct_cast_reduce};
  // Both rules are registered for the same pair, a cast over a struct, one for reduction and one
  // for execution.
  tables.reduce_parent(CastFn::id(), Struct::id(), kStructCastReduce);
  tables.execute_parent(CastFn::id(), Struct::id(), registered_execute_parent_kernel<Struct, StructCastKernel>());
}

}  // namespace tarnel
