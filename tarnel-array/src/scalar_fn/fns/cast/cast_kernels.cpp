// The cast kernels of the null, bool and primitive encodings, and the rules
// that settle their nullability-only casts without computing.
#include <fmt/format.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/bool/bool_cast.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive_cast.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"

namespace tarnel {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;

// Null rows under any nullable target: a null constant; never computes.
Rewrite cast_null(const ArrayRef& array, const DType& target) {
  // Only the target type decides this, so a cast of zero rows to a non-nullable type fails as
  // well.
  if (target.nullability() == Nullability::NonNullable) {
    std::string shown;
    target.fmt_display(shown);
    return TarnelError::other(fmt::format("Cannot cast Null to {}", shown));
  }
  if (target.is_null()) return std::optional<ArrayRef>(array);
  // One typed null scalar and the length stand for all rows, so the cost does not grow with the
  // row count: 1000 null rows cast to a nullable integer become a constant of length 1000.
  return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(target), array.len()));
}

// Plugs cast_null into CastExecuteAdaptor. The execution context goes unused because no row value
// is read.
struct NullCast {
  using Encoding = Null;
  static constexpr std::string_view name = "Null";
  static Rewrite cast(const ArrayRef& array, const DType& target, ExecutionCtx&) { return cast_null(array, target); }
};

struct BoolCast {
  using Encoding = Bool;
  static constexpr std::string_view name = "Bool";
  static Rewrite cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    return cast_bool(array, target, ctx);
  }
};

struct PrimitiveCast {
  using Encoding = Primitive;
  static constexpr std::string_view name = "Primitive";
  static Rewrite cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    return cast_primitive(array, target, ctx);
  }
};

// Passes the same cast_null that NullCast runs, so a cast of a null array gets one answer whether
// it is settled by reduction or by execution.
Rewrite reduce_null(const ArrayRef& child, const ArrayRef& parent, size_t) {
  return reduce_cast_parent<Null>(child, parent, &cast_null);
}
Rewrite reduce_bool(const ArrayRef& child, const ArrayRef& parent, size_t) {
  // The result of from_array is dereferenced without a test, so this relies on
  // reduce_cast_parent<Bool> handing over Bool arrays only.
  return reduce_cast_parent<Bool>(child, parent, [](const ArrayRef& array, const DType& target) {
    return BoolArray::from_array(array)->cast_rule(target);
  });
}
// Reduction has no execution context, so the nullability-only rule is used here; a cast that has
// to convert values is left to cast_primitive through PrimitiveCast.
Rewrite reduce_primitive(const ArrayRef& child, const ArrayRef& parent, size_t) {
  return reduce_cast_parent<Primitive>(child, parent, &cast_primitive_nullability);
}

// Being constinit, these three objects need no run-time initialisation and can be registered at
// any point of start-up.
constinit const ReduceParentKernel kNullCastReduce{"NullCastReduce", &reduce_null};
constinit const ReduceParentKernel kBoolCastReduce{"BoolCastReduce", &reduce_bool};
constinit const ReduceParentKernel kPrimitiveCastReduce{"PrimitiveCastReduce", &reduce_primitive};

}  // namespace

void register_cast_kernels(const ArrayKernels& kernels) {
  // Each encoding is registered twice under the same pair, the cast function as parent and the
  // encoding as child: once for reduction, once for execution. The execute table is keyed by a
  // hash of the two ids, and they must be passed in this order.
  kernels.register_reduce_parent(CastFn::id(), Null::id(), kNullCastReduce);
  kernels.register_reduce_parent(CastFn::id(), Bool::id(), kBoolCastReduce);
  kernels.register_reduce_parent(CastFn::id(), Primitive::id(), kPrimitiveCastReduce);
  kernels.register_execute_parent(kernel_key_hash(CastFn::id(), Null::id()),
                                  execute_parent_kernel<CastExecuteAdaptor<NullCast>>());
  kernels.register_execute_parent(kernel_key_hash(CastFn::id(), Bool::id()),
                                  execute_parent_kernel<CastExecuteAdaptor<BoolCast>>());
  kernels.register_execute_parent(kernel_key_hash(CastFn::id(), Primitive::id()),
                                  execute_parent_kernel<CastExecuteAdaptor<PrimitiveCast>>());
}

}  // namespace tarnel
