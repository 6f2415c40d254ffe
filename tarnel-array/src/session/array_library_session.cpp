/*
 * Defines one process-wide session for the array library and the function that fills an assembly
 * with the parts it needs. Other code reaches the session through array_library_session().
 */
#include "tarnel/array/session/array_library_session.hpp"

#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/serde/dtype_session.hpp"
#include "tarnel/array/memory/memory_session.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/session.hpp"
#include "tarnel/array/stats/rewrite/stats_session.hpp"

namespace tarnel {

void add_array_library_parts(SessionAssembly& assembly) {
  provide_array_session(assembly);
  provide_kernel_session(assembly);
  provide_dtype_session(assembly);
  provide_scalar_fn_session(assembly);
  provide_stats_session(assembly);
  provide_aggregate_fn_session(assembly);
  // These two parts have no provide function of their own here; each callback puts a
  // default-constructed one into the session it is given.
  assembly.provide(SessionPart::Arrow, [](const TarnelSession& session) { session.with(ArrowSession()); });
  assembly.provide(SessionPart::Memory, [](const TarnelSession& session) { session.with(MemorySession()); });
}

namespace {
// constinit requires constant initialization, so the object is ready before any dynamic
// initializer runs and can be used from one.
constinit ProcessSession kArrayLibrarySession{&add_array_library_parts, kArrayLibrarySessionOrder};
}  // namespace

const TarnelSession& array_library_session() { return kArrayLibrarySession.get(); }

}  // namespace tarnel
