#pragma once
// A stream whose input is pulled by a task of its own, before its chunks are
// asked for: at most `ahead` chunks are held, the one being pulled included.
// A chain of streams runs on whichever coroutine
// pulls its end, one stage at a time; this lets the stages upstream of it go
// on while the stages downstream wait (for a worker's result, for their turn
// to write). Dropping the stream cancels the pulling task.

#include <cstddef>

#include <tarnel/io/runtime.hpp>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

// `ahead` is at least 1.
SequentialArrayStreamPtr prefetching_stream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t ahead);

}  // namespace tarnel
