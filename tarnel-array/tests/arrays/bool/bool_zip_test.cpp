// The bool encoding's zip kernel, reached through the kernels registered for
// ("tarnel.zip", "tarnel.bool"), against a row-by-row zip.
#include <gtest/gtest.h>

#include "../../scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/arrays/bool/bool_zip.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "zip_fill_null_between_oracles.hpp"

namespace tarnel {
namespace {

using test::Bools;

// A column of `n` rows following a pattern, nulls every `null_every` rows (0: none).
Bools pattern(uint64_t n, uint64_t period, uint64_t null_every) {
  Bools out;
  for (uint64_t i = 0; i < n; ++i) {
    if (null_every != 0 && i % null_every == 1) {
      out.push_back(std::nullopt);
    } else {
      out.push_back((i * 7 / period) % 2 == 0);
    }
  }
  return out;
}

class BoolZip : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(BoolZip, MatchesARowByRowChoice) {
  struct Case {
    const char* name;
    uint64_t n;
    uint64_t true_nulls, false_nulls, mask_nulls;  // a null every k rows (0: non-nullable)
  };
  const Case cases[] = {
      {"short, no nulls", 5, 0, 0, 0},
      {"null mask rows take if_false", 9, 0, 0, 3},
      {"nulls on one side", 70, 4, 0, 0},
      {"nulls everywhere, across words", 130, 5, 3, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef t = test::bool_column(pattern(c.n, 3, c.true_nulls));
    const ArrayRef f = test::bool_column(pattern(c.n, 5, c.false_nulls));
    const ArrayRef mask = test::bool_column(pattern(c.n, 2, c.mask_nulls));
    const ArrayRef parent = test::parent_of(make_scalar_fn<ZipFn>(), {t, f, mask});
    test::expect_rows(test::run_kernels(parent, ctx), parent, test::zip_rows(t, f, mask, ctx), ctx);
  }
}

TEST_F(BoolZip, ReadsInputsThatStartInsideAByte) {
  const ArrayRef t = test::bool_column(pattern(80, 3, 6)).slice(3, 80).value();
  const ArrayRef f = test::bool_column(pattern(80, 5, 0)).slice(1, 78).value();
  const ArrayRef mask = test::bool_column(pattern(77, 2, 0));
  ASSERT_TRUE(t.is<Bool>());
  ASSERT_TRUE(f.is<Bool>());
  const ArrayRef parent = test::parent_of(make_scalar_fn<ZipFn>(), {t, f, mask});
  test::expect_rows(test::run_kernels(parent, ctx), parent, test::zip_rows(t, f, mask, ctx), ctx);
}

TEST_F(BoolZip, DeclinesWhatTheGenericPathAnswers) {
  const ArrayRef t = test::bool_column({true, false, true});
  const ArrayRef f = test::bool_column({false, false, true});
  const ArrayRef mixed = test::bool_column({true, false, std::nullopt});
  // A uniform mask (a null row counts as false), an if_false of another encoding.
  EXPECT_FALSE(bool_zip(t, f, test::bool_column({std::nullopt, false, std::nullopt}), ctx)->has_value());
  EXPECT_FALSE(bool_zip(t, f, test::bool_constant(true, 3), ctx)->has_value());
  EXPECT_FALSE(bool_zip(t, test::bool_constant(false, 3), mixed, ctx)->has_value());
  // The kernel serves if_true only.
  const ArrayRef parent = test::parent_of(make_scalar_fn<ZipFn>(), {t, f, mixed});
  EXPECT_FALSE(test::run_kernels(parent, ctx, 1)->has_value());
}

}  // namespace
}  // namespace tarnel
