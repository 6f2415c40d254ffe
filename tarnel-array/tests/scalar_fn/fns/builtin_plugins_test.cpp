// Which built-in functions the default session can rebuild from a file.
#include <gtest/gtest.h>

#include "tarnel/array/scalar_fn/fns/byte_length/byte_length.hpp"
#include "tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp"
#include "tarnel/array/scalar_fn/fns/ext_storage/ext_storage.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"
#include "tarnel/array/scalar_fn/fns/list_length/list_length.hpp"
#include "tarnel/array/scalar_fn/fns/row_count/row_count.hpp"
#include "tarnel/array/scalar_fn/session.hpp"

namespace tarnel {
namespace {

TEST(BuiltinScalarFnPlugins, OnlySerializableFunctionsHaveOne) {
  const ScalarFnSession session;
  // Options-free plug-ins ignore the bytes.
  const std::vector<uint8_t> junk{7, 7};
  const std::pair<Id, ScalarFnRef> with_plugin[] = {
      {ExtStorageFn::id(), make_scalar_fn<ExtStorageFn>()},
      {ListContainsFn::id(), make_scalar_fn<ListContainsFn>()},
      {ListLengthFn::id(), make_scalar_fn<ListLengthFn>()},
  };
  for (const auto& [id, function] : with_plugin) {
    SCOPED_TRACE(id.as_str());
    const std::optional<ScalarFnPluginRef> plugin = session.find(id);
    ASSERT_TRUE(plugin.has_value());
    EXPECT_EQ(plugin->deserialize(junk, TarnelSession::empty()).value(), function);
  }
  for (const Id id : {ByteLengthFn::id(), DynamicFn::id(), RowCountFn::id()}) {
    EXPECT_FALSE(session.find(id).has_value()) << id.as_str();
  }
}

}  // namespace
}  // namespace tarnel
