#include "tarnel/encodings/builtin_session.hpp"

#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/layout/encoding.hpp>
#include <tarnel/runend/runend_plugin.hpp>
#include <tarnel/sequence/sequence_plugin.hpp>
#include <tarnel/sparse/sparse_plugin.hpp>

namespace tarnel {

// The one list of families: a new family adds its line here, nothing else
// outside its own directory. The order of registration is fixed by
// `kDefaultSessionOrder`, not by these lines.
void add_encoding_family_parts(SessionAssembly& assembly) {
  add_runend_session_parts(assembly);
  add_sequence_session_parts(assembly);
  add_sparse_session_parts(assembly);
}

TarnelSession builtin_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_io_session_parts(assembly);
  add_layout_session_parts(assembly);
  add_encoding_family_parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

}  // namespace tarnel
