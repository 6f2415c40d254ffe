// Literals and the null tests.
#include <gtest/gtest.h>

#include "../binary/binary_test_util.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {
namespace {

using test::Bools;
using test::bools_of;

// Covers literals as expressions, from execution and printing to stored bytes and hashing, and
// then the two null tests. A literal takes no children, so its length comes from the execution
// arguments alone, while the null tests take one child and answer from its validity. The last test
// runs them lazily over a filtered comparison.
const DType kUtf8Null = DType::utf8(Nullability::Nullable);

TEST(Literal, ExecutesToAConstantOfTheRowCount) {
  ExecutionCtx ctx(array_library_session());
  const Expression null = lit(Scalar::null(kUtf8Null));
  const ArrayRef values = null.scalar_fn().execute(ExecutionArgs({}, 3), ctx).value();
  ASSERT_TRUE(values.is<Constant>());
  EXPECT_EQ(values.len(), 3u);
  EXPECT_EQ(values.dtype(), kUtf8Null);
  // Zero rows are allowed and give an empty array rather than an error.
  EXPECT_EQ(null.scalar_fn().execute(ExecutionArgs({}, 0), ctx)->len(), 0u);
  // The validity of a null literal is known without running anything: it is the literal false,
  // itself non-nullable.
  EXPECT_EQ(validity_expr(null).value(), lit(Scalar::boolean(false, Nullability::NonNullable)));
  EXPECT_EQ(null.to_string(), "null");
  EXPECT_EQ(lit(Scalar::from_i32(7)).to_string(), "7i32");
}

TEST(Literal, OptionsRoundTrip) {
  const ScalarFnRef f = lit(Scalar::from_str("hi")).scalar_fn();
  // Two layers are unwrapped here: the result of serializing, then the bytes, which a function may
  // or may not have.
  const std::vector<uint8_t> bytes = *f.serialize().value();
  ASSERT_FALSE(bytes.empty());
  // Fixes the first stored byte, so a change of the format shows up here even if writing and
  // reading back still agree with each other.
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(LiteralFn::deserialize(bytes, array_library_session()).value(), f);
  // Empty input is an error and is not read as a null literal.
  EXPECT_EQ(LiteralFn::deserialize({}, array_library_session()).error().to_string(),
            "Other error: Literal metadata missing value");
}

// Literals key the readers' caches of pruning results: equal ones hash alike,
// and values that differ only inside a long string hash apart.
TEST(Literal, HashesByValue) {
  // A fresh hasher for each expression keeps earlier input from influencing the next hash.
  auto hash_of = [](const Expression& e) {
    Hasher h;
    e.hash(h);
    return h.finish();
  };
  EXPECT_EQ(hash_of(lit(Scalar::from_i64(1'000'000))), hash_of(lit(Scalar::from_i64(1'000'000))));
  EXPECT_EQ(hash_of(lit(Scalar::from_str("same words"))), hash_of(lit(Scalar::from_str("same words"))));
  // The two strings agree in length, in their beginning and in their end, and differ in one digit
  // in the middle. A hash over the length and the outer bytes alone could not tell them apart.
  const Expression long_a = lit(Scalar::from_str("prefix-0001-suffix"));
  const Expression long_b = lit(Scalar::from_str("prefix-0002-suffix"));
  EXPECT_NE(hash_of(long_a), hash_of(long_b));
  EXPECT_NE(hash_of(lit(Scalar::from_i64(1))), hash_of(lit(Scalar::from_i64(2))));
}

TEST(IsNull, ReadsOnlyTheValidity) {
  ExecutionCtx ctx(array_library_session());
  auto run = [&](const ScalarFnRef& f, ArrayRef child) {
    const uint64_t n = child.len();
    return f.execute(ExecutionArgs({std::move(child)}, n), ctx).value();
  };
  // Just the functions are taken from these expressions; the root is a placeholder, and the real
  // child is handed over at execution.
  const ScalarFnRef is_null_fn = is_null(root()).scalar_fn();
  const ScalarFnRef is_valid_fn = is_not_null(root()).scalar_fn();
  const ArrayRef plain = test::column<int32_t>({1, 2});
  // A non-nullable column cannot hold a null, so the answer is a constant and no row needs
  // testing.
  EXPECT_TRUE(run(is_null_fn, plain).is<Constant>());
  EXPECT_EQ(bools_of(run(is_null_fn, plain)), (Bools{false, false}));
  const ArrayRef holes = test::column<int32_t>({1, std::nullopt, 3});
  EXPECT_EQ(bools_of(run(is_null_fn, holes)), (Bools{false, true, false}));
  EXPECT_EQ(bools_of(run(is_valid_fn, holes)), (Bools{true, false, true}));
  // A null constant has no valid row, so the test is true throughout.
  const ArrayRef null_constant = ConstantArray::make(Scalar::null(kUtf8Null), 2);
  EXPECT_EQ(bools_of(run(is_null_fn, null_constant)), (Bools{true, true}));
  EXPECT_EQ(is_null(root()).to_string(), "tarnel.is_null($)");
}

// A filter of a function array knows its validity only as the lazy
// is_not_null of itself: the test must compute it, not hand that back (the
// executor then ran the same test until its iteration limit).
TEST(IsNull, OfAnArrayWhoseValidityIsLazy) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef holes = test::column<int32_t>({1, std::nullopt, 3, std::nullopt});
  // Comparing the column with itself gives true, null, true, null, because a null on either side
  // makes the comparison null.
  const ArrayRef eq = ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{Operator::Eq}), {holes, holes}).value();
  // Keeping rows 1, 2 and 3 leaves null, true, null. Only the middle row is valid, which gives the
  // expected values below.
  const ArrayRef kept = FilterArray::try_new(eq, Mask::from_indices(4, {1, 2, 3})).value();
  struct Case {
    const char* name;
    ScalarFnRef test;
    Bools expected;
  };
  const Case cases[] = {
      {"is_not_null", make_scalar_fn<IsNotNullFn>(), {false, true, false}},
      {"is_null", make_scalar_fn<IsNullFn>(), {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef lazy = ScalarFnArray::try_new(c.test, {kept}).value();
    auto executed = Canonical::execute(lazy, ctx);
    // The value is moved out below, so an error such as a reached iteration limit must end the
    // test here.
    ASSERT_TRUE(executed.ok()) << executed.error();
    EXPECT_EQ(bools_of(std::move(executed).value().into_array()), c.expected);
  }
}

}  // namespace
}  // namespace tarnel
