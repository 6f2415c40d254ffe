// The take of a primitive child of a lazy take.
#include "optimizer/selection_kernels.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"

namespace tarnel {

namespace {

// Gives the shared take adaptor its primitive case. The unnamed namespace keeps it apart from the
// type of the same name in primitive_take.cpp.
struct PrimitiveSelect {
  using Encoding = Primitive;
  static constexpr std::string_view name = "Primitive";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    // Dereferenced without a test: the child must be primitive, as the key below demands. A failed
    // take is returned as an error, never as an empty optional.
    TN_ASSIGN_OR_RETURN(ArrayRef taken, PrimitiveArray::from_array(values)->take(codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

}  // namespace

void register_primitive_selection_kernels(const ArrayKernels& kernels) {
  kernels.register_execute_parent(kernel_key_hash(Dict::id(), Primitive::id()),
                                  execute_parent_kernel<TakeExecuteAdaptor<PrimitiveSelect>>());
}

}  // namespace tarnel
