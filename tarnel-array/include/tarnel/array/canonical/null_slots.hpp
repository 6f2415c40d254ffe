#pragma once
// What lies under a null row is no part of an array's rows, yet a writer
// stores it: the memory a producer reused there (DuckDB's vectors, any Arrow
// array) would make the same rows compress to other bytes from run to run.
// These give every such row one content, the one a producer that left nothing
// there would have written: a value zero (false), a string empty (the bytes
// only it pointed at dropped), a list empty (its elements dropped), and below
// a null struct or fixed-size list row its children's rows null where their
// type may be null, else cleared the same way. The children's own null rows
// are cleared too where they are canonical (an encoded child is cleared when
// it is made canonical). A string array's data buffers keep only its rows'
// values, laid as such a producer lays them (`VarBinViewArray::packed`):
// not the bytes of neighbouring rows that a slice or a join of pieces
// shares. Nothing is copied where the rows hold that content already.

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

// `array` with its null rows cleared; the array itself when nothing was there.
TarnelResult<Canonical> clear_null_slots(Canonical array, ExecutionCtx& ctx);

// The same for a canonical array, or a list in any form; any other array is
// an encoder's output, returned as it is.
TarnelResult<ArrayRef> clear_null_slots(ArrayRef array, ExecutionCtx& ctx);

// The same, the rows where `keep` (of the array's length) is false cleared as
// a null parent's rows are: null where the type may be null, else emptied.
TarnelResult<ArrayRef> clear_rows(ArrayRef array, const Mask& keep, ExecutionCtx& ctx);

}  // namespace tarnel
