// variant_get over a variant array with a typed (shredded) child: the path is
// followed through the shredded struct columns where it can be; the core
// storage is evaluated only for what they do not answer.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/variant_get/variant_get.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

using Answer = std::optional<ArrayRef>;

// A zero-length mask has no null row even when it also reports all false, hence the length test. A
// mask with 3 of 5 rows true reaches the count comparison and gives true.
bool has_invalid_row(const Mask& mask) {
  if (mask.all_false()) return mask.len() > 0;
  return !mask.all_true() && mask.true_count() < mask.len();
}

// Evaluates the whole request, path and type, on the core child alone. variant_get_shredded has by
// then turned away a core that is itself a Variant array.
TarnelResult<ArrayRef> on_core_storage(const VariantArray& variant, const VariantGetOptions& options,
                                       ExecutionCtx& ctx) {
  return variant_get_array(variant.len(), options, variant.core_storage(), ctx);
}

// The shredded column at the path, nulled where a struct on the way is null;
// none when the path leaves the shredded columns.
TarnelResult<std::optional<ArrayRef>> follow(const VariantArray& variant, const VariantPath& path,
                                             ExecutionCtx& ctx) {
  ArrayRef column = variant.shredded();
  if (!column) return std::optional<ArrayRef>();
  // An empty path skips the loop, so the whole shredded column is returned with no mask added.
  for (const VariantPathElement& element : path.elements) {
    // An element that is not a field, or a column that is not a struct, ends the walk; the caller
    // then asks the core for the full path, not for the rest of it.
    if (!element.is_field() || !column.dtype().is_struct()) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(StructArray fields, to_struct(column, ctx));
    std::optional<ArrayRef> field = fields.field_by_name_opt(element.field_name());
    if (!field) return std::optional<ArrayRef>();
    // The field's own validity does not show the nulls of the struct around it. For path a.b with
    // row 2 null in a, column a is masked into b here, and since this happens at each step the
    // nulls of outer structs add up.
    TN_ASSIGN_OR_RETURN(column, mask_array(*std::move(field), fields.validity().to_array(fields.len()),
                                           &ctx.session()));
  }
  return std::optional<ArrayRef>(std::move(column));
}

TarnelResult<Answer> variant_get_shredded(const VariantGetOptions& options, const VariantArray& variant,
                                          size_t child_index, ExecutionCtx& ctx) {
  // An empty Answer declines the request, which differs from an answer whose rows are null. Only
  // the variant input, child 0, is handled.
  if (child_index != 0) return Answer();
  const ArrayRef& core = variant.core_storage();
  if (core.is<Variant>()) return Answer();
  TN_ASSIGN_OR_RETURN(Validity core_validity, core.validity());
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> found, follow(variant, options.path, ctx));
  if (!found) {
    TN_ASSIGN_OR_RETURN(ArrayRef fallback, on_core_storage(variant, options, ctx));
    return Answer(std::move(fallback));
  }
  // A null variant row is null in the typed column too.
  ArrayRef core_mask = core_validity.to_array(found->len());
  TN_ASSIGN_OR_RETURN(ArrayRef column, mask_array(*std::move(found), std::move(core_mask), &ctx.session()));
  const DType& typed = column.dtype();

  if (options.wants_variant()) {
    // A typed list is not merged here: the core answers for all rows.
    if (typed.is_list() || typed.is_fixed_size_list()) {
      TN_ASSIGN_OR_RETURN(ArrayRef fallback, on_core_storage(variant, options, ctx));
      return Answer(std::move(fallback));
    }
    // A struct needs the core even with no null row, because merge_objects adds the core fields
    // that the typed struct lacks. For other types the merge reads the core only where the typed
    // value is null: [1, null, 3] needs it for row 1, [1, 2, 3] not at all.
    bool needs_core = typed.is_struct();
    if (!needs_core) {
      TN_ASSIGN_OR_RETURN(Validity validity, column.validity());
      TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(column.len(), ctx));
      needs_core = has_invalid_row(valid);
    }
    std::optional<ArrayRef> fallback;
    if (needs_core) {
      TN_ASSIGN_OR_RETURN(ArrayRef from_core, on_core_storage(variant, options, ctx));
      fallback = std::move(from_core);
    }
    TN_ASSIGN_OR_RETURN(ArrayRef merged, VariantArray::merge_rows(column, fallback, ctx));
    return Answer(std::move(merged));
  }

  // Both sides are compared as nullable, so a column that differs from the wanted type in
  // nullability alone still matches.
  const DType wanted = options.dtype->as_nullable();
  if (typed.is_variant()) {
    // The path was used up by follow, so only the type conversion is left and the new request
    // carries an empty path.
    VariantGetOptions convert{VariantPath{}, options.dtype};
    TN_ASSIGN_OR_RETURN(ArrayRef converted, variant_get_array(variant.len(), std::move(convert), column, ctx));
    return Answer(std::move(converted));
  }
  // No cast is tried between differing types; the conversion is left to variant_get on the core.
  if (!(typed.as_nullable() == wanted)) {
    TN_ASSIGN_OR_RETURN(ArrayRef fallback, on_core_storage(variant, options, ctx));
    return Answer(std::move(fallback));
  }
  // The column already is nullable after the masks above: its type is the wanted one.
  TN_ASSIGN_OR_RETURN(Validity validity, column.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(column.len(), ctx));
  if (!has_invalid_row(valid)) return Answer(std::move(column));
  // A null typed row may still have a value in the core, for example one that did not fit the
  // typed column, so it cannot be reported as null yet.
  TN_ASSIGN_OR_RETURN(ArrayRef fallback, on_core_storage(variant, options, ctx));
  // No typed row valid: no bits, as the rows may be a file's claim.
  ArrayRef pick_typed = valid.all_false()
                            ? ConstantArray::new_bool(false, valid.len())
                            : BoolArray::from_bit_buffer(std::move(valid).into_bit_buffer()).into_array();
  // True picks the typed column and false the core's answer: with typed [7, null, 9] the mask is
  // [true, false, true] and row 1 comes from the core.
  TN_ASSIGN_OR_RETURN(ArrayRef zipped, zip_array(std::move(column), std::move(fallback), std::move(pick_typed)));
  TN_ASSIGN_OR_RETURN(ArrayRef stepped, std::move(zipped).execute(ctx));
  return Answer(std::move(stepped));
}

// Adapts the shredded lookup to the parent kernel interface. A parent that is no scalar function,
// or whose options are not those of VariantGetFn, is declined with an empty Answer. The unchecked
// dereference of from_array relies on the kernel being registered for Variant children.
struct VariantGetKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("VariantGetKernel"); }
  static TarnelResult<Answer> execute_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index,
                                             ExecutionCtx& ctx) {
    const std::optional<ScalarFnArray> function = ScalarFnArray::from_array(parent);
    if (!function) return Answer();
    const VariantGetOptions* options = function->scalar_fn().options_if<VariantGetFn>();
    if (options == nullptr) return Answer();
    return variant_get_shredded(*options, *VariantArray::from_array(child), child_index, ctx);
  }
};

}  // namespace

// The kernel is keyed by the pair of parent function and child encoding; the cast in
// execute_parent depends on Variant::id() being the second of the two.
void register_variant_get(const EncodingTables& tables) {
  tables.execute_parent(VariantGetFn::id(), Variant::id(),
                        registered_execute_parent_kernel<Variant, VariantGetKernel>());
}

}  // namespace tarnel
