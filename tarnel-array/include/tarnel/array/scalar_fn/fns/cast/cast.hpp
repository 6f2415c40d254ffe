#pragma once
// "tarnel.cast": its one argument converted to the target type (the options).
// The function converts nothing itself: a constant casts its scalar, a
// canonical array goes to the cast kernel its encoding registered (an
// execute-parent kernel of ("tarnel.cast", encoding)), and any other array is
// advanced one execution step and cast again, lazily.

#include <optional>
#include <span>
#include <string_view>

#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct CastFn {
  using Options = DType;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  // 0: "input"; any other index stops ("Invalid child index {} for Cast expression").
  static ChildName child_name(const Options&, size_t index);
  static TarnelResult<DType> return_dtype(const Options& target, std::span<const DType>) { return target; }
  static TarnelResult<ArrayRef> execute(const Options& target, const ExecutionArgs& args, ExecutionCtx& ctx);
  // The child itself when its type already is the target.
  static TarnelResult<std::optional<ReduceNodeRef>> reduce(const Options& target, const ReduceNode& node,
                                                           const ReduceCtx& ctx);
  static bool is_null_sensitive(const Options&) { return true; }
  static bool is_fallible(const Options&) { return true; }
  // cast(child as target)
  static void fmt_sql(const Options& target, const Expression& expr, std::string& out);
  static TarnelResult<std::optional<Expression>> validity(const Options& target, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& target);
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

// Whether a successful cast from `from` to `to` keeps the order of values, so
// that the extremes of the result are the cast extremes of the input: numbers
// (primitive or decimal) to numbers, and casts that change only nullability.
// Not so for casts into or out of strings, where 10 sorts before 9.
bool cast_preserves_order(const DType& from, const DType& to);

// Whether `to` is a wider integer type holding every value of the integer type `from`.
bool ptype_widens_exactly(PType from, PType to);

// Whether a cast from `from` to `to` succeeds for every value: the same
// type of any kind, a decimal into one with as many digits or more on
// either side of the point, or between primitive types an integer type into
// a wider one holding all its values, or f32 to f64; never from nullable to
// non-nullable.
// Encodings that cast stored values no row reads cast those first only so.
bool cast_never_fails(const DType& from, const DType& to);

// The cast expression of `child` to `target`.
Expression cast(Expression child, DType target);

// The execute-parent adaptor of a cast parent over one encoding's array: the
// child itself when it already has the target type, else the encoding's kernel.
// K provides:
//     using Encoding = Primitive;
//     static constexpr std::string_view name = "Primitive";
//     static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target, ExecutionCtx&);
// Registration:
//     kernels.register_execute_parent(kernel_key_hash(CastFn::id(), Primitive::id()),
//                                     execute_parent_kernel<CastExecuteAdaptor<PrimitiveCast>>());
template <class K>
struct CastExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { w.unit(std::string("CastExecuteAdaptor(") + std::string(K::name) + ")"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent, size_t,
                                                              ExecutionCtx& ctx) {
    if (!child.is<typename K::Encoding>() || parent.encoding_id() != CastFn::id()) return std::optional<ArrayRef>{};
    if (child.dtype() == parent.dtype()) return std::optional<ArrayRef>(child);
    return K::cast(child, parent.dtype(), ctx);
  }
};

// The parent-reduce form of a cast over an array of encoding E: the cast
// disappears when the types already agree, else `rule` answers (or declines).
template <class E>
TarnelResult<std::optional<ArrayRef>> reduce_cast_parent(
    const ArrayRef& child, const ArrayRef& parent,
    TarnelResult<std::optional<ArrayRef>> (*rule)(const ArrayRef&, const DType&)) {
  if (!child.is<E>() || parent.encoding_id() != CastFn::id()) return std::optional<ArrayRef>{};
  if (child.dtype() == parent.dtype()) return std::optional<ArrayRef>(child);
  return rule(child, parent.dtype());
}

}  // namespace tarnel
