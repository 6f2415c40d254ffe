/*
 * Implements the array that stands for a scalar function applied to child arrays, without
 * computing it until asked. The constructors check the children's lengths and pass to build, which
 * derives the dtype from the function and stores the children as slots. From there the array can
 * be executed whole, read at a single row, or rebuilt for one chunk of a chunked argument. The
 * encoding id is the function's own id, and validate holds arrays to that and to the derived
 * dtype.
 */
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/execution_args.hpp"
#include "tarnel/array/stats/trace_warn.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// Empty slots are skipped, so the result can be shorter than the input and its positions then no
// longer match the slots.
std::vector<DType> dtypes_of(std::span<const ArrayRef> arrays) {
  std::vector<DType> out;
  out.reserve(arrays.size());
  for (const ArrayRef& a : arrays) {
    if (a) out.push_back(a.dtype());
  }
  return out;
}

ArraySlots slots_of(std::vector<ArrayRef> children) {
  ArraySlots slots;
  slots.reserve(children.size());
  for (ArrayRef& child : children) slots.push_back(std::move(child));
  return slots;
}

// Callers check the children's lengths first; build itself doesn't. A function that rejects the
// argument dtypes fails here, before an array exists.
TarnelResult<ArrayRef> build(ScalarFnRef function, std::vector<ArrayRef> children, uint64_t len) {
  TN_ASSIGN_OR_RETURN(DType dtype, function.return_dtype(dtypes_of(children)));
  // Read before `function` is moved into the array's data on the next statement.
  const Id id = function.id();
  return into_array<ScalarFn>(
      ArrayParts<ScalarFn>{ScalarFnData{std::move(function)}, std::move(dtype), len, slots_of(std::move(children)), id});
}

// Empty slots are passed over, and no children at all counts as true, which lets try_new_with_len
// build functions without arguments.
bool all_have_len(std::span<const ArrayRef> children, uint64_t len) {
  for (const ArrayRef& child : children) {
    if (child && child.len() != len) return false;
  }
  return true;
}

}  // namespace

void ScalarFnData::fmt_debug(DebugWriter& w) const { w.record("ScalarFnData").field("scalar_fn", scalar_fn).finish(); }

Id ScalarFn::id() {
  static constinit IdCell cell{"tarnel.scalar_fn"};
  return Id::intern_static(cell);
}

TarnelResult<void> ScalarFn::validate(Id encoding, const Data& data, const DType& dtype, uint64_t len,
                                      std::span<const ArrayRef> slots) {
  // Kernel lookup and the parent rules key on the encoding id.
  if (data.scalar_fn.id() != encoding) return TarnelError::other("ScalarFnArray data scalar_fn does not match vtable");
  if (!all_have_len(slots, len)) {
    return TarnelError::other("All child arrays must have the same length as the scalar function array");
  }
  // The dtype is derived again from the children rather than taken on trust, so slots replaced by
  // ones of other types are caught when the function's return dtype changes with them.
  TN_ASSIGN_OR_RETURN(DType expected, data.scalar_fn.return_dtype(dtypes_of(slots)));
  if (!(expected == dtype)) return TarnelError::other("ScalarFnArray dtype does not match scalar function return dtype");
  return ok();
}

std::string ScalarFn::slot_name(const Data& data, size_t slot) {
  return std::string(data.scalar_fn.child_name(slot).as_str());
}

void ScalarFn::fmt_metadata(const Data& data, std::string& out) {
  out += "scalar_fn: ";
  data.scalar_fn.fmt_display(out);
}

// Covers the function with its options only; the children aren't part of Data, so neither this nor
// eq looks at them.
void ScalarFn::hash(const Data& data, Hasher& h, EqPrecision) { data.scalar_fn.hash(h); }

bool ScalarFn::eq(const Data& a, const Data& b, EqPrecision) { return a.scalar_fn == b.scalar_fn; }

TarnelResult<ExecutionStep> ScalarFn::execute(ArrayRef array, ExecutionCtx& ctx) {
  const ScalarFnArray typed = *ScalarFnArray::from_array(array);
  // The children are handed over as they are, possibly still lazy; executing them is left to the
  // function.
  const ExecutionArgs args(typed.children(), array.len());
  TN_ASSIGN_OR_RETURN(ArrayRef result, typed.scalar_fn().execute(args, ctx));
  return ExecutionStep::finished(std::move(result));
}

TarnelResult<Scalar> ScalarFn::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  // Evaluating the function over one-row constants costs the same whatever the array's length.
  std::vector<ArrayRef> rows;
  // Each argument is reduced to its value at `index`, so for a + b at row 7 the function sees two
  // one-row constants, a[7] and b[7].
  for (const ArrayRef& child : ScalarFnArray::from_array(array)->children()) {
    TN_ASSIGN_OR_RETURN(Scalar value, child.scalar_at(index, ctx));
    rows.push_back(ConstantArray::make(std::move(value), 1));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef result, data.scalar_fn.execute(ExecutionArgs(std::move(rows), 1), ctx));
  // The function may return a lazy array, so it's executed until columnar before a constant is
  // looked for.
  TN_ASSIGN_OR_RETURN(ArrayRef columnar, execute_until_columnar(std::move(result), ctx));
  if (std::optional<Scalar> constant = as_constant(columnar)) return std::move(*constant);
  // The function's name holds its options: every member of a set lookup, made for each file a filter prunes.
  if (trace_info_enabled()) {
    trace_info("tarnel_array::arrays::scalar_fn::vtable::operations",
               fmt::format("Scalar function {} returned non-constant array from execution over all scalar inputs",
                           data.scalar_fn));
  }
  // The result has a single row, so row 0 is the answer whatever `index` was.
  return columnar.scalar_at(0, ctx);
}

// The length comes from the first child, so an empty list is an error here; try_new_with_len then
// holds the other children to it.
TarnelResult<ArrayRef> ScalarFnArray::try_new(ScalarFnRef function, std::vector<ArrayRef> children) {
  if (children.empty()) return TarnelError::other("ScalarFnArray length cannot be inferred without children");
  const uint64_t len = children.front().len();
  return try_new_with_len(std::move(function), std::move(children), len);
}

TarnelResult<ArrayRef> ScalarFnArray::try_new_with_len(ScalarFnRef function, std::vector<ArrayRef> children,
                                                       uint64_t len) {
  if (!all_have_len(children, len)) {
    return TarnelError::other("ScalarFnArray must have children equal to the array length");
  }
  return build(std::move(function), std::move(children), len);
}

// Makes the same check as try_new_with_len and differs in the error text alone.
TarnelResult<ArrayRef> ScalarFnArray::try_new_typed(ScalarFnRef function, std::vector<ArrayRef> children,
                                                     uint64_t len) {
  if (!all_have_len(children, len)) {
    return TarnelError::other("All child arrays must have the same length as the scalar function array");
  }
  return build(std::move(function), std::move(children), len);
}

// Builds the lazy array and returns its optimized form, so rewrites get their chance at once;
// try_new returns the array unoptimized.
TarnelResult<ArrayRef> ScalarFnArray::apply(ScalarFnRef function, std::vector<ArrayRef> children) {
  if (children.empty()) return TarnelError::other("ScalarFnArray length cannot be inferred without children");
  const uint64_t len = children.front().len();
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, try_new_typed(std::move(function), std::move(children), len));
  return lazy.optimized();
}

std::optional<ScalarFnArray> ScalarFnArray::from_array(ArrayRef array) {
  if (!array.is<ScalarFn>()) return std::nullopt;
  return ScalarFnArray(std::move(array));
}

std::vector<ArrayRef> ScalarFnArray::children() const {
  std::vector<ArrayRef> out;
  out.reserve(array_.slots().size());
  for (const ArrayRef& slot : array_.slots()) {
    // An empty slot stops the process here, whereas dtypes_of and all_have_len tolerate one.
    if (!slot) tarnel_expect_failed("ScalarFnArray child slot");
    out.push_back(slot);
  }
  return out;
}

// Rebuilds the function over one chunk of the argument at `chunked_index`; every other argument
// must be constant. For x > 5 over 100 rows with a chunk of 30, the result is that chunk compared
// with a 30-row constant 5.
TarnelResult<ArrayRef> ScalarFnArray::for_chunk(const ArrayRef& array, size_t chunked_index, const ArrayRef& chunk) {
  const ScalarFnArray typed = *from_array(array);
  std::vector<ArrayRef> children = typed.children();
  for (size_t i = 0; i < children.size(); ++i) {
    if (i == chunked_index) {
      children[i] = chunk;
      continue;
    }
    std::optional<Scalar> constant = as_constant(children[i]);
    if (!constant) tarnel_expect_failed("Failed to downcast");
    // A constant carries its own length, so it's remade at the chunk's; the old length would fail
    // try_new's check.
    children[i] = ConstantArray::make(std::move(*constant), chunk.len());
  }
  TN_ASSIGN_OR_RETURN(ArrayRef per_chunk, try_new(typed.scalar_fn(), std::move(children)));
  return per_chunk.optimized();
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<ScalarFn>;

}  // namespace tarnel
