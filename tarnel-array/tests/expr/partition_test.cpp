// Partitioning by field, by row index and by dictionary values: which
// sub-trees are extracted under which names, and that evaluating the
// partitions and then the recombining expression gives the input's values.
#include <gtest/gtest.h>

#include "scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/expr/partition.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/byte_length/byte_length.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/array/scalar_fn/fns/select/select.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;

const DType kI32 = DType::primitive(PType::I32, N);

// A stand-in for the layouts' row-index function.
struct RowIdxFn {
  using Options = EmptyOptions;
  static Id id() {
    static constinit IdCell cell{"test.row_idx"};
    return Id::intern_static(cell);
  }
  static Arity arity(const Options&) { return Arity::exact(0); }
  static ChildName child_name(const Options&, size_t) { return "none"; }
  // The type is U64, so that the function can be compared with the u64 literal in the row-index
  // test.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType>) {
    return DType::primitive(PType::U64, N);
  }
  // The tests here only look at the trees built around this function; evaluating it would give
  // this error.
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs&, ExecutionCtx&) {
    return TarnelError::other("not evaluated");
  }
};

Expression col(const char* name) { return get_item(FieldName(name), root()); }
Expression i32(int32_t v) { return lit(Scalar::from_i32(v)); }
Expression add(Expression a, Expression b) { return binary_expr(Operator::Add, std::move(a), std::move(b)); }
// How the recombining expression reads entry i of partition `part`.
Expression read(const char* part, const char* entry) { return get_item(FieldName(entry), col(part)); }

// Every field is a non-nullable i32, so a scope is described by its names alone.
DType struct_of(std::vector<const char*> names) {
  std::vector<FieldName> fs(names.begin(), names.end());
  return DType::struct_(StructFields::from_dtypes(FieldNames(fs), std::vector<DType>(names.size(), kI32)), N);
}

// Looks a partition up by name, so the field tests need not rely on the order of partitions. The
// reference points into p, which must outlive it. Without a match the failure is recorded and the
// first partition is returned, so p must hold at least one.
template <class A>
const Expression& partition_named(const PartitionedExpr<A>& p, std::string_view name) {
  for (size_t i = 0; i < p.partition_names.size(); ++i) {
    if (p.partition_names[i].view() == name) return p.partitions[i];
  }
  ADD_FAILURE() << "no partition " << name;
  return p.partitions.front();
}

PartitionedExpr<FieldName> by_field(const Expression& e, const DType& scope) {
  // The same scope goes to the annotator and to the partitioning: the first decides which field a
  // sub-tree belongs to, the second gives the partitions their types.
  auto p = partition(e, scope, annotate_scope_fields(scope));
  // ASSERT_* cannot be used in a function that returns a value, so the error is recorded with
  // EXPECT_TRUE.
  EXPECT_TRUE(p.ok()) << p.error();
  return std::move(p).value();
}

TEST(PartitionByField, ExtractsTheHighestSingleFieldSubtrees) {
  const DType ab = struct_of({"a", "b"});
  struct Case {
    const char* name;
    Expression input;
    std::vector<std::pair<const char*, std::vector<Expression>>> partitions;  // name, packed entries
    Expression root_expr;
  };
  // An entry is the largest sub-tree that reads one field. In a + a the whole sum is one entry,
  // while a + b has to be split. A literal reads no field and follows its sibling, so a > 5 stays
  // whole; alone, it gives no partition and remains in the root expression. In the OR case a > 5
  // occurs twice under nodes that mix a and b: each occurrence gets its own entry, a_0 and a_1,
  // although the two are equal.
  const Case cases[] = {
      {"two fields", add(col("a"), col("b")), {{"a", {col("a")}}, {"b", {col("b")}}},
       add(read("a", "a_0"), read("b", "b_0"))},
      {"one field twice", add(col("a"), col("a")), {{"a", {add(col("a"), col("a"))}}}, read("a", "a_0")},
      {"literal goes along", gt_expr(col("a"), i32(5)), {{"a", {gt_expr(col("a"), i32(5))}}}, read("a", "a_0")},
      {"same subtree twice under a mixed node",
       or_expr(and_expr(gt_expr(col("a"), i32(5)), lt_expr(col("b"), i32(3))), gt_expr(col("a"), i32(5))),
       {{"a", {gt_expr(col("a"), i32(5)), gt_expr(col("a"), i32(5))}}, {"b", {lt_expr(col("b"), i32(3))}}},
       or_expr(and_expr(read("a", "a_0"), read("b", "b_0")), read("a", "a_1"))},
      {"no annotation", i32(7), {}, i32(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PartitionedExpr<FieldName> p = by_field(c.input, ab);
    // The sizes are asserted first because the loops below index these parallel vectors with one
    // counter.
    ASSERT_EQ(p.partitions.size(), c.partitions.size());
    ASSERT_EQ(p.partition_dtypes.size(), c.partitions.size());
    ASSERT_EQ(p.partition_annotations.size(), c.partitions.size());
    for (const auto& [name, entries] : c.partitions) {
      std::vector<FieldName> names;
      // Entries are numbered within their partition in the order they are met, which gives a_0,
      // a_1 and b_0.
      for (size_t i = 0; i < entries.size(); ++i) names.push_back(FieldName(fmt::format("{}_{}", name, i)));
      // Partitions come out optimized over the scope, so the expected pack must be optimized the
      // same way before the trees can be compared.
      const Expression expected = *pack(FieldNames(names), N, entries).optimize(ab);
      EXPECT_EQ(partition_named(p, name), expected) << partition_named(p, name);
    }
    for (size_t i = 0; i < p.partitions.size(); ++i) {
      // When splitting by field, the annotation is the field name itself, so both lists must agree
      // at every index.
      EXPECT_EQ(p.partition_names[i], p.partition_annotations[i]);
      EXPECT_EQ(p.partition_dtypes[i], *p.partitions[i].return_dtype(ab));
    }
    EXPECT_EQ(p.root_expr, c.root_expr) << p.root_expr;
  }
}

TEST(PartitionByField, NestedAccessAndTheBareRoot) {
  const DType inner = struct_of({"x"});
  const DType nested = DType::struct_(StructFields::from_dtypes(FieldNames{"a", "b"}, {inner, kI32}), N);
  // The path a.x reads only the top-level field a, so all of it is one entry, filed under a and
  // not under x.
  const Expression deep = get_item(FieldName("x"), col("a"));
  const PartitionedExpr<FieldName> p = by_field(deep, nested);
  ASSERT_EQ(p.partitions.size(), 1u);
  EXPECT_EQ(p.root_expr, read("a", "a_0"));

  // Over one field, the bare root reads only that field; over two it reads both.
  const PartitionedExpr<FieldName> single = by_field(root(), struct_of({"f"}));
  ASSERT_EQ(single.partitions.size(), 1u);
  EXPECT_EQ(single.partition_names[0], FieldName("f"));
  EXPECT_EQ(single.root_expr, read("f", "f_0"));
  // With two fields the bare root belongs to neither of them, so nothing is extracted.
  EXPECT_TRUE(by_field(root(), struct_of({"a", "b"})).partitions.empty());
}

TEST(PartitionByField, SelectOverTheRoot) {
  const DType abc = struct_of({"a", "b", "c"});
  // The selection keeps one of the three fields, so the whole select can go to the partition of b,
  // although the root below it stands for all three.
  const Expression one = select(FieldNames{"b"}, root());
  const PartitionedExpr<FieldName> p = by_field(one, abc);
  ASSERT_EQ(p.partitions.size(), 1u);
  EXPECT_EQ(p.partition_names[0], FieldName("b"));
  EXPECT_EQ(p.root_expr, read("b", "b_0"));

  // A name the scope lacks makes the partitioning fail; it does not give an empty result.
  auto missing = partition(select(FieldNames{"zzz"}, root()), abc, annotate_scope_fields(abc));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().to_string().find("Select fields must be valid for scope"), std::string::npos)
      << missing.error();
}

TEST(PartitionByField, RecombiningGivesTheSameValues) {
  // The null in the last row checks that nulls pass through both ways of evaluating.
  const ArrayRef a = test::column<int32_t>({1, 5, 9, std::nullopt});
  const ArrayRef b = test::column<int32_t>({4, 4, 4, 4});
  // The types are taken from the arrays, so that the struct's fields match them in nullability
  // too.
  const StructFields fields = StructFields::from_dtypes(FieldNames{"a", "b"}, {a.dtype(), b.dtype()});
  const DType ab = DType::struct_(fields, N);
  const ArrayRef scope = *StructArray::try_new_with_fields({a, b}, fields, 4, Validity::non_nullable());
  // Worked by row: a = 1 gives true through the equality, 5 and 9 give true because they exceed 3
  // while b is 4, and the null gives null, as both sides of the OR are null.
  const Expression e = or_expr(and_expr(gt_expr(col("a"), i32(3)), lt_expr(col("b"), i32(5))), eq_expr(col("a"), i32(1)));
  const PartitionedExpr<FieldName> p = by_field(e, ab);
  // Results are collected in partition order, so result i belongs to name i and type i when the
  // struct is built below.
  std::vector<ArrayRef> results;
  for (const Expression& part : p.partitions) {
    auto result = part.evaluate(scope);
    ASSERT_TRUE(result.ok()) << part << ": " << result.error();
    results.push_back(*result);
  }
  // The recombining expression reads a partition first and then an entry in it, so its scope must
  // be a struct with one field per partition, under the partition's name.
  auto parts = StructArray::try_new_with_fields(
      results, StructFields::from_dtypes(p.partition_names, p.partition_dtypes), 4, Validity::non_nullable());
  ASSERT_TRUE(parts.ok()) << parts.error();
  auto recombined = p.root_expr.evaluate(*parts);
  ASSERT_TRUE(recombined.ok()) << p.root_expr << ": " << recombined.error();
  auto direct = e.evaluate(scope);
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(test::bools_of(*recombined), test::bools_of(*direct));
}

TEST(PartitionByRowIdx, SplitsRowIndexFromData) {
  const Expression row_idx = *Expression::try_new_leaf(make_scalar_fn<RowIdxFn>());
  const Expression ten = lit(Scalar::from_u64(10));
  // The left side reads only the row index and the right side only data, so just the AND between
  // them is left for the root expression. The literal 10 goes with the row index.
  const Expression e = and_expr(lt_expr(row_idx, ten), gt_expr(col("x"), i32(5)));
  auto p = partition(e, struct_of({"x"}), annotate_row_idx(RowIdxFn::id()));
  ASSERT_TRUE(p.ok()) << p.error();
  ASSERT_EQ(p->partitions.size(), 2u);
  // Here the order is checked as well: the row index comes first, then the data.
  EXPECT_EQ(p->partition_names[0], FieldName("row_idx"));
  EXPECT_EQ(p->partition_annotations[0], RowIdxAnnotation::RowIdx);
  EXPECT_EQ(p->partition_names[1], FieldName("child"));
  EXPECT_EQ(p->root_expr, and_expr(read("row_idx", "row_idx_0"), read("child", "child_0")));
}

TEST(PartitionByDictValues, PushesPerValueFunctionsOverTheRoot) {
  const DType s = DType::utf8(N);
  // The byte length depends on one value at a time, so the whole expression can be computed over
  // the dictionary's values.
  const Expression e = byte_length_expr(root());
  // The annotator is built for one expression, so each call here passes that same expression to
  // both functions.
  auto p = partition(e, s, annotate_dict_values(e));
  ASSERT_TRUE(p.ok()) << p.error();
  ASSERT_EQ(p->partitions.size(), 1u);
  EXPECT_EQ(p->partition_names[0], FieldName(""));
  EXPECT_EQ(p->root_expr, read("", "_0"));

  // A bare root has no function to push down, so there is no partition.
  auto bare = partition(root(), s, annotate_dict_values(root()));
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->partitions.empty());
  // get_item is null-sensitive: never pushed down.
  const Expression field = col("f");
  auto not_pushed = partition(field, struct_of({"f"}), annotate_dict_values(field));
  ASSERT_TRUE(not_pushed.ok());
  EXPECT_TRUE(not_pushed->partitions.empty());
}

}  // namespace
}  // namespace tarnel
