#pragma once
// The session of the benchmarks that read layouts and files: the built-in
// session on `runtime`.
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/encodings/builtin_session.hpp>

namespace tarnel::bench {

inline TarnelSession reader_session(const Runtime& runtime) {
  TarnelSession session = builtin_session();
  with_runtime(session, runtime.handle());
  return session;
}

}  // namespace tarnel::bench
