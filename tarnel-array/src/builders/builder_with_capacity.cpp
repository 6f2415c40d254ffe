#include "tarnel/array/builders/array_builder.hpp"

namespace tarnel {

// Builders arrive kind by kind; until a kind has one, asking for it is a bug of the caller.
std::unique_ptr<ArrayBuilder> builder_with_capacity(const DType& dtype, uint64_t) {
  tarnel_panic(TarnelError::not_implemented("builder_with_capacity", dtype.to_string()));
}

}  // namespace tarnel
