// Which built-in functions the default session can rebuild from a file.
#include <gtest/gtest.h>

#include "tarnel/array/scalar_fn/fns/array/array_fn.hpp"
#include "tarnel/array/scalar_fn/fns/byte_length/byte_length.hpp"
#include "tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp"
#include "tarnel/array/scalar_fn/fns/ext_storage/ext_storage.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"
#include "tarnel/array/scalar_fn/fns/list_length/list_length.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"
#include "tarnel/array/scalar_fn/fns/row_count/row_count.hpp"
#include "tarnel/array/scalar_fn/fns/stat/stat_fn.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/array/scalar_fn/session.hpp"

namespace tarnel {
namespace {

// Pins both the set of ids and their order. Adding or removing a built-in plug-in, or registering
// it in another position, has to be matched in this sorted list.
TEST(BuiltinScalarFnPlugins, DefaultSessionRegistersNineteenInIdOrder) {
  const char* const expected[] = {
      "tarnel.between",      "tarnel.binary",       "tarnel.cast",    "tarnel.ext.storage", "tarnel.fill_null",
      "tarnel.get_item",     "tarnel.is_not_null",  "tarnel.is_null", "tarnel.like",        "tarnel.list.contains",
      "tarnel.list.length",  "tarnel.literal",      "tarnel.merge",   "tarnel.not",         "tarnel.pack",
      "tarnel.root",         "tarnel.select",       "tarnel.stat",    "tarnel.variant_get",
  };
  const std::span<const ScalarFnPluginRef> plugins = default_scalar_fn_plugins();
  // The sizes must agree before the loop, because it indexes expected by plug-in position. A fatal
  // check keeps a longer plug-in list from reading past the end of the array.
  ASSERT_EQ(plugins.size(), std::size(expected));
  const ScalarFnSession session;
  for (size_t i = 0; i < plugins.size(); ++i) {
    EXPECT_EQ(plugins[i].id().as_str(), expected[i]) << "position " << i;
    // The list and the session's lookup are two ways to the same plug-ins; for each id the session
    // has to return an equal one.
    EXPECT_EQ(session.find(plugins[i].id()), std::optional<ScalarFnPluginRef>(plugins[i])) << expected[i];
  }
}

// The plug-in is registered, so a lookup by id succeeds, but asking it to rebuild the function is
// refused. The error names the function, which tells this case apart from an unknown id.
TEST(BuiltinScalarFnPlugins, StatIsNeverDeserialized) {
  const std::optional<ScalarFnPluginRef> plugin = ScalarFnSession().find(StatFn::id());
  ASSERT_TRUE(plugin.has_value());
  EXPECT_EQ(plugin->deserialize({}, TarnelSession::empty()).error().to_string(),
            "Other error: Expression tarnel.stat is not deserializable");
}

TEST(BuiltinScalarFnPlugins, DebugFormNamesTheFunction) {
  // The text shows the id in its own quoted debug form, nested inside the name of the plug-in
  // type.
  EXPECT_EQ(to_debug_string(*ScalarFnSession().find(NotFn::id())), "ScalarFnPlugin(Id(\"tarnel.not\"))");
}

TEST(BuiltinScalarFnPlugins, OnlySerializableFunctionsHaveOne) {
  const ScalarFnSession session;
  // Options-free plug-ins ignore the bytes.
  const std::vector<uint8_t> junk{7, 7};
  const std::pair<Id, ScalarFnRef> with_plugin[] = {
      {ExtStorageFn::id(), make_scalar_fn<ExtStorageFn>()},
      {ListContainsFn::id(), make_scalar_fn<ListContainsFn>()},
      {ListLengthFn::id(), make_scalar_fn<ListLengthFn>()},
      {NotFn::id(), make_scalar_fn<NotFn>()},
  };
  // For each pair the session is searched by id, and the function rebuilt from the two junk bytes
  // must equal one made directly.
  for (const auto& [id, function] : with_plugin) {
    SCOPED_TRACE(id.as_str());
    const std::optional<ScalarFnPluginRef> plugin = session.find(id);
    ASSERT_TRUE(plugin.has_value());
    EXPECT_EQ(plugin->deserialize(junk, TarnelSession::empty()).value(), function);
  }
  // For these ids the lookup returns nothing, unlike tarnel.stat, which is found and then refuses
  // to deserialize.
  for (const Id id : {ArrayFn::id(), ByteLengthFn::id(), DynamicFn::id(), RowCountFn::id()}) {
    EXPECT_FALSE(session.find(id).has_value()) << id.as_str();
  }
}

// Functions without options serialize to zero bytes, which a file can hold,
// not to "no serialized form".
TEST(BuiltinScalarFnPlugins, OptionFreeFunctionsSerializeToEmptyBytes) {
  const ScalarFnRef functions[] = {
      make_scalar_fn<FillNullFn>(), make_scalar_fn<IsNullFn>(), make_scalar_fn<IsNotNullFn>(),
      make_scalar_fn<MaskFn>(),     make_scalar_fn<ZipFn>(),    make_scalar_fn<NotFn>(),
  };
  for (const ScalarFnRef& function : functions) {
    SCOPED_TRACE(function.id().as_str());
    const TarnelResult<std::optional<std::vector<uint8_t>>> bytes = function.serialize();
    ASSERT_TRUE(bytes.ok());
    // Three layers are checked from the outside in: the call succeeded, a serialized form exists,
    // and that form has no bytes. The first two checks are fatal because the next line
    // dereferences both layers.
    ASSERT_TRUE(bytes->has_value());
    EXPECT_TRUE((*bytes)->empty());
  }
}

}  // namespace
}  // namespace tarnel
