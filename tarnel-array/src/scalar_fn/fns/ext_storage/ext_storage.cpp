/*
 * Replaces an extension-typed column with the storage beneath it. A constant is unwrapped as a
 * single scalar and repeated, while other inputs are first executed into extension form so that
 * their storage array can be handed out.
 */
#include "tarnel/array/scalar_fn/fns/ext_storage/ext_storage.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/scalar/ext_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

TarnelError type_error(const DType& dtype) {
  return TarnelError::other(fmt::format("ext_storage() requires Extension, got {}", dtype));
}

}  // namespace

Id ExtStorageFn::id() {
  static constinit IdCell cell{"tarnel.ext.storage"};
  return Id::intern_static(cell);
}

ChildName ExtStorageFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for ext_storage()", index);
}

TarnelResult<DType> ExtStorageFn::return_dtype(const Options&, std::span<const DType> args) {
  TN_ASSERT(!args.empty(), "ext_storage() takes one argument type");
  if (!args[0].is_extension()) return type_error(args[0]);
  // One layer is removed: an extension stored as another extension yields the inner extension
  // type.
  return args[0].as_extension()->storage_dtype();
}

TarnelResult<ArrayRef> ExtStorageFn::execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  if (!input.dtype().is_extension()) return type_error(input.dtype());
  // Testing for a constant before to_extension avoids executing the input; a constant over 1000
  // rows costs one scalar conversion.
  if (std::optional<Scalar> constant = as_constant(input)) {
    return ConstantArray::make(constant->as_extension().to_storage_scalar(), args.row_count());
  }
  // The input is moved away here, so its type check and the constant test have to come earlier.
  TN_ASSIGN_OR_RETURN(ExtensionArray extension, to_extension(std::move(input), ctx));
  return extension.storage();
}

TarnelResult<std::optional<Expression>> ExtStorageFn::validity(const Options&, const Expression& expr) {
  // The validity comes from the argument, as unwrapping has no null rule of its own.
  return arguments_validity(expr);
}

Expression ext_storage_expr(Expression child) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<ExtStorageFn>(), std::move(child)),
                       "Failed to create expression");
}

}  // namespace tarnel
