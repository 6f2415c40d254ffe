#pragma once
// "tarnel.mask": each row of "input" where the non-nullable boolean "mask" is
// true, null where it is false. The result type is the input's made nullable.

#include <span>

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct MaskFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(2); }
  static ChildName child_name(const Options&, size_t index);
  // "The mask argument to 'mask' must be a non-nullable boolean array, got {}" for any other mask type.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  // Constant masks never touch the input's values; otherwise the input's
  // canonical form gains the mask as validity (values shared).
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return true; }
  static bool is_fallible(const Options&) { return true; }
  // A literal true mask is the input; a literal false one a null literal.
  static TarnelResult<std::optional<Expression>> simplify(const Options&, const Expression& expr,
                                                          const SimplifyCtx& ctx);
  // The input's validity and the mask.
  static TarnelResult<std::optional<Expression>> validity(const Options&, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

Expression mask_expr(Expression input, Expression mask);

// The lazy mask of `input` by `mask` (a non-nullable boolean array of its
// length), optimized with `session`.
TarnelResult<ArrayRef> mask_array(ArrayRef input, ArrayRef mask, const TarnelSession* session = nullptr);

// For the parent-reduce rules that fold a mask into an array's validity: the
// mask argument of `parent` when it is a mask function array whose input
// (slot 0) is the child and whose mask is a boolean array; none otherwise.
// A mask array without its mask argument is an error.
TarnelResult<std::optional<ArrayRef>> mask_parent_argument(const ArrayRef& parent, size_t slot);

// The mask parent rule of an encoding that folds a boolean mask into its own
// array: `fold` (the child, the mask) when `mask_parent_argument` finds a
// mask, none otherwise.
using MaskFold = TarnelResult<ArrayRef> (*)(const ArrayRef& array, const ArrayRef& mask);
TarnelResult<std::optional<ArrayRef>> reduce_mask_parent(const ArrayRef& child, const ArrayRef& parent, size_t slot,
                                                         MaskFold fold);

}  // namespace tarnel
