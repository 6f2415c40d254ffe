#include <cstdio>
#include <cstdlib>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/patched/patched.hpp>
#include <tarnel/encodings/builtin_session.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/fuzz/targets.hpp"

namespace tarnel::fuzz {

const TarnelSession& fuzz_session() {
  static const TarnelSession session = [] {
    TarnelSession s = builtin_session();
    register_array_plugin(s, array_plugin<PatchedPlugin>());
    s.set_allow_unknown();
    // Two workers keep a fuzzing process on about one core. Never destroyed:
    // the fuzzer ends the process from inside a run.
    static Runtime* runtime = new Runtime(RuntimeOptions{2, 2});
    with_runtime(s, runtime->handle());
    return s;
  }();
  return session;
}

void broken_promise(const char* what) {
  std::fprintf(stderr, "fuzz target: %s\n", what);
  std::abort();
}

std::span<const Target> targets() {
  static constexpr Target all[] = {
      {"file_scan", run_file_scan},     {"array_message", run_array_message}, {"row_fetch", run_row_fetch},
      {"pco_decode", run_pco_decode},   {"fsst_decode", run_fsst_decode},
  };
  return all;
}

}  // namespace tarnel::fuzz
