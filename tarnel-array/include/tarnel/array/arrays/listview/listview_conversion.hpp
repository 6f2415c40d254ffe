#pragma once
// The two forms of a list column converted into each other. Both keep the
// integer type of the offsets.

#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"

namespace tarnel {

// Elements sliced to the range the lists use (nothing copied), offsets rebased
// to 0, sizes computed; flagged zero-copy-to-list. Offsets that decrease or run
// past the elements are an error.
TarnelResult<ListViewArray> list_view_from_list(const ListArray& list, ExecutionCtx& ctx);

// The list view rebuilt so its lists lie back to back, then its offsets plus
// one end offset. An end that does not fit the offsets' type is an error.
TarnelResult<ListArray> list_from_list_view(const ListViewArray& view, ExecutionCtx& ctx);

}  // namespace tarnel
