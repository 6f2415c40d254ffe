#pragma once
// Casts of struct arrays: the struct of the fields cast lazily, each to its
// target field type, with the struct's validity cast beside them. Two paths
// share the field work: the parent-reduce rule, which never computes and
// declines when the validity cannot be decided without it, and the
// execute-parent kernel `StructCastKernel`, which may compute the validity.

#include <optional>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrayKernels;
class DebugWriter;
class ExecutionCtx;
class StructFields;

// The fields of `array` cast to `target`: position by position when the
// names agree in order, else by name in the target's order. Source fields the
// target omits are dropped; a target field the source lacks becomes a null
// constant when its type is nullable, else the cast fails.
TarnelResult<std::vector<ArrayRef>> struct_cast_fields(const ArrayRef& array, const StructFields& target);

// The reduce form: none unless the target is a struct type and the validity
// casts without computing.
TarnelResult<std::optional<ArrayRef>> struct_cast_reduce(const ArrayRef& child, const ArrayRef& parent, size_t slot);

struct StructCastKernel {
  static void fmt_debug(DebugWriter& w);
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx);
};

}  // namespace tarnel
