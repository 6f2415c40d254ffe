// The take implementations' shared entry (range check) and the choice of
// implementation for the process.
#include "tarnel/array/arrays/primitive/primitive_take.hpp"

#include "arrays/primitive/primitive_take_gather.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/buffer/bit_cpu.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"

namespace tarnel {

namespace {

// One pass over the indices before any value is read.
template <class I>
TarnelResult<void> check_range(std::span<const I> indices, uint64_t len) {
  // The first pass only keeps the maximum, with no exit inside the loop, so valid input costs one
  // simple scan.
  uint64_t max = 0;
  for (const I index : indices) max = std::max(max, take_detail::position(index));
  // Empty indices are accepted even for empty values, where the maximum of 0 would fail the
  // comparison with a length of 0.
  if (indices.empty() || max < len) return ok();
  // Reached only on failure, to name the first bad position and not the largest: indices 1, 7, 9
  // against length 5 report 7.
  for (const I index : indices) {
    const uint64_t k = take_detail::position(index);
    if (k >= len) return TarnelError::out_of_bounds(k, 0, len);
  }
  return ok();
}

}  // namespace

// The validity must already describe the taken rows, one per index; it is passed on unchanged.
TarnelResult<ArrayRef> PrimitiveTakeKernel::take(const PrimitiveArray& values, const PrimitiveArray& indices,
                                                 Validity validity) const {
  const PType index_type = indices.ptype();
  if (!ptype_is_int(index_type)) tarnel_stop(fmt::format("Unsupported ptype {}", index_type));
  // The gather returns a plain array and cannot report a bad index, so the range check has to come
  // first.
  TN_TRY(match_each_integer_ptype(index_type, [&]<class I>() {
    return check_range(indices.as_slice<I>(), values.len());
  }));
  return gather_(values, indices, std::move(validity));
}

// The features are a parameter, so either implementation can be selected without regard to the
// running processor. The AVX2 one must be run only where the processor supports it.
const PrimitiveTakeKernel& primitive_take_kernel_for(const CpuFeatures& features) {
  return features.avx2 ? avx2_take_kernel() : portable_take_kernel();
}

const PrimitiveTakeKernel& primitive_take_kernel() {
  // A function-local static is initialized once, even with concurrent first calls, so the whole
  // process uses one implementation.
  static const PrimitiveTakeKernel& chosen = primitive_take_kernel_for(cpu_features());
  return chosen;
}

namespace {

struct PrimitiveSelect {
  using Encoding = Primitive;
  static constexpr std::string_view name = "Primitive";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    // Always yields an array or an error, never an empty optional. The untested dereference relies
    // on the child being primitive, which the registration below ensures.
    TN_ASSIGN_OR_RETURN(ArrayRef taken, PrimitiveArray::from_array(values)->take(codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

}  // namespace

// A lazy take is a Dict parent over its values, so the take is registered for that pair.
void register_primitive_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), Primitive::id(),
                        registered_execute_parent_kernel<Primitive, TakeExecuteAdaptor<PrimitiveSelect>>());
}

}  // namespace tarnel
