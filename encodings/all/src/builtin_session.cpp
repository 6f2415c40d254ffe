/*
 * Collects the parts of the array library, I/O, the layouts and the encoding families in one
 * `SessionAssembly`, then builds a session from them. `builtin_session` drives this and passes its
 * assembly to `add_encoding_family_parts`, which can also extend an assembly that a caller has
 * begun. The suppliers write into the assembly they are given, and no state is kept here between
 * calls.
 */
#include "tarnel/encodings/builtin_session.hpp"

#include <tarnel/alp/alp_plugin.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/bytebool/bytebool_plugin.hpp>
#include <tarnel/datetime-parts/datetime_parts_plugin.hpp>
#include <tarnel/decimal-byte-parts/decimal_byte_parts_plugin.hpp>
#include <tarnel/fastlanes/fastlanes_plugin.hpp>
#include <tarnel/fsst/fsst_plugin.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/layout/encoding.hpp>
#include <tarnel/pco/pco_plugin.hpp>
#include <tarnel/runend/runend_plugin.hpp>
#include <tarnel/sequence/sequence_plugin.hpp>
#include <tarnel/sparse/sparse_plugin.hpp>
#include <tarnel/zigzag/zigzag_plugin.hpp>
#include <tarnel/zstd/zstd_plugin.hpp>

namespace tarnel {

// The one list of families: a new family adds its line here, nothing else
// outside its own directory. The order of registration is fixed by
// `kDefaultSessionOrder`, not by these lines.
void add_encoding_family_parts(SessionAssembly& assembly) {
  fastlanes::add_fastlanes_session_parts(assembly);
  alp::add_alp_session_parts(assembly);
  bytebool::add_bytebool_session_parts(assembly);
  zigzag::add_zigzag_session_parts(assembly);
  datetime_parts::add_datetime_parts_session_parts(assembly);
  decimal_byte_parts::add_decimal_byte_parts_session_parts(assembly);
  add_runend_session_parts(assembly);
  add_sequence_session_parts(assembly);
  pco::add_pco_session_parts(assembly);
  zstd::add_zstd_session_parts(assembly);
  fsst::add_fsst_session_parts(assembly);
  add_sparse_session_parts(assembly);
}

TarnelSession builtin_session() {
  // Local to the call, so each call assembles and builds a session of its own.
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_io_session_parts(assembly);
  add_layout_session_parts(assembly);
  add_encoding_family_parts(assembly);
  // Has to come last: the session is made from what the assembly holds at this point.
  return assembly.build(kDefaultSessionOrder);
}

}  // namespace tarnel
