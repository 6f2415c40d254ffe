#pragma once
// Execute-parent adaptors for the three row selections. A take is a
// dictionary whose codes are the row indices, a filter a filter array, a
// slice a slice array; each adaptor does the type tests and the trivial cases
// (empty indices, empty values, all-true or all-false masks, full or empty
// ranges) once for every encoding, so an encoding's kernel only sees the cases
// that need real work. The kernel may itself decline with none.
//
// K provides:
//     using Encoding = Primitive;                          // the child's encoding
//     static constexpr std::string_view name = "Primitive"; // for the debug form
// and, per adaptor,
//     static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes, ExecutionCtx&);
//     static TarnelResult<std::optional<ArrayRef>> filter(const ArrayRef& array, const Mask& mask, ExecutionCtx&);
//     static TarnelResult<std::optional<ArrayRef>> slice(const ArrayRef& array, uint64_t start, uint64_t end);
//     (or the same with a trailing ExecutionCtx&)
//
// Registration:
//     kernels.register_execute_parent(kernel_key_hash(Dict::id(), Primitive::id()),
//                                     execute_parent_kernel<TakeExecuteAdaptor<PrimitiveTake>>());

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

namespace adaptor_detail {

using TakeFn = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef& values, const ArrayRef& codes,
                                                         ExecutionCtx& ctx);
using FilterFn = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef& array, const Mask& mask,
                                                           ExecutionCtx& ctx);
using SliceFn = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef& array, uint64_t start, uint64_t end);
// A slice that needs the context (an encoding whose patches are sliced along).
using SliceCtxFn = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef& array, uint64_t start, uint64_t end,
                                                             ExecutionCtx& ctx);
// A take computed without executing anything, for reduce rules.
using ReduceTakeFn = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef& values, const ArrayRef& codes);

// The bodies shared by every encoding; `child` has already passed the encoding test.
TarnelResult<std::optional<ArrayRef>> take_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index,
                                                  ExecutionCtx& ctx, TakeFn take);
TarnelResult<std::optional<ArrayRef>> reduce_take_parent(const ArrayRef& child, const ArrayRef& parent,
                                                         size_t child_index, ReduceTakeFn take);
TarnelResult<std::optional<ArrayRef>> filter_parent(const ArrayRef& child, const ArrayRef& parent,
                                                    size_t child_index, ExecutionCtx& ctx, FilterFn filter);
TarnelResult<std::optional<ArrayRef>> slice_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index,
                                                   SliceFn slice);
TarnelResult<std::optional<ArrayRef>> slice_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index,
                                                   ExecutionCtx& ctx, SliceCtxFn slice);

inline void write_name(DebugWriter& w, std::string_view adaptor, std::string_view encoding) {
  w.unit(std::string(adaptor) + "(" + std::string(encoding) + ")");
}

}  // namespace adaptor_detail

template <class K>
struct TakeExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { adaptor_detail::write_name(w, "TakeExecuteAdaptor", K::name); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (!child.is<typename K::Encoding>()) return std::optional<ArrayRef>{};
    return adaptor_detail::take_parent(child, parent, child_index, ctx, K::take);
  }
};

template <class K>
struct FilterExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { adaptor_detail::write_name(w, "FilterExecuteAdaptor", K::name); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (!child.is<typename K::Encoding>()) return std::optional<ArrayRef>{};
    return adaptor_detail::filter_parent(child, parent, child_index, ctx, K::filter);
  }
};

template <class K>
struct SliceExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { adaptor_detail::write_name(w, "SliceExecuteAdaptor", K::name); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (!child.is<typename K::Encoding>()) return std::optional<ArrayRef>{};
    if constexpr (std::is_convertible_v<decltype(K::slice), adaptor_detail::SliceCtxFn>) {
      return adaptor_detail::slice_parent(child, parent, child_index, ctx, K::slice);
    } else {
      return adaptor_detail::slice_parent(child, parent, child_index, K::slice);
    }
  }
};

}  // namespace tarnel
