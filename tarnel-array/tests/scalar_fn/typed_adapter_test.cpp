// The fixed answers the typed adapter gives for the telling built-in
// functions, and options compared only within one options type.
#include <gtest/gtest.h>

#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/like/like.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

// Checks ScalarFnRef handles against answers written out by hand: arity, null sensitivity,
// fallibility, options equality and printed text. Functions are wrapped together with their
// options, through make_scalar_fn or through helpers such as get_item_fn and binary_fn, and are
// then questioned only through the handle. The tests share no state, so their order does not
// matter.
ScalarFnRef like_fn(bool negated, bool case_insensitive) {
  return make_scalar_fn<LikeFn>(LikeOptions{negated, case_insensitive});
}

TEST(TypedAdapter, FixedAnswersPerFunction) {
  struct Case {
    ScalarFnRef fn;
    Arity arity;
    bool null_sensitive;
    bool fallible;
  };
  // Add and And are both binary functions of two children, yet only Add may fail: the answer
  // depends on the options, not just on the function type. Pack's arity comes from its options
  // too, three names giving exactly three children.
  const Case cases[] = {
      {get_item_fn(FieldName("a")), Arity::exact(1), true, false},
      {binary_fn(Operator::Add), Arity::exact(2), false, true},
      {binary_fn(Operator::And), Arity::exact(2), false, false},
      {make_scalar_fn<PackFn>(PackOptions{FieldNames{"a", "b", "c"}, Nullability::NonNullable}), Arity::exact(3), true,
       false},
      {make_scalar_fn<LiteralFn>(LiteralOpts{Scalar::from_i32(1)}), Arity::exact(0), false, false},
      {like_fn(false, false), Arity::exact(2), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fn.arity(), c.arity) << c.fn.to_string();
    EXPECT_EQ(c.fn.is_null_sensitive(), c.null_sensitive) << c.fn.to_string();
    EXPECT_EQ(c.fn.is_fallible(), c.fallible) << c.fn.to_string();
  }
  std::string gte;
  binary_fn(Operator::Gte).fmt_options(gte);
  EXPECT_EQ(gte, ">=");
  // A literal has arity 0, so even child 0 is out of range, and asking for its name is a stop
  // rather than an error value.
  EXPECT_STOPS((void)make_scalar_fn<LiteralFn>(LiteralOpts{Scalar::from_i32(1)}).child_name(0),
               "internal error: entered unreachable code");
}

TEST(TypedAdapter, OptionsEqualityNeedsTheSameOptionsType) {
  EXPECT_TRUE(like_fn(true, false).options_eq(like_fn(true, false).as_options()));
  EXPECT_FALSE(like_fn(true, false).options_eq(like_fn(true, true).as_options()));
  // Options of unlike types compare as unequal; the mismatch is an ordinary false, not a stop.
  EXPECT_FALSE(like_fn(false, false).options_eq(binary_fn(Operator::Eq).as_options()));
  const PackOptions ab{FieldNames{"a", "b"}, Nullability::NonNullable};
  EXPECT_FALSE(make_scalar_fn<PackFn>(ab).options_eq(
      make_scalar_fn<PackFn>(PackOptions{FieldNames{"a", "b"}, Nullability::Nullable}).as_options()));
  EXPECT_FALSE(make_scalar_fn<PackFn>(ab).options_eq(
      make_scalar_fn<PackFn>(PackOptions{FieldNames{"a", "c"}, Nullability::NonNullable}).as_options()));
  EXPECT_TRUE(get_item_fn(FieldName("x")).options_eq(get_item_fn(FieldName(std::string("x"))).as_options()));
}

TEST(TypedAdapter, OptionsPrintTheirDebugForms) {
  const Scalar one = Scalar::from_i32(1);
  // The second member is the options part alone. The loop adds the id taken from the function
  // itself, so a wrong id would not show up here.
  const std::pair<ScalarFnRef, std::string> cases[] = {
      {binary_fn(Operator::Gte), "Gte"},
      {like_fn(true, false), "LikeOptions { negated: true, case_insensitive: false }"},
      {make_scalar_fn<PackFn>(PackOptions{FieldNames{"a", "b"}, Nullability::Nullable}),
       "PackOptions { names: FieldNames([FieldName(\"a\"), FieldName(\"b\")]), nullability: Nullable }"},
      {get_item_fn(FieldName("a")), "FieldName(\"a\")"},
      // A literal's options are its scalar.
      {make_scalar_fn<LiteralFn>(LiteralOpts{one}), to_debug_string(one)},
  };
  for (const auto& [fn, options] : cases) {
    EXPECT_EQ(to_debug_string(fn),
              fmt::format("ScalarFnRef {{ vtable: Id(\"{}\"), options: {} }}", fn.id().as_str(), options));
  }
}

}  // namespace
}  // namespace tarnel
