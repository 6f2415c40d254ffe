/*
 * Holds the list of scalar functions that can be rebuilt from their serialized form, and loads it
 * into sessions. A default-constructed ScalarFnSession registers the whole list at once, and the
 * assembly hook places such a session into the TarnelSession being built. A function added to the
 * library can be read back by default only once its plug-in is in this list.
 */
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
#include "tarnel/array/scalar_fn/fns/not/not.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/scalar_fn/fns/select/select.hpp"
#include "tarnel/array/scalar_fn/fns/stat/stat_fn.hpp"
#include "tarnel/array/scalar_fn/fns/variant_get/variant_get.hpp"

namespace tarnel {

ScalarFnSession::ScalarFnSession() { register_default_scalar_fns(*this); }

// The Empty tag selects a constructor other than the default one, which would register the
// built-in functions. Use this to start from no defaults and register plug-ins by choice.
ScalarFnSession ScalarFnSession::empty() { return ScalarFnSession(Empty{}); }

std::span<const ScalarFnPluginRef> default_scalar_fn_plugins() {
  // Functions without a plug-in (array, byte_length, case_when, dynamic,
  // mask, row_count, zip) are never rebuilt from a file.
  static const ScalarFnPluginRef kPlugins[] = {
      scalar_fn_plugin<BetweenFn>(),      scalar_fn_plugin<BinaryFn>(),       scalar_fn_plugin<CastFn>(),
      scalar_fn_plugin<ExtStorageFn>(),   scalar_fn_plugin<FillNullFn>(),     scalar_fn_plugin<GetItemFn>(),
      scalar_fn_plugin<IsNotNullFn>(),    scalar_fn_plugin<IsNullFn>(),       scalar_fn_plugin<LikeFn>(),
      scalar_fn_plugin<ListContainsFn>(), scalar_fn_plugin<ListLengthFn>(),   scalar_fn_plugin<LiteralFn>(),
      scalar_fn_plugin<MergeFn>(),        scalar_fn_plugin<NotFn>(),          scalar_fn_plugin<PackFn>(),
      scalar_fn_plugin<RootFn>(),         scalar_fn_plugin<SelectFn>(),       scalar_fn_plugin<StatFn>(),
      scalar_fn_plugin<VariantGetFn>(),
  };
  // The array is static, so the returned span stays valid after the call and may be kept.
  return kPlugins;
}

// Can also be called on a session made by empty() to add the defaults later.
void register_default_scalar_fns(const ScalarFnSession& session) {
  for (const ScalarFnPluginRef plugin : default_scalar_fn_plugins()) session.register_plugin(plugin);
}

void provide_scalar_fn_session(SessionAssembly& assembly) {
  // The callback makes a fresh ScalarFnSession each time it runs, so sessions do not start out
  // sharing one made here.
  assembly.provide(SessionPart::ScalarFn, [](const TarnelSession& session) { session.with(ScalarFnSession()); });
}

}  // namespace tarnel
