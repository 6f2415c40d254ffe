// The execute-parent kernels of the encoding, registered in their documented
// order: cast, compare, filter, take through a dictionary, LIKE, byte length.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/byte_length/byte_length_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/like/like_adaptor.hpp>

#include "fsst_registration.hpp"
#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst {

namespace {

// Supplies the adaptors below with one static function per operation, each forwarding its
// arguments unchanged. The adaptors are templates over this struct, so a changed name or signature
// here has to agree with what they expect.
struct FsstKernels {
  using Encoding = FSST;
  static constexpr std::string_view name = "FSST";
  // Three outcomes are possible: an error, an empty optional when the kernel declines the work, or
  // the resulting array.
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    return fsst_cast(array, target, ctx);
  }
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx) {
    return fsst_compare(array, other, op, ctx);
  }
  static TarnelResult<std::optional<ArrayRef>> filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
    return fsst_filter(array, mask, ctx);
  }
  // Under a dictionary the FSST array holds the values and the dictionary's codes act as row
  // indices; these codes are not the compressed bytes.
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    return fsst_take(values, codes, ctx);
  }
  static TarnelResult<std::optional<ArrayRef>> like(const ArrayRef& array, const ArrayRef& pattern,
                                                    LikeOptions options, ExecutionCtx& ctx) {
    return fsst_like(array, pattern, options, ctx);
  }
  // Returns a bare array, not an optional, so this operation has no way to decline. The context is
  // unnamed because the computation does not use it.
  static TarnelResult<ArrayRef> byte_length(const ArrayRef& array, ExecutionCtx&) { return fsst_byte_length(array); }
};

}  // namespace

// Each entry is keyed by the parent's id and then by FSST as its child. An adaptor must be paired
// with the parent it unpacks, for example TakeExecuteAdaptor with Dict.
void register_fsst_kernels(const EncodingTables& tables) {
  const Id fsst = FSST::id();
  tables.execute_parent(CastFn::id(), fsst, execute_parent_kernel<CastExecuteAdaptor<FsstKernels>>());
  tables.execute_parent(BinaryFn::id(), fsst, execute_parent_kernel<CompareExecuteAdaptor<FsstKernels>>());
  tables.execute_parent(Filter::id(), fsst, execute_parent_kernel<FilterExecuteAdaptor<FsstKernels>>());
  tables.execute_parent(Dict::id(), fsst, execute_parent_kernel<TakeExecuteAdaptor<FsstKernels>>());
  tables.execute_parent(LikeFn::id(), fsst, execute_parent_kernel<LikeExecuteAdaptor<FsstKernels>>());
  tables.execute_parent(ByteLengthFn::id(), fsst, execute_parent_kernel<ByteLengthExecuteAdaptor<FsstKernels>>());
}

}  // namespace tarnel::fsst
