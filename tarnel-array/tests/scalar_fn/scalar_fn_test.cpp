// The scalar-function table, its handle, the execute adaptor and the registry.
#include <gtest/gtest.h>

#include "executor/test_encodings.hpp"
#include "scalar_fn/test_fns.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::labelled;
using test::TestFn;
using test::TestOptions;
using test::UnitFn;

// Equal bounds print as one number, an open end as a plus sign and a range as "1..4". The upper
// bound belongs to the range: 4 arguments are accepted and 5 are not.
TEST(Arity, DisplayAndAcceptance) {
  struct Case {
    Arity arity;
    const char* display;
    uint64_t below, inside, above;  // counts to test; `above` is skipped for no maximum
  };
  const Case cases[] = {
      {Arity::exact(3), "3", 2, 3, 4},
      {Arity::variadic(0), "0+", 0, 0, 0},
      {Arity::variadic(2, 2), "2", 1, 2, 3},
      {Arity::variadic(1, 4), "1..4", 0, 4, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.arity.to_string(), c.display);
    EXPECT_EQ(fmt::format("{}", c.arity), c.display);
    EXPECT_TRUE(c.arity.accepts(c.inside)) << c.display;
    // The counts are unsigned, so a minimum of 0 has no smaller count to refuse; `below` is only a
    // filler in that case.
    if (c.arity.min() > 0) {
      EXPECT_FALSE(c.arity.accepts(c.below)) << c.display;
    }
    if (c.arity.max()) {
      EXPECT_FALSE(c.arity.accepts(c.above)) << c.display;
    }
  }
  EXPECT_TRUE(Arity::variadic(0).accepts(1000));
}

// Equality looks at the id as well as the options. Neither is enough alone: the labels differ
// under one id, and two ids can carry equal options.
TEST(ScalarFnRef, EqualityNeedsTheSameIdAndEqualOptions) {
  EXPECT_EQ(labelled("a"), labelled("a"));
  EXPECT_FALSE(labelled("a") == labelled("b"));
  // Both have EmptyOptions, which are equal, but the functions differ.
  const ScalarFnRef unit = make_scalar_fn<UnitFn>(), root_fn = make_scalar_fn<RootFn>();
  EXPECT_TRUE(unit.options_eq(root_fn.as_options()));
  EXPECT_FALSE(unit == root_fn);
  // Options of another type are never equal.
  EXPECT_FALSE(labelled("").options_eq(unit.as_options()));
}

TEST(ScalarFnRef, HashFollowsEquality) {
  // Each call starts a new Hasher, so the values depend only on what the handle writes.
  auto hash = [](const ScalarFnRef& f) {
    Hasher h;
    f.hash(h);
    return h.finish();
  };
  EXPECT_EQ(hash(labelled("a")), hash(labelled("a")));
  EXPECT_NE(hash(labelled("a")), hash(labelled("b")));
  // Both functions have EmptyOptions, so only the id can set their hashes apart.
  EXPECT_NE(hash(make_scalar_fn<UnitFn>()), hash(make_scalar_fn<RootFn>()));
}

// The display form is the id with the options' own text in parentheses, and nothing between them
// for EmptyOptions. The debug form names the id and the options type, so functions with no display
// text still show what they carry.
TEST(ScalarFnRef, DisplayAndDebugForms) {
  EXPECT_EQ(labelled("x").to_string(), "test.fn(x)");
  EXPECT_EQ(make_scalar_fn<RootFn>().to_string(), "tarnel.root()");
  EXPECT_EQ(to_debug_string(make_scalar_fn<RootFn>()), "ScalarFnRef { vtable: Id(\"tarnel.root\"), options: EmptyOptions }");
  EXPECT_EQ(to_debug_string(labelled("x")),
            "ScalarFnRef { vtable: Id(\"test.fn\"), options: TestOptions { label: \"x\" } }");
}

// options_if answers a wrong type with a null pointer, while options stops on it. Code that does
// not know the function has to test with is or use options_if.
TEST(ScalarFnRef, TypedAccess) {
  const ScalarFnRef f = labelled("x");
  EXPECT_TRUE(f.is<TestFn>());
  EXPECT_FALSE(f.is<UnitFn>());
  EXPECT_EQ(f.options<TestFn>().label, "x");
  EXPECT_EQ(f.options_if<UnitFn>(), nullptr);
  EXPECT_STOPS(f.options<UnitFn>(), "Assertion failed error: Expression options type mismatch");
}

// UnitFn defines none of the methods asked for here, so the table's own answers show: arguments
// returned unchanged, both flags true, nothing to serialize and no options text. TestFn defines
// is_fallible, and its false takes the place of the default.
TEST(ScalarFnRef, DefaultsOfTheTable) {
  const ScalarFnRef unit = make_scalar_fn<UnitFn>();
  const std::vector<DType> args{DType::boolean(Nullability::Nullable)};
  EXPECT_EQ(*unit.coerce_args(args), args);
  EXPECT_TRUE(unit.is_null_sensitive());
  EXPECT_TRUE(unit.is_fallible());
  EXPECT_FALSE(labelled("").is_fallible());
  EXPECT_FALSE(unit.serialize()->has_value());
  // Empty bytes are not the same as no bytes: RootFn can be serialized and needs nothing stored,
  // while UnitFn gives an empty optional.
  EXPECT_EQ(make_scalar_fn<RootFn>().serialize()->value(), std::vector<uint8_t>{});
  std::string options;
  unit.fmt_options(options);
  EXPECT_EQ(options, "");
}

// The adaptor compares the length of the result with the row count in the arguments. A result of 0
// rows for a count of 0 passes; too_long adds one row, so 3 rows asked for come back as 4 and the
// call stops.
TEST(ExecuteAdaptor, ResultMustHaveTheRowCount) {
  ExecutionCtx ctx(TarnelSession::empty());
  auto empty = make_scalar_fn<UnitFn>().execute(ExecutionArgs({}, 0), ctx);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->len(), 0u);

  const ScalarFnRef broken = test::too_long();
  EXPECT_STOPS(
      {
        ExecutionCtx stop_ctx(TarnelSession::empty());
        (void)broken.execute(ExecutionArgs({test::i32s({1, 2, 3})}, 3), stop_ctx);
      },
      "Expression execution test.fn returned vector of length 4, but expected 3");
}

// Indices start at 0, so with two inputs 1 is the last good one. Index 2 is an error the caller
// can handle, not a stop.
TEST(ExecutionArgs, InputsByIndex) {
  const ExecutionArgs args({test::i32s({1}), test::i32s({2})}, 1);
  EXPECT_EQ(args.num_inputs(), 2u);
  EXPECT_EQ(args.row_count(), 1u);
  EXPECT_TRUE(args.input(1).ok());
  EXPECT_EQ(args.input(2).error().to_string(), "Other error: Input index 2 out of bounds (num_inputs=2)");
}

// Asking the root for a type or for values gives an error, not a stop. Both of its flags are
// false, where the table's defaults are true.
TEST(RootFn, TypeAndValuesComeFromTheScope) {
  const ScalarFnRef f = make_scalar_fn<RootFn>();
  EXPECT_EQ(f.return_dtype({}).error().to_string(), "Other error: Root expression does not support return_dtype");
  ExecutionCtx ctx(TarnelSession::empty());
  EXPECT_EQ(f.execute(ExecutionArgs({}, 1), ctx).error().to_string(), "Other error: Root expression is not executable");
  EXPECT_FALSE(f.is_null_sensitive());
  EXPECT_FALSE(f.is_fallible());
}

TEST(ScalarFnSession, RegistryOfPlugins) {
  const ScalarFnSession session = ScalarFnSession::empty();
  EXPECT_FALSE(session.find(UnitFn::id()).has_value());
  // Registration works through a const session, so const here does not mean that the set of
  // plugins is fixed.
  session.register_plugin(scalar_fn_plugin<UnitFn>());
  auto plugin = session.find(UnitFn::id());
  ASSERT_TRUE(plugin.has_value());
  EXPECT_EQ(to_debug_string(*plugin), "ScalarFnPlugin(Id(\"test.unit\"))");

  // A function without options ignores the bytes.
  const std::vector<uint8_t> junk{1, 2, 3};
  auto rebuilt = plugin->deserialize(junk, TarnelSession::empty());
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(*rebuilt, make_scalar_fn<UnitFn>());

  // A second registration of the id replaces the first.
  struct OtherUnit : UnitFn {};
  // OtherUnit inherits id() from UnitFn, so both plugins claim "test.unit". The kPlugin object
  // made for each type tells them apart, and find has to return the later one.
  session.register_plugin(ScalarFnPluginRef(&scalar_fn_detail::kPlugin<OtherUnit>));
  EXPECT_EQ(*session.find(UnitFn::id()), ScalarFnPluginRef(&scalar_fn_detail::kPlugin<OtherUnit>));
}

// The default constructor fills the registry, where empty() leaves it bare. UnitFn is known only
// to the tests and is missing until one of them registers it.
TEST(ScalarFnSession, DefaultHoldsTheBuiltIns) {
  const ScalarFnSession session;
  ASSERT_TRUE(session.find(RootFn::id()).has_value());
  EXPECT_FALSE(session.find(UnitFn::id()).has_value());
}

}  // namespace
}  // namespace tarnel
