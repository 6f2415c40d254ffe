// The extension encoding's zip kernel, reached through the kernels
// registered for ("tarnel.zip", "tarnel.ext"): the extension type over the
// lazy zip of the storages, against a row-by-row zip, whatever the two
// sides' nullability.
#include <gtest/gtest.h>

#include "../../scalar_fn/fns/binary/binary_test_util.hpp"
#include "../bool/zip_fill_null_between_oracles.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"

namespace tarnel {
namespace {

// Nullable where a day is missing.
ArrayRef dates(std::vector<std::optional<int32_t>> days) {
  const ArrayRef storage = test::column<int32_t>(std::move(days));
  return ExtensionArray::make(Date::dtype(TimeUnit::Days, storage.dtype().nullability())->as_extension(), storage);
}

class ExtensionZip : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(ExtensionZip, ZipsTheStoragesLazily) {
  struct Case {
    const char* name;
    ArrayRef if_true, if_false;
  };
  const Case cases[] = {
      {"both non-nullable", dates({1, 2, 3, 4, 5}), dates({-1, -2, -3, -4, -5})},
      {"nulls on the false side", dates({1, 2, 3, 4, 5}), dates({std::nullopt, -2, std::nullopt, -4, -5})},
  };
  const ArrayRef mask = test::bool_column({true, false, std::nullopt, true, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef parent = test::parent_of(make_scalar_fn<ZipFn>(), {c.if_true, c.if_false, mask});
    const TarnelResult<std::optional<ArrayRef>> answer = test::run_kernels(parent, ctx);
    test::expect_rows(answer, parent, test::zip_rows(c.if_true, c.if_false, mask, ctx), ctx);
    if (!answer.ok() || !answer->has_value()) continue;
    EXPECT_TRUE(ExtensionArray::from_array(**answer)->storage().is<ScalarFn>());
  }
}

}  // namespace
}  // namespace tarnel
