/*
 * Builds a session from the array library, io, layout, run-end and sequence parts; each call only
 * adds its parts to the assembly, and the session itself is made by the final build.
 */
#include "tarnel/layout/builtin_session.hpp"

#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/runend/runend_plugin.hpp>
#include <tarnel/sequence/sequence_plugin.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/layout/encoding.hpp"

namespace tarnel {

TarnelSession builtin_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_io_session_parts(assembly);
  add_layout_session_parts(assembly);
  add_runend_session_parts(assembly);
  add_sequence_session_parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

}  // namespace tarnel
