// Parents rewritten onto the fill value and the patch values: a cast (which
// disappears when the types already agree) and a negation.
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/not/not.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/sparse/sparse_compute.hpp"

namespace tarnel {

namespace {

// Pushes a cast or a negation from the parent into the sparse child, transforming patch values and
// fill value separately while the patches keep their positions. Sparse::reduce_parent looks at the
// parent: a cast goes through reduce_cast_parent with cast_rule as the rewrite, a negation
// straight to sparse_not. For other parents it returns an empty optional, meaning no rewrite.
TarnelResult<std::optional<ArrayRef>> cast_rule(const ArrayRef& array, const DType& target) {
  TN_ASSIGN_OR_RETURN(ArrayRef cast, sparse_cast(array, target));
  return std::optional<ArrayRef>(std::move(cast));
}

}  // namespace

TarnelResult<ArrayRef> sparse_cast(const ArrayRef& array, const DType& target) {
  const SparseArray sparse = *SparseArray::from_array(array);
  const Patches patches = sparse.patches();
  TN_ASSIGN_OR_RETURN(Patches cast, patches.map_values([&](const ArrayRef& values) { return values.cast(target); }));
  Scalar fill = Scalar::default_value(target);
  // With as many patches as rows the fill value never shows, so its cast, which could fail, is
  // skipped: a null fill does not block a cast to a non-nullable type. The target's default value
  // fills the place.
  if (patches.num_patches() != sparse.len()) {
    TN_ASSIGN_OR_RETURN(fill, sparse.fill_value().cast(target));
  }
  return SparseArray::try_new_from_patches(cast, std::move(fill));
}

TarnelResult<ArrayRef> sparse_not(const ArrayRef& array) {
  const SparseArray sparse = *SparseArray::from_array(array);
  const Scalar& fill = sparse.fill_value();
  // A fill value that is not boolean stops here and is not returned as an error.
  if (!fill.dtype().is_boolean()) tarnel_expect_failed("Failed to convert scalar to bool");
  const std::optional<bool> value = fill.as_bool().value();
  // The negation of null is null, and keeping the fill's dtype leaves the nullability unchanged.
  Scalar negated = Scalar::from_optional_bool(fill.dtype(), value ? std::optional<bool>(!*value) : std::nullopt);
  TN_ASSIGN_OR_RETURN(Patches flipped,
                      sparse.patches().map_values([](const ArrayRef& values) { return not_array(values); }));
  return SparseArray::try_new_from_patches(flipped, std::move(negated));
}

TarnelResult<std::optional<ArrayRef>> Sparse::reduce_parent(const Data&, const ArrayRef& child,
                                                            const ArrayRef& parent, size_t) {
  if (!parent.is<ScalarFn>()) return std::optional<ArrayRef>();
  if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<Sparse>(child, parent, &cast_rule);
  if (parent.encoding_id() == NotFn::id()) {
    TN_ASSIGN_OR_RETURN(ArrayRef negated, sparse_not(child));
    return std::optional<ArrayRef>(std::move(negated));
  }
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
