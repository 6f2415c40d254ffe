#pragma once
// The encoding families, and the session every reader and writer of files
// starts from: the array library, I/O, the layouts and every family, built in
// the default order.

#include <tarnel/session/session.hpp>
#include <tarnel/session/session_assembly.hpp>

namespace tarnel {

// Supplies the session parts of every encoding family in encodings/.
void add_encoding_family_parts(SessionAssembly& assembly);

// The program's session: the array library, I/O, the layouts and every
// encoding family.
TarnelSession builtin_session();

}  // namespace tarnel
