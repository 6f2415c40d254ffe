#pragma once
// A stream whose chunks are executed to canonical form, ids unchanged. A chunk
// that fails to execute is replaced by its error (its id is released) and the
// stream goes on.

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

SequentialArrayStreamPtr canonicalizing_stream(SequentialArrayStreamPtr input, TarnelSession session);

}  // namespace tarnel
