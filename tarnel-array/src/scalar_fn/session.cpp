#include "tarnel/array/scalar_fn/session.hpp"

#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"

namespace tarnel {

ScalarFnSession::ScalarFnSession() { register_default_scalar_fns(*this); }

ScalarFnSession ScalarFnSession::empty() { return ScalarFnSession(Empty{}); }

void register_default_scalar_fns(const ScalarFnSession& session) {
  session.register_plugin(scalar_fn_plugin<BinaryFn>());
  session.register_plugin(scalar_fn_plugin<IsNotNullFn>());
  session.register_plugin(scalar_fn_plugin<IsNullFn>());
  session.register_plugin(scalar_fn_plugin<LiteralFn>());
  session.register_plugin(scalar_fn_plugin<RootFn>());
}

void provide_scalar_fn_session(SessionAssembly& assembly) {
  assembly.provide(SessionPart::ScalarFn, [](const TarnelSession& session) { session.with(ScalarFnSession()); });
}

}  // namespace tarnel
