#pragma once
// The table of operations behind every array handle, one static table per
// encoding, filled by `VTableAdapter<E>` (adapter.hpp) from the encoding's
// traits. Generic code reaches an encoding only through this table. The
// order of the operations is fixed.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/buffer/buffer_handle.hpp"

namespace tarnel {

class DebugWriter;
class Hasher;
struct ExecutionStep;

struct ArrayVTable {
  // Name of the concrete array type, for downcast reports.
  std::string_view type_name;
  // One of the canonical forms: needs no execution for value access.
  bool canonical = false;

  void (*fmt_debug)(const ArrayRef& array, DebugWriter& w);
  // The data record as a type-identified object (the table itself is the type identity).
  const void* (*as_any)(const ArrayRef& array);
  const void* (*as_any_mut)(const ArrayRef& array);
  TarnelResult<Validity> (*validity)(const ArrayRef& array);
  TarnelResult<void> (*append_to_builder)(const ArrayRef& array, ArrayBuilder& builder, ExecutionCtx& ctx);
  std::vector<ArrayRef> (*children)(const ArrayRef& array);
  size_t (*nchildren)(const ArrayRef& array);
  std::optional<ArrayRef> (*nth_child)(const ArrayRef& array, size_t index);
  std::vector<std::string> (*children_names)(const ArrayRef& array);
  std::vector<std::pair<std::string, ArrayRef>> (*named_children)(const ArrayRef& array);
  std::vector<ByteBuffer> (*host_buffers)(const ArrayRef& array);
  std::vector<BufferHandle> (*buffer_handles)(const ArrayRef& array);
  std::vector<std::string> (*buffer_names)(const ArrayRef& array);
  std::vector<std::pair<std::string, BufferHandle>> (*named_buffers)(const ArrayRef& array);
  size_t (*nbuffers)(const ArrayRef& array);
  std::string (*slot_name)(const ArrayRef& array, size_t slot);
  void (*fmt_metadata)(const ArrayRef& array, std::string& out);
  void (*array_hash)(const ArrayRef& array, Hasher& h, EqPrecision precision);
  bool (*array_eq)(const ArrayRef& array, const ArrayRef& other, EqPrecision precision);
  TarnelResult<ArrayRef> (*with_slots)(const ArrayRef& array, ArraySlots slots);
  TarnelResult<ArrayRef> (*with_buffers)(const ArrayRef& array, std::vector<BufferHandle> buffers);
  ArrayRef (*with_slots_unchecked)(const ArrayRef& array, ArraySlots slots);
  TarnelResult<std::optional<ArrayRef>> (*reduce)(const ArrayRef& array);
  TarnelResult<std::optional<ArrayRef>> (*reduce_parent)(const ArrayRef& child, const ArrayRef& parent, size_t slot);
  TarnelResult<ExecutionStep> (*execute_with_stats)(ArrayRef array, ExecutionCtx& ctx);
  TarnelResult<ExecutionStep> (*execute)(ArrayRef array, ExecutionCtx& ctx);
  TarnelResult<Scalar> (*scalar_at)(const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
};

}  // namespace tarnel
