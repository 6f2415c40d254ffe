// Binding a falsification's statistic nodes to the columns of a zone table.

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/fns/counts.hpp>
#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/aggregate_fn/fns/sum.hpp>
#include <tarnel/array/aggregate_fn/typed.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/row_count/row_count.hpp>
#include <tarnel/array/scalar_fn/fns/stat/stat_fn.hpp>

#include "tarnel/layout/layouts/zoned/zone_stats.hpp"
#include "tarnel/layout/layouts/zoned/zoned_layout.hpp"

namespace tarnel {
namespace {

const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);

AggregateFnRef max_fn() { return make_aggregate_fn<MaxAggregate>(NumericalAggregateOpts{true}); }
AggregateFnRef min_fn() { return make_aggregate_fn<MinAggregate>(NumericalAggregateOpts{true}); }
AggregateFnRef null_count_fn() { return make_aggregate_fn<NullCountAggregate>(); }

// The expected form of a bound node. Here `root()` stands for the zone table, whereas in the
// statistic nodes it stands for the column.
Expression field(const AggregateFnRef& fn) { return get_item(FieldName(aggregate_field_name(fn)), root()); }

// A zone table of an i64 column with max, min and null count.
ZoneStatColumns columns() {
  // The same list makes both the table's type and the binding, so functions and columns stay in
  // step. There is no sum, which gives the tests a statistic to miss.
  std::vector<AggregateFnRef> fns{max_fn(), min_fn(), null_count_fn()};
  return ZoneStatColumns(stats_table_dtype(kI64, fns).as_struct_fields(), fns);
}

Expression i64_lit(int64_t v) { return lit(Scalar::primitive<int64_t>(v, Nullability::NonNullable)); }

TEST(RewriteStatNode, EachNodeBecomesItsZoneColumnOrANullOfItsType) {
  const ZoneStatColumns zone = columns();
  struct Case {
    const char* name;
    Expression node;
    Expression expected;
    bool changed;
  };
  // The all-null flag has no column but follows from one that exists: a zone of 50 rows with 50
  // nulls is all null. Where nothing can be bound, a null literal takes the node's place and keeps
  // its type. The maximum of `value < 3` is therefore a nullable boolean, not an i64, although the
  // column is i64.
  const Case cases[] = {
      {"a statistic the table holds", stat_expr(max_fn(), root()), field(max_fn()), true},
      {"a flag derived from the null count", stat_expr(make_aggregate_fn<AllNullAggregate>(), root()),
       eq_expr(field(null_count_fn()), row_count_expr()), true},
      {"a statistic the table lacks", stat_expr(make_aggregate_fn<SumAggregate>(NumericalAggregateOpts{true}), root()),
       null_literal(DType::primitive(PType::I64, Nullability::Nullable)), true},
      {"a statistic of anything but the column", stat_expr(max_fn(), lt_expr(root(), i64_lit(3))),
       null_literal(DType::boolean(Nullability::Nullable)), true},
      {"a node that reads no statistic", lt_expr(root(), i64_lit(3)), lt_expr(root(), i64_lit(3)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rewritten = rewrite_stat_node(zone, kI64, c.node);
    ASSERT_TRUE(rewritten.ok()) << rewritten.error().to_string();
    EXPECT_EQ(rewritten->expr, c.expected) << rewritten->expr.to_string();
    EXPECT_EQ(rewritten->changed, c.changed);
    // The traversal goes on in every case, whether or not the node was replaced.
    EXPECT_EQ(rewritten->order, TraversalOrder::Continue);
  }
}

TEST(RewriteStatNode, BindsAWholeFalsificationAndSharesWhatItLeaves) {
  const ZoneStatColumns zone = columns();
  // min > 10 or max < 5, beside a sub-tree without statistics.
  const Expression plain = lt_expr(root(), i64_lit(7));
  // With min 3 and max 4, the first branch is false and `max < 5` is true, so the answer rests on
  // `plain`.
  const Expression predicate = or_expr(gt_expr(stat_expr(min_fn(), root()), i64_lit(10)),
                                       and_expr(lt_expr(stat_expr(max_fn(), root()), i64_lit(5)), plain));
  // `rewrite_stat_node` handles one node per call; `transform` brings it to the nodes of the tree
  // and puts the results together.
  auto bound = predicate.transform([&](Expression node) { return rewrite_stat_node(zone, kI64, std::move(node)); });
  ASSERT_TRUE(bound.ok()) << bound.error().to_string();
  EXPECT_TRUE(bound->changed);
  EXPECT_EQ(bound->expr, or_expr(gt_expr(field(min_fn()), i64_lit(10)),
                                 and_expr(lt_expr(field(max_fn()), i64_lit(5)), plain)));
  // The equality above would also hold for a rebuilt copy. This checks that the untouched sub-tree
  // keeps its child storage: child 1 of the `or` is the `and`, whose child 1 is `plain`.
  EXPECT_TRUE(bound->expr.child(1).child(1).shares_children(plain));
}

TEST(RewriteStatNode, AResultTypeErrorIsReturned) {
  // The column is no struct, so the statistic's input has no type.
  auto rewritten = rewrite_stat_node(columns(), kI64, stat_expr(max_fn(), get_item(FieldName("a"), root())));
  // A statistic the table lacks can become a null of its type; with no type to give the null, the
  // rewrite has to fail.
  EXPECT_FALSE(rewritten.ok());
}

}  // namespace
}  // namespace tarnel
