// Scalar-function arrays: construction, validation, the table's answers,
// execution, values at one row and rewrites.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "executor/test_encodings.hpp"
#include "scalar_fn/test_fns.hpp"
#include "tarnel/array/array/foreign.hpp"
#include "tarnel/array/arrays/scalar_fn/exact_scalar_fn.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_validity.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/stats/trace_warn.hpp"
#include "tarnel/testing/library_ctx.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::i32s;
using test::labelled;
using test::test_fn;
using test::TestOptions;
using test::variadic;

// Checks that a lazy array made of a function and its child arrays refuses wrong lengths and
// types, keeps the function's own id and result type, and yields the right values whether it is
// rewritten, executed or read at one row. Configurable test functions stand in for real ones, so a
// test can switch on a single behaviour, such as folding a constant. Plain constructors leave the
// array as built, while the lazy operations pass it to the optimizer, and several tests rely on
// that difference. Pointer equality is used widely to show that an array was handed through and
// not rebuilt. The lazy test encoding's execution counter and the list of trace reports are shared
// static state, so the tests that read them reset them first.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// The same length fault has two wordings: try_new and try_new_with_len report it one way, while
// apply, the typed constructors and binary_array give the text that try_from_parts gives in
// ValidationOfParts. The table pins which constructor gives which.
TEST(ScalarFnArray, ConstructionChecksLengthsAndTypes) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing, and it delays the
    // build until the loop reaches the case.
    TarnelResult<ArrayRef> (*build)();
    const char* error;
  };
  const Case cases[] = {
      {"no children", [] { return ScalarFnArray::try_new(variadic(0), {}); },
       "Other error: ScalarFnArray length cannot be inferred without children"},
      {"child of another length", [] { return ScalarFnArray::try_new(variadic(2), {i32s({1}), i32s({1, 2})}); },
       "Other error: ScalarFnArray must have children equal to the array length"},
      {"length given", [] { return ScalarFnArray::try_new_with_len(variadic(1), {i32s({1})}, 2); },
       "Other error: ScalarFnArray must have children equal to the array length"},
      {"type rejected", [] {
         // Both children have length 1, so the length check passes and the refusal comes from the
         // function's own type check.
         return ScalarFnArray::try_new(variadic(2), {i32s({1}), ConstantArray::make(Scalar::from_u64(1), 1)});
       },
       "Other error: test.fn needs equal types, got i32 and u64"},
      {"lazy operation", [] { return ScalarFnArray::apply(variadic(2), {i32s({1}), i32s({1, 2})}); },
       "Other error: All child arrays must have the same length as the scalar function array"},
      {"typed binary", [] { return ScalarFnArray::new_binary(1, Operator::Eq, {i32s({1}), i32s({1, 2})}); },
       "Other error: All child arrays must have the same length as the scalar function array"},
      {"typed mask", [] { return ScalarFnArray::new_mask(2, {i32s({1, 2}), ConstantArray::new_bool(true, 3)}); },
       "Other error: All child arrays must have the same length as the scalar function array"},
      {"lazy binary", [] { return binary_array(i32s({1}), i32s({1, 2}), Operator::Eq); },
       "Other error: All child arrays must have the same length as the scalar function array"},
  };
  for (const Case& c : cases) {
    auto built = c.build();
    // ASSERT and not EXPECT, because the next line reads error(), which needs a failed result.
    ASSERT_FALSE(built.ok()) << c.name;
    EXPECT_EQ(built.error().to_string(), c.error) << c.name;
  }
  // A function without children takes any length.
  auto leaf = ScalarFnArray::try_new_with_len(variadic(0), {}, 5);
  // try_new fails for the same empty child list in the first case, since it has no child to take a
  // length from; here the caller supplies 5.
  ASSERT_TRUE(leaf.ok());
  EXPECT_EQ(leaf->len(), 5u);
  EXPECT_EQ(leaf->dtype(), kI32);
}

TEST(ScalarFnArray, TypedConstructorsBuildThePlainFunctionArray) {
  // Constants that the optimizer would fold into one.
  const ArrayRef one = ConstantArray::make(Scalar::from_i32(1), 3);
  const ArrayRef two = ConstantArray::make(Scalar::from_i32(2), 3);
  const ArrayRef keep = ConstantArray::make(Scalar::from_bool(true), 3);
  const DType point = DType::struct_(StructFields::from_dtypes(FieldNames{"x"}, {kI32}), Nullability::NonNullable);
  // A struct constant with the single field x = 5, so get_item can find x and must refuse another
  // name.
  const ArrayRef points = ConstantArray::make(Scalar::struct_(point, {Scalar::from_i32(5)}), 3);
  struct Case {
    const char* name;
    // Unlike the table in the first test, this one holds finished results, so the constructors run
    // while the table is being filled.
    TarnelResult<ArrayRef> built;
    Id function;
    std::vector<ArrayRef> children;
  };
  const Case cases[] = {
      {"binary", ScalarFnArray::new_binary(3, Operator::Lt, {one, two}), BinaryFn::id(), {one, two}},
      {"mask", ScalarFnArray::new_mask(3, {one, keep}), MaskFn::id(), {one, keep}},
      {"get_item", ScalarFnArray::new_get_item(3, FieldName("x"), points), GetItemFn::id(), {points}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.built.ok()) << c.name << ": " << c.built.error().to_string();
    // Constant children would let the optimizer fold the array away, so finding a function array
    // here shows that the typed constructors do not optimize.
    ASSERT_TRUE(c.built->is<ScalarFn>()) << c.name;
    EXPECT_EQ(c.built->encoding_id(), c.function) << c.name;
    EXPECT_EQ(c.built->len(), 3u) << c.name;
    const std::vector<ArrayRef> children = ScalarFnArray::from_array(*c.built)->children();
    ASSERT_EQ(children.size(), c.children.size()) << c.name;
    // The children must be the very arrays passed in, in argument order; equal copies would fail.
    for (size_t i = 0; i < children.size(); ++i) EXPECT_TRUE(children[i].ptr_eq(c.children[i])) << c.name << " " << i;
  }
  // The lazy operations are the same arrays handed to the optimizer.
  const ArrayRef optimized = binary_array(one, two, Operator::Lt).value();
  // Both sides compute 1 < 2 at row 0. Only the value is compared, since the optimized array may
  // have another encoding.
  EXPECT_EQ(optimized.scalar_at(0, test::LibraryCtx())->to_string(),
            ScalarFnArray::new_binary(3, Operator::Lt, {one, two})->scalar_at(0, test::LibraryCtx())->to_string());
  // Every child must have the length.
  auto short_child = ScalarFnArray::new_binary(4, Operator::Lt, {one, two});
  // The children have length 3 and the requested length is 4.
  ASSERT_FALSE(short_child.ok());
  EXPECT_EQ(ScalarFnArray::new_mask(2, {one, keep}).ok(), false);
  // The length is right here; the struct type has no field y, so the failure shows already at
  // construction and not at execution.
  EXPECT_EQ(ScalarFnArray::new_get_item(3, FieldName("y"), points).ok(), false);
}

// The adaptors' matcher: a scalar-function array of the function gives its
// options; another function or encoding gives none; an array of an unknown
// encoding that carries the function's id (read from a file) is an error.
TEST(ScalarFnArray, ExactFunctionMatcher) {
  const ArrayRef one = ConstantArray::make(Scalar::from_i32(1), 3);
  const ArrayRef lt = *ScalarFnArray::new_binary(3, Operator::Lt, {one, one});
  // There are three outcomes to tell apart: a pointer to the options, a null pointer for no match,
  // and an error.
  TarnelResult<const BinaryOpts*> matched = match_exact_scalar_fn<BinaryFn>(lt);
  ASSERT_TRUE(matched.ok());
  ASSERT_NE(*matched, nullptr);
  EXPECT_EQ((*matched)->op, Operator::Lt);
  EXPECT_EQ(*match_exact_scalar_fn<BinaryFn>(one), nullptr);
  EXPECT_EQ(*match_exact_scalar_fn<BinaryFn>(*ScalarFnArray::new_mask(3, {one, ConstantArray::make(Scalar::from_bool(true), 3)})),
            nullptr);
  // Two children of length 3 give the foreign array the outward shape of a real binary array: same
  // id, boolean type and length.
  ArraySlots children;
  children.push_back(one);
  children.push_back(one);
  const ArrayRef posing =
      *ForeignArray::try_new(BinaryFn::id(), DType::boolean(Nullability::NonNullable), 3, {}, {}, std::move(children));
  TarnelResult<const BinaryOpts*> refused = match_exact_scalar_fn<BinaryFn>(posing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: ExactScalarFn matcher confirmed ScalarFnArray");
}

TEST(ScalarFnArray, CarriesItsFunctionsIdAndType) {
  ArrayRef child = i32s({1, 2});
  // Two children are accepted although the first argument is 1, so that number is not an exact
  // count.
  ArrayRef a = *ScalarFnArray::try_new(variadic(1, std::nullopt, "x"), {child, child});
  EXPECT_EQ(a.encoding_id().as_str(), "test.fn");
  EXPECT_TRUE(a.is<ScalarFn>());
  EXPECT_EQ(a.dtype(), kI32);
  EXPECT_EQ(a.len(), 2u);
  EXPECT_FALSE(a.is_canonical());
  // The names follow the argument positions, as the test function supplies them.
  EXPECT_EQ(a.vtable().children_names(a), (std::vector<std::string>{"arg0", "arg1"}));
  EXPECT_EQ(a.vtable().nbuffers(a), 0u);
  std::string metadata;
  a.vtable().fmt_metadata(a, metadata);
  // The text in parentheses is the function's label; with an empty label it prints as test.fn(),
  // as the report in ValueAtOneRow shows.
  EXPECT_EQ(metadata, "scalar_fn: test.fn(x)");
  // The array keeps its state in the function and the children, so even one empty buffer handle is
  // refused.
  EXPECT_EQ(a.vtable().with_buffers(a, {BufferHandle()}).error().to_string(),
            "Other error: Array test.fn expects 0 buffers, got 1");
  EXPECT_EQ(ScalarFnArray::from_array(a)->children().size(), 2u);
  // from_array answers with an empty optional for another encoding, so callers can use it as a
  // test as well as a cast.
  EXPECT_FALSE(ScalarFnArray::from_array(child).has_value());
}

TEST(ScalarFnArray, DataEqualityIsFunctionEquality) {
  ArrayRef child = i32s({1});
  ArrayRef a = *ScalarFnArray::try_new(labelled("x"), {child});
  ArrayRef b = *ScalarFnArray::try_new(labelled("x"), {i32s({2})});
  ArrayRef c = *ScalarFnArray::try_new(labelled("y"), {child});
  // The children differ, 1 against 2, and the result is still true: array_eq compares the function
  // and leaves the children to its caller.
  EXPECT_TRUE(a.vtable().array_eq(a, b, EqPrecision::Value));
  EXPECT_FALSE(a.vtable().array_eq(a, c, EqPrecision::Value));
  // An array of another encoding compares as unequal and does not stop the program.
  EXPECT_FALSE(a.vtable().array_eq(a, child, EqPrecision::Value));
}

TEST(ScalarFnArray, ValidationOfParts) {
  ArrayRef child = i32s({1});
  // Builds a new set of parts for each check, correct except for what the arguments change. The
  // child has length 1, so a length of 2 is the faulty one.
  auto parts = [&](DType dtype, uint64_t len, Id id = labelled("").id()) {
    return ArrayParts<ScalarFn>{ScalarFnData{labelled("")}, std::move(dtype), len, ArraySlots{child}, id};
  };
  EXPECT_TRUE(try_from_parts(parts(kI32, 1)).ok());
  // Kernels and parent rules key on the id: a function under another's id is refused before its children are read.
  EXPECT_EQ(try_from_parts(parts(kI32, 2, MaskFn::id())).error().to_string(),
            "Other error: ScalarFnArray data scalar_fn does not match vtable");
  // Nullability is part of the type: the function returns non-nullable i32, so nullable i32 is a
  // mismatch.
  EXPECT_EQ(try_from_parts(parts(kI32.as_nullable(), 1)).error().to_string(),
            "Other error: ScalarFnArray dtype does not match scalar function return dtype");
  EXPECT_EQ(try_from_parts(parts(kI32, 2)).error().to_string(),
            "Other error: All child arrays must have the same length as the scalar function array");
}

TEST(ScalarFnArray, ExecutesThroughItsFunction) {
  ExecutionCtx ctx(TarnelSession::empty());
  ArrayRef values = i32s({4, 5});
  ArrayRef lazy = *ScalarFnArray::try_new(labelled(""), {test::Lazy::make(values)});
  // The statistic is set on the lazy array alone, before execution, so that the last check can
  // tell where it went.
  lazy.statistics().set(Stat::NullCount, StatValue{Scalar::from_u64(0), Precision::Exact});
  auto result = execute_until_canonical(lazy, ctx);
  ASSERT_TRUE(result.ok()) << result.error();
  // With an empty label the test function hands back its argument, so the result is the payload of
  // the lazy child itself.
  EXPECT_TRUE(result->ptr_eq(values));
  // Nothing here set this on values directly; execution passed the known null count from the lazy
  // array to its result.
  EXPECT_TRUE(values.statistics().get(Stat::NullCount).has_value());

  // With no children and length 0 there is no argument to work on, and execution must still give
  // an empty array.
  auto empty = execute_until_canonical(*ScalarFnArray::try_new_with_len(variadic(0), {}, 0), ctx);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->len(), 0u);
}

// Answers a test.fn parent from its lazy child's payload.
struct LazyArgumentKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("LazyArgumentKernel"); }
  // Returns the payload without executing the child. The parent, the argument position and the
  // context are ignored, which is correct only because the parent here returns its argument
  // unchanged.
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef&, size_t,
                                                              ExecutionCtx&) {
    return std::optional<ArrayRef>(child.data<test::Lazy>().payload);
  }
};

TEST(ScalarFnArray, KernelsAreRegisteredPerFunction) {
  const TarnelSession session = TarnelSession::empty();
  // The key joins the parent function's id with the child's encoding id, in that order. The
  // session starts empty, so this is the one kernel the test adds.
  session.get_or_insert_default<KernelSession>()->kernels.register_execute_parent(
      kernel_key_hash(test::TestFn::id(), test::Lazy::id()), execute_parent_kernel<LazyArgumentKernel>());
  ExecutionCtx ctx(session);
  // The counter is static and other tests execute lazy arrays too, so it must start from zero
  // here.
  test::Lazy::executions = 0;
  ArrayRef values = i32s({1});
  auto result = execute_until_canonical(*ScalarFnArray::try_new(labelled(""), {test::Lazy::make(values)}), ctx);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->ptr_eq(values));
  // The result alone proves little, since ExecutesThroughItsFunction reaches the same array
  // without a kernel. A count of zero shows that the kernel answered before the child was
  // executed.
  EXPECT_EQ(test::Lazy::executions, 0);
}

// The sink lambda captures nothing, so the messages it receives need a place that outlives the
// call. The list persists between tests and must be cleared before use.
std::vector<std::string>& reports() {
  static std::vector<std::string> seen;
  return seen;
}

TEST(ScalarFnArray, ValueAtOneRow) {
  ExecutionCtx ctx(TarnelSession::empty());
  reports().clear();
  // The sink is global, so the previous one is kept and put back at the end. The checks in between
  // are EXPECTs, which do not return early; an ASSERT that failed would skip the restore.
  const TraceWarnSink previous = set_trace_info_sink(
      [](std::string_view target, std::string_view message) { reports().push_back(fmt::format("{}|{}", target, message)); });
  ArrayRef identity = *ScalarFnArray::try_new(labelled(""), {i32s({4, 5, 6})});
  EXPECT_EQ(identity.scalar_at(1, ctx)->as_primitive().typed_value<int32_t>(), 5);
  // The one-row result was a constant, so nothing is reported.
  EXPECT_EQ(reports(), std::vector<std::string>{});
  // A function whose one-row result is not a constant answers from its row 0, and says so.
  ArrayRef canonicalizing = *ScalarFnArray::try_new(test::with(&TestOptions::canonicalize), {i32s({4, 5, 6})});
  // Row 2 of {4, 5, 6} is 6. The function runs on that row alone, so its answer sits at row 0 of a
  // one-row array, not at row 2.
  EXPECT_EQ(canonicalizing.scalar_at(2, ctx)->as_primitive().typed_value<int32_t>(), 6);
  EXPECT_EQ(reports(), std::vector<std::string>{"tarnel_array::arrays::scalar_fn::vtable::operations|"
                                                "Scalar function test.fn() returned non-constant array from "
                                                "execution over all scalar inputs"});
  // The array has rows 0 to 2, so row 3 gives an error result and does not stop the program.
  EXPECT_FALSE(identity.scalar_at(3, ctx).ok());
  set_trace_info_sink(previous);
}

TEST(ScalarFnArray, NullableValidityIsTheValidityExpressionEvaluated) {
  std::vector<int32_t> values{1, 2};
  // All rows are valid but the type is nullable, which is what makes the validity a question to
  // compute.
  ArrayRef nullable = PrimitiveArray::from_values<int32_t>(values, Validity::all_valid()).array();
  ArrayRef a = *ScalarFnArray::try_new(labelled(""), {nullable});
  // The context lets the validity expression be evaluated here; the call without one below only
  // builds it.
  auto validity = validity_with(a, test::LibraryCtx());
  ASSERT_TRUE(validity.ok());
  // Without a rule of its own the function is valid where its values are: a
  // constant true here.
  ASSERT_EQ(validity->kind(), Validity::Kind::Array);
  EXPECT_EQ(as_constant(validity->array()), Scalar::from_bool(true));
  // Without a context nothing is computed: the lazy is_not_null of the array.
  auto lazy = a.validity();
  ASSERT_TRUE(lazy.ok());
  ASSERT_EQ(lazy->kind(), Validity::Kind::Array);
  EXPECT_EQ(lazy->array().encoding_id(), IsNotNullFn::id());
  // A non-nullable result needs no expression at all, so even the call without a context gives a
  // definite kind.
  EXPECT_EQ((*ScalarFnArray::try_new(labelled(""), {i32s({1})})).validity()->kind(), Validity::Kind::NonNullable);
}

TEST(ScalarFnArray, FunctionRuleRewritesThroughTheOptimizer) {
  ArrayRef constant = ConstantArray::make(Scalar::from_i32(3), 4);
  ArrayRef folding = *ScalarFnArray::try_new(test::with(&TestOptions::fold_constant), {constant});
  auto optimized = folding.optimize();
  ASSERT_TRUE(optimized.ok());
  // optimize() has two layers: the result tells whether it failed, the optional whether a rewrite
  // happened. An empty optional means the array stays as it is.
  ASSERT_TRUE(optimized->has_value());
  EXPECT_TRUE((*optimized)->ptr_eq(constant));
  // The lazy operation path optimizes too; the plain constructor does not.
  EXPECT_TRUE(ScalarFnArray::apply(test::with(&TestOptions::fold_constant), {constant})->ptr_eq(constant));
  // Without a rule the array stays.
  EXPECT_FALSE(ScalarFnArray::try_new(labelled(""), {constant})->optimize()->has_value());
  // The single execution step applies the rule too.
  ExecutionCtx ctx(TarnelSession::empty());
  // execute consumes the array, so this must be the last use of folding.
  EXPECT_TRUE(std::move(folding).execute(ctx)->ptr_eq(constant));
}

TEST(ScalarFnArray, RuleMustAnswerWithAnArray) {
  ArrayRef a = *ScalarFnArray::try_new(test::with(&TestOptions::foreign_node), {i32s({1})});
  // A rule that answers with a node that is not an array breaks the contract of the optimizer, so
  // this stops and is not returned as an error.
  EXPECT_STOPS((void)a.optimize(), "Assertion failed error: ReduceNode is not an ArrayRef");
}

TEST(ArrayReduceNode, ViewOfAnArray) {
  ArrayRef child = i32s({1, 2});
  ArrayRef a = *ScalarFnArray::try_new(labelled("x"), {child});
  // The node presents the array to rewrite rules as type, function and children, so that rules
  // need not know about arrays.
  const ArrayReduceNode node(a);
  EXPECT_EQ(*node.node_dtype(), kI32);
  EXPECT_EQ(node.scalar_fn(), labelled("x"));
  EXPECT_EQ(node.child_count(), 1u);
  EXPECT_TRUE(node.child(0)->as_array()->ptr_eq(child));
  // A primitive child is a leaf: it has no function, which a rule sees as an empty optional.
  EXPECT_FALSE(node.child(0)->scalar_fn().has_value());
  // There is one child, so index 1 is the first that is out of bounds.
  EXPECT_STOPS((void)node.child(1), "Assertion failed error: child idx out of bounds");

  // The context carries the length for the nodes it builds, because a new node's length is not
  // passed to new_node.
  const ArrayReduceCtx ctx(2);
  auto built = ctx.new_node(variadic(1), std::vector<ReduceNodeRef>{node.child(0), node.child(0)});
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)->as_array()->len(), 2u);
  // The child has length 2, so a context of length 3 makes the constructor's length check fail, as
  // an ordinary error.
  const ArrayReduceCtx wrong_len(3);
  EXPECT_EQ(wrong_len.new_node(variadic(1), std::vector<ReduceNodeRef>{node.child(0)}).error().to_string(),
            "Other error: ScalarFnArray must have children equal to the array length");
  EXPECT_STOPS((void)ctx.new_node(variadic(1), std::vector<ReduceNodeRef>{std::make_shared<test::ForeignNode>()}),
               "Assertion failed error: ReduceNode is not an ArrayRef");
}

TEST(ScalarFnArray, PerChunkArraysRepeatTheConstants) {
  ArrayRef chunk = i32s({1, 2, 3});
  // Child 0 is the constant 9 and child 1 a plain column, both of length 5.
  ArrayRef whole = *ScalarFnArray::try_new(variadic(2), {ConstantArray::make(Scalar::from_i32(9), 5), i32s({0, 0, 0, 0, 0})});
  // Replaces child 1 with the chunk and takes the chunk's length, 3; the constant is cut from 5
  // rows to 3 to match.
  auto per_chunk = ScalarFnArray::for_chunk(whole, 1, chunk);
  ASSERT_TRUE(per_chunk.ok());
  ASSERT_EQ(per_chunk->len(), 3u);
  std::vector<ArrayRef> children = ScalarFnArray::from_array(*per_chunk)->children();
  EXPECT_EQ(as_constant(children[0]), Scalar::from_i32(9));
  EXPECT_EQ(children[0].len(), 3u);
  EXPECT_TRUE(children[1].ptr_eq(chunk));
  // Another argument that is not a constant is a broken promise of the caller.
  EXPECT_STOPS((void)ScalarFnArray::for_chunk(whole, 0, chunk), "Assertion failed error: Failed to downcast");
}

}  // namespace
}  // namespace tarnel
