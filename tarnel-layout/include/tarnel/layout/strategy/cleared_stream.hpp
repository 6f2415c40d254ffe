#pragma once
// A stream whose canonical chunks have what lay under their null rows
// cleared (`clear_null_slots`), ids unchanged: where rows enter a writer,
// before any step slices, joins or measures them, so that a file holds the
// rows alone, not what a producer left in memory under its nulls. An encoded
// chunk (a list's excepted) goes on as it is: the compressor clears it as it
// makes it canonical.
// A chunk that fails to be cleared is replaced by its error (its id is
// released).

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

SequentialArrayStreamPtr cleared_stream(SequentialArrayStreamPtr input, TarnelSession session);

}  // namespace tarnel
