#pragma once
// The session of an encoding family's tests: the array library's parts plus
// those the family supplies.

#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/session/session_assembly.hpp"

namespace tarnel::test {

using SessionParts = void (*)(SessionAssembly&);

inline TarnelSession family_session(SessionParts parts) {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

// One session per family, built on first use and shared by the tests of a binary.
template <SessionParts Parts>
const TarnelSession& shared_family_session() {
  static const TarnelSession session = family_session(Parts);
  return session;
}

}  // namespace tarnel::test
