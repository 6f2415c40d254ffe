// The And/Or adaptor folds a constant operand with the binary function's
// constant rule before an encoding's kernel is asked; only what the rule
// leaves open (a null constant, two arrays) reaches the kernel.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/boolean_adaptor.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"
#include "tarnel/testing/columns.hpp"

namespace tarnel {
namespace {

using Answer = TarnelResult<std::optional<ArrayRef>>;

// Counts the calls that reach the encoding and declines them.
struct Probe {
  using Encoding = Bool;
  static constexpr std::string_view name = "Bool";
  static inline int calls = 0;
  static Answer boolean(const ArrayRef&, const ArrayRef&, Operator, ExecutionCtx&) {
    ++calls;
    return std::optional<ArrayRef>();
  }
};

ArrayRef parent(Operator op, ArrayRef left, ArrayRef right) {
  return *ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{op}), {std::move(left), std::move(right)});
}

TEST(BooleanExecuteAdaptor, ConstantsAreFoldedBeforeTheKernel) {
  ExecutionCtx ctx(TarnelSession::empty());
  const ArrayRef x = test::bools({true, false, true});
  const ArrayRef y = test::bools({false, false, true});
  const auto constant = [](std::optional<bool> v) {
    return v ? ConstantArray::new_bool(*v, 3) : ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), 3);
  };
  const struct {
    const char* name;
    Operator op;
    ArrayRef other;
    bool child_on_right;
    bool reaches_kernel;
    std::optional<bool> folded;  // the constant answer, when there is one
  } cases[] = {
      {"x and false", Operator::And, constant(false), false, false, false},
      {"true or x", Operator::Or, constant(true), true, false, true},
      {"x and true is x", Operator::And, constant(true), false, false, std::nullopt},
      {"x or null", Operator::Or, constant(std::nullopt), false, true, std::nullopt},
      {"x and y", Operator::And, y, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe::calls = 0;
    const ArrayRef p = c.child_on_right ? parent(c.op, c.other, x) : parent(c.op, x, c.other);
    const Answer answer = BooleanExecuteAdaptor<Probe>::execute_parent(x, p, c.child_on_right ? 1 : 0, ctx);
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    EXPECT_EQ(Probe::calls, c.reaches_kernel ? 1 : 0);
    if (c.reaches_kernel) {
      EXPECT_FALSE(answer->has_value());
    } else if (c.folded) {
      ASSERT_TRUE(answer->has_value() && (*answer)->is<Constant>());
      EXPECT_EQ((*answer)->data<Constant>().scalar.as_bool().value(), c.folded);
    } else {
      ASSERT_TRUE(answer->has_value());
      EXPECT_TRUE((*answer)->ptr_eq(x));
    }
  }
  // A comparison is not this adaptor's case.
  Probe::calls = 0;
  EXPECT_FALSE(BooleanExecuteAdaptor<Probe>::execute_parent(x, parent(Operator::Eq, x, y), 0, ctx)->has_value());
  EXPECT_EQ(Probe::calls, 0);
}

}  // namespace
}  // namespace tarnel
