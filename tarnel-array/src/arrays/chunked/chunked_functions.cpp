// Functions over columns of short canonical chunks. Such chunks are not
// rewritten into one lazy function per chunk (the fixed cost of each would
// outweigh its work), and concatenating them first copies the whole input.
// Instead the function runs over each chunk's arguments in turn and every
// result goes straight into one result builder sized for the whole column:
// nothing is built per chunk but the chunk's own result. The commonest case,
// primitive chunks compared with a constant, skips even that: each chunk's
// bits are written in place into the one result buffer.
#include "chunked_internal.hpp"

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/execution_args.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_kernels.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"

namespace tarnel {

namespace {

// Primitive chunks without nulls compared with one non-null value of their
// type, every chunk but the last a whole number of 64-row words long so that
// each starts on a word of the result. None for anything else.
std::optional<ArrayRef> compare_in_place(const ChunkedArray& chunked, const ScalarFnArray& function,
                                         const ArrayRef& parent, size_t slot) {
  const ScalarFnRef& fn = function.scalar_fn();
  if (!fn.is<BinaryFn>() || !is_comparison(fn.options<BinaryFn>().op)) return std::nullopt;
  const DType& dtype = chunked.dtype();
  const std::optional<ArrayRef> other = parent.nth_child(1 - slot);
  if (!dtype.is_primitive() || !other || !other->is<Constant>()) return std::nullopt;
  const Scalar& value = other->data<Constant>().scalar;
  if (value.is_null() || !value.dtype().is_primitive() || value.dtype().as_ptype() != dtype.as_ptype()) {
    return std::nullopt;
  }
  const std::span<const uint64_t> offsets = chunked.chunk_offsets();
  for (size_t c = 0; c < chunked.nchunks(); ++c) {
    if (!chunked.chunk(c).is<Primitive>() || !chunked_detail::without_nulls(chunked.chunk(c))) return std::nullopt;
    if (c + 1 < chunked.nchunks() && offsets[c + 1] % 64 != 0) return std::nullopt;
  }
  // The constant is moved to the right.
  const CompareOperator op =
      slot == 0 ? to_compare_operator(fn.options<BinaryFn>().op) : mirror(to_compare_operator(fn.options<BinaryFn>().op));
  const uint64_t len = chunked.array().len();
  const uint64_t nwords = (len + 63) / 64;
  BufferMut<uint64_t> words = BufferMut<uint64_t>::with_capacity_aligned(nwords, Alignment(8));
  uint64_t* out = words.spare_capacity().data();
  match_each_ptype(dtype.as_ptype(), [&]<class T>() {
    const T rhs = *value.as_primitive().typed_value<T>();
    for (size_t c = 0; c < chunked.nchunks(); ++c) {
      const std::span<const T> lhs = PrimitiveArray::from_array(chunked.chunk(c))->as_slice<T>();
      compare_values_scalar_into<T>(lhs, rhs, op, out + offsets[c] / 64);
    }
  });
  words.set_len(nwords);
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  BitBuffer bits(bytes.slice(0, (len + 7) / 8), len);
  Validity validity = parent.dtype().is_nullable() ? Validity::all_valid() : Validity::non_nullable();
  return tarnel_expect(BoolArray::try_new(std::move(bits), std::move(validity)), "comparison bits fit their rows")
      .into_array();
}

struct ChunkedFunctionKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("ChunkedFunctionKernel"); }

  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t slot, ExecutionCtx& ctx) {
    const std::optional<ChunkedArray> chunked = ChunkedArray::from_array(child);
    const std::optional<ScalarFnArray> function = ScalarFnArray::from_array(parent);
    if (!chunked || !function || !chunked_detail::concatenate_first(*chunked) ||
        !chunked_detail::arguments_align(parent, slot, *chunked) || !builder_exists_for(parent.dtype())) {
      return std::optional<ArrayRef>();
    }
    if (std::optional<ArrayRef> bits = compare_in_place(*chunked, *function, parent, slot)) {
      return std::optional<ArrayRef>(std::move(*bits));
    }
    const std::vector<ArrayRef> arguments = function->children();
    TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> builder,
                        try_builder_with_capacity(parent.dtype(), parent.len()));
    std::vector<ArrayRef> constants;
    for (size_t c = 0; c < chunked->nchunks(); ++c) {
      const uint64_t rows = chunked->chunk(c).len();
      if (rows == 0) continue;
      const ExecutionArgs args(chunked_detail::chunk_arguments(arguments, slot, *chunked, c, constants), rows);
      TN_ASSIGN_OR_RETURN(ArrayRef result, function->scalar_fn().execute(args, ctx));
      // A chunk's answer may be typed looser than the column's (a null constant, say).
      if (!(result.dtype() == parent.dtype())) {
        TN_ASSIGN_OR_RETURN(result, result.cast(parent.dtype()));
      }
      TN_TRY(result.append_to_builder(*builder, ctx));
    }
    return std::optional<ArrayRef>(builder->finish());
  }
};

}  // namespace

void register_chunked_functions(const EncodingTables& tables) {
  const ExecuteParentKernelRef kernel = registered_execute_parent_kernel<Chunked, ChunkedFunctionKernel>();
  for (const Id function : {BinaryFn::id(), BetweenFn::id(), CastFn::id(), NotFn::id()}) {
    tables.execute_parent(function, Chunked::id(), kernel);
  }
}

}  // namespace tarnel
