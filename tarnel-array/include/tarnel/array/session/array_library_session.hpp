#pragma once
// The array library's own process-wide session: what array operations called
// without a session (and without an execution context) run against. It holds
// only the built-in array encodings and never allows unknown plug-ins.

#include "tarnel/session/session.hpp"
#include "tarnel/session/session_assembly.hpp"

namespace tarnel {

// Supplies the array library's session parts (each component of the library
// adds its own here as it lands).
void add_array_library_parts(SessionAssembly& assembly);

const TarnelSession& array_library_session();

}  // namespace tarnel
