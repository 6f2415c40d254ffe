#include "tarnel/array/scalar_fn/session.hpp"

#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/ext_storage/ext_storage.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/like/like.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"
#include "tarnel/array/scalar_fn/fns/list_length/list_length.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/merge/merge.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/scalar_fn/fns/select/select.hpp"
#include "tarnel/array/scalar_fn/fns/variant_get/variant_get.hpp"

namespace tarnel {

ScalarFnSession::ScalarFnSession() { register_default_scalar_fns(*this); }

ScalarFnSession ScalarFnSession::empty() { return ScalarFnSession(Empty{}); }

// In the order of the ids. Functions without a plug-in (byte_length,
// case_when, dynamic, mask, row_count, zip, array) are never rebuilt from a file.
void register_default_scalar_fns(const ScalarFnSession& session) {
  session.register_plugin(scalar_fn_plugin<BetweenFn>());
  session.register_plugin(scalar_fn_plugin<BinaryFn>());
  session.register_plugin(scalar_fn_plugin<CastFn>());
  session.register_plugin(scalar_fn_plugin<ExtStorageFn>());
  session.register_plugin(scalar_fn_plugin<FillNullFn>());
  session.register_plugin(scalar_fn_plugin<GetItemFn>());
  session.register_plugin(scalar_fn_plugin<IsNotNullFn>());
  session.register_plugin(scalar_fn_plugin<IsNullFn>());
  session.register_plugin(scalar_fn_plugin<LikeFn>());
  session.register_plugin(scalar_fn_plugin<ListContainsFn>());
  session.register_plugin(scalar_fn_plugin<ListLengthFn>());
  session.register_plugin(scalar_fn_plugin<LiteralFn>());
  session.register_plugin(scalar_fn_plugin<MergeFn>());
  // tarnel.not
  session.register_plugin(scalar_fn_plugin<PackFn>());
  session.register_plugin(scalar_fn_plugin<RootFn>());
  session.register_plugin(scalar_fn_plugin<SelectFn>());
  // tarnel.stat (its deserialize always fails: "Expression tarnel.stat is not deserializable")
  session.register_plugin(scalar_fn_plugin<VariantGetFn>());
}

void provide_scalar_fn_session(SessionAssembly& assembly) {
  assembly.provide(SessionPart::ScalarFn, [](const TarnelSession& session) { session.with(ScalarFnSession()); });
}

}  // namespace tarnel
