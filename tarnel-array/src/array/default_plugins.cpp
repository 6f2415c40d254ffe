// The array library's built-in plug-ins, in the order the default registry
// holds them. An encoding that lands adds its line in its place.
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrays/bool/bool_plugin.hpp"
#include "tarnel/array/arrays/chunked/chunked_plugin.hpp"
#include "tarnel/array/arrays/constant/constant_plugin.hpp"
#include "tarnel/array/arrays/dict/dict_plugin.hpp"
#include "tarnel/array/arrays/decimal/decimal_plugin.hpp"
#include "tarnel/array/arrays/extension/extension_plugin.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list_plugin.hpp"
#include "tarnel/array/arrays/listview/listview_plugin.hpp"
#include "tarnel/array/arrays/masked/masked_plugin.hpp"
#include "tarnel/array/arrays/null/null_plugin.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive_plugin.hpp"
#include "tarnel/array/arrays/struct/struct_plugin.hpp"
#include "tarnel/array/arrays/varbin/varbin_plugin.hpp"
#include "tarnel/array/arrays/variant/variant_plugin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_plugin.hpp"

namespace tarnel {

// Starts from an empty registry on each call and fills it in two steps: the fixed list first, then
// the patched encoding if its setting is on.
ArrayRegistry ArraySession::default_registry() {
  ArrayRegistry registry;
  // A new plug-in needs its include above and an entry here; the include alone registers nothing.
  // The order of the includes has no effect on the registry, only the order of these entries does.
  const ArrayPluginRef plugins[] = {
      array_plugin<NullPlugin>(),
      array_plugin<BoolPlugin>(),
      array_plugin<PrimitivePlugin>(),
      array_plugin<DecimalPlugin>(),
      array_plugin<VarBinViewPlugin>(),
      array_plugin<ListViewPlugin>(),
      array_plugin<FixedSizeListPlugin>(),
      array_plugin<StructPlugin>(),
      array_plugin<VariantPlugin>(),
      array_plugin<ExtensionPlugin>(),
      array_plugin<ChunkedPlugin>(),
      array_plugin<ConstantPlugin>(),
      array_plugin<DictPlugin>(),
      array_plugin<ListPlugin>(),
      array_plugin<MaskedPlugin>(),
      array_plugin<VarBinPlugin>(),
  };
  // Each plug-in is stored under the id it reports itself, so the key cannot drift from the
  // plug-in.
  for (ArrayPluginRef plugin : plugins) registry.register_plugin(plugin.id(), plugin);
  // Experimental: readers and writers meet the patched encoding only on request.
  if (experimental_patched_array_enabled()) registry.register_plugin(Patched::id(), array_plugin<PatchedPlugin>());
  // The patched plug-in, when enabled, comes after the sixteen fixed ones, so turning it on does
  // not shift their places. Without it, a lookup of Patched::id() in this registry finds nothing
  // unless it is registered later.
  return registry;
}

}  // namespace tarnel
