// Run-end arrays read their ends with the caller's context: ends that only
// the caller's session can execute are checked, searched and decoded with
// it, and the rewrites, which carry no context, leave such arrays as they are
// instead of reading them with some other session. A rebuild from parts has
// no context either: it reads the two ends that bound the window with the
// array library's own session.
#include <gtest/gtest.h>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/testing/session_bound.hpp>

#include "runend_test_env.hpp"
#include "tarnel/runend/runend_compute.hpp"

namespace tarnel::runend {
namespace {

using namespace runend_testing;

constexpr std::string_view kOutside = "executed outside the caller's session";

const TarnelSession& caller() {
  static const TarnelSession s = test::family_session(add_runend_session_parts).with(test::CallerOnly{});
  return s;
}

// Runs ending at 3, 5 and 8 that only the caller's session can read.
ArrayRef bound_ends() { return test::SessionBound::make(prim<uint32_t>({3, 5, 8})); }

// Rows [1, 7) of the runs 10, 20, 30 over the bound ends.
ArrayRef bound_runs(ArrayRef values = prim<int32_t>({10, 20, 30})) {
  ExecutionCtx ctx(caller());
  return tarnel_expect(RunEndArray::try_new(bound_ends(), std::move(values), 1, 6, ctx), "valid for the caller");
}

// The rows of `array`, decoded with `ctx`.
TarnelResult<Ints> rows_with(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(array, ctx));
  return rows_of(std::move(canonical).into_array());
}

TEST(RunEndSession, EndsAreCheckedWithTheCallersContext) {
  ExecutionCtx other(session());
  const TarnelResult<ArrayRef> made = RunEndArray::try_new(bound_ends(), prim<int32_t>({10, 20, 30}), 1, 6, other);
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(has(made.error().to_string(), std::string(kOutside))) << made.error().to_string();

  // The plug-in reads a file's ends with the reader's session; the assembly
  // of the parts then reads the two ends that bound the window with the
  // array library's own session, as every rebuild does, which these ends
  // refuse.
  const ArrayPluginRef plugin = array_plugin<RunEndPlugin>();
  const std::vector<uint8_t> metadata = encode_runend_metadata(*RunEndArray::from_array(bound_runs()));
  const auto rebuild = [&](const TarnelSession& reader) {
    return plugin.deserialize(DType::primitive(PType::I32, Nullability::NonNullable), 6, metadata, {},
                              ArrayChildrenVec({bound_ends(), prim<int32_t>({10, 20, 30})}), reader);
  };
  for (const TarnelSession* reader : {&caller(), &session()}) {
    const TarnelResult<ArrayRef> refused = rebuild(*reader);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(has(refused.error().to_string(), std::string(kOutside))) << refused.error().to_string();
  }
}

TEST(RunEndSession, ReadsUseTheCallersContext) {
  const ArrayRef array = bound_runs();
  ExecutionCtx ctx(caller());
  EXPECT_EQ(tarnel_expect(array.scalar_at(2, ctx), "row").as_primitive().pvalue()->cast<int32_t>().value(), 20);
  EXPECT_EQ(*rows_with(array, ctx), (Ints{10, 10, 20, 20, 30, 30}));
  ExecutionCtx other(session());
  EXPECT_FALSE(array.scalar_at(2, other).ok());
  EXPECT_FALSE(Canonical::execute(array, other).ok());
}

TEST(RunEndSession, RewritesLeaveEndsTheyCannotReadInPlace) {
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  const ArrayRef nullable_runs = bound_runs(nullable<int32_t>({10, std::nullopt, 30}));
  const ArrayRef fill = ConstantArray::make(Scalar::primitive<int32_t>(0, Nullability::NonNullable), 6);
  // The kernels answer none; nothing is read.
  EXPECT_FALSE(tarnel_expect(runend_slice(bound_runs(), 1, 4), "answers").has_value());
  EXPECT_FALSE(tarnel_expect(runend_cast(bound_runs(), i64), "answers").has_value());
  EXPECT_FALSE(tarnel_expect(runend_fill_null(nullable_runs, fill), "answers").has_value());
  const struct {
    const char* name;
    TarnelResult<ArrayRef> lazy;
    Ints rows;
  } cases[] = {
      {"slice", bound_runs().slice(1, 4), {10, 20, 20}},
      {"slice inside one run", bound_runs().slice(2, 4), {20, 20}},
      {"cast", bound_runs().cast(i64), {10, 10, 20, 20, 30, 30}},
      {"fill null", fill_null_array(nullable_runs, Scalar::primitive<int32_t>(0, Nullability::NonNullable)),
       {10, 10, 0, 0, 30, 30}},
      {"function of a constant",
       binary_array(bound_runs(), ConstantArray::make(Scalar::primitive<int32_t>(20, Nullability::NonNullable), 6),
                    Operator::Lt),
       {1, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.lazy.ok()) << c.lazy.error().to_string();
    ExecutionCtx ctx(caller());
    const TarnelResult<Ints> rows = rows_with(*c.lazy, ctx);
    ASSERT_TRUE(rows.ok()) << rows.error().to_string();
    EXPECT_EQ(*rows, c.rows);
  }
}

}  // namespace
}  // namespace tarnel::runend
