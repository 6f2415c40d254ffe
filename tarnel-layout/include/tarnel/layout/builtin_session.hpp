#pragma once
// The session every reader and writer of files starts from: the array
// library, I/O, the layouts and the built-in compressing encodings (run-end
// and sequence), built in the default order.

#include <tarnel/session/session.hpp>

namespace tarnel {

TarnelSession builtin_session();

}  // namespace tarnel
