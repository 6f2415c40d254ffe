#pragma once
// The session of the benchmarks that read layouts and files: the array
// library, I/O, layouts and the sequence encoding, on `runtime`.
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/layout/encoding.hpp>
#include <tarnel/sequence/sequence_plugin.hpp>
#include <tarnel/session/session_assembly.hpp>

namespace tarnel::bench {

inline TarnelSession reader_session(const Runtime& runtime) {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_io_session_parts(assembly);
  add_layout_session_parts(assembly);
  add_sequence_session_parts(assembly);
  TarnelSession session = assembly.build(kDefaultSessionOrder);
  with_runtime(session, runtime.handle());
  return session;
}

}  // namespace tarnel::bench
