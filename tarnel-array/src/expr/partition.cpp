/*
 * Splits an expression into one partition per annotation and a root expression that puts their
 * results together. AnnotationVisitor first labels the nodes; a top-down transform then cuts out
 * the highest subtrees with exactly one annotation and leaves field reads in their place. The cut
 * subtrees of an annotation are packed into a struct that is evaluated on the original scope,
 * while the root expression runs on a struct of all the partitions. label_root_dependence is a
 * separate walk that tells which nodes contain the root.
 */
#include "tarnel/array/expr/partition.hpp"

#include <optional>
#include <unordered_map>

#include "tarnel/array/expr/transform.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"

namespace tarnel {

std::string annotation_display(RowIdxAnnotation a) { return a == RowIdxAnnotation::RowIdx ? "row_idx" : "child"; }

namespace partition_detail {
namespace {

// What the partitioning asks of a node's annotations: none, exactly one
// (which), or several. Unions stay constant-time however wide the node.
class AnnotationSet {
 public:
  // Adding 3 twice leaves the single annotation 3; adding 5 after that gives Many, which no later
  // call undoes.
  void add(size_t a) {
    if (state_ == State::None) {
      state_ = State::One;
      one_ = a;
    } else if (state_ == State::One && one_ != a) {
      state_ = State::Many;
    }
  }
  void add_all(const AnnotationSet& more) {
    if (more.state_ == State::Many) state_ = State::Many;
    // Going through add keeps the set single when both sides hold the same annotation. An empty
    // set adds nothing.
    if (more.state_ == State::One) add(more.one_);
  }
  // The one annotation, if there is exactly one.
  std::optional<size_t> single() const { return state_ == State::One ? std::optional<size_t>(one_) : std::nullopt; }

 private:
  enum class State : uint8_t { None, One, Many };
  State state_ = State::None;
  // Has meaning only in state One.
  size_t one_ = 0;
};
using AnnotationMap = std::unordered_map<Expression, AnnotationSet, ExpressionHash>;

// Entries are keyed by expression equality, so equal subtrees in different places share one set.
class AnnotationVisitor {
 public:
  AnnotationVisitor(const std::function<TarnelResult<std::vector<size_t>>(const Expression&)>& annotate, bool propagate)
      : annotate_(annotate), propagate_(propagate) {}

  TarnelResult<void> visit(const Expression& node) {
    TN_ASSIGN_OR_RETURN(std::vector<size_t> own, annotate_(node));
    // A node with annotations of its own answers for its subtree, so the visit does not go below
    // it.
    if (!own.empty()) {
      AnnotationSet& set = map_[node];
      for (size_t a : own) set.add(a);
    } else {
      for (const Expression& child : node.children()) TN_TRY(visit(child));
    }
    // With propagation a parent takes on the union of its children's sets, so a whole subtree that
    // needs one annotation can be cut out in one piece. Without it, only nodes annotated directly
    // can be cut.
    if (propagate_) {
      AnnotationSet from_children;
      for (const Expression& child : node.children()) {
        if (auto it = map_.find(child); it != map_.end()) from_children.add_all(it->second);
      }
      map_[node].add_all(from_children);
    }
    return {};
  }

  AnnotationMap take() && { return std::move(map_); }

 private:
  // Held by reference: the function must outlive the visitor.
  const std::function<TarnelResult<std::vector<size_t>>(const Expression&)>& annotate_;
  bool propagate_;
  AnnotationMap map_;
};

// "{annotation}_{i}"
FieldName generated_name(const std::string& display, size_t i) { return FieldName(fmt::format("{}_{}", display, i)); }

}  // namespace

// The display function must give the same text each time for an annotation, and different texts
// for different ones, because the name alone links a read in the root expression to its partition.
TarnelResult<Partitioned> partition(const Expression& expr, const DType& scope,
                                    const std::function<TarnelResult<std::vector<size_t>>(const Expression&)>& annotate,
                                    bool propagate, const std::function<std::string(size_t)>& display) {
  AnnotationVisitor visitor(annotate, propagate);
  TN_TRY(visitor.visit(expr));
  const AnnotationMap annotations = std::move(visitor).take();

  // Extracted sub-trees per annotation, in first-extraction order.
  std::vector<std::pair<size_t, std::vector<Expression>>> lists;
  std::unordered_map<size_t, size_t> list_of;  // annotation -> its place in `lists`
  TN_ASSIGN_OR_RETURN(Transformed split, expr.transform([&](Expression node) -> TarnelResult<Transformed> {
    // The transform goes down from the top and asks about each node before its children are
    // rebuilt, so the lookup sees the same expressions that the visitor labelled.
    auto it = annotations.find(node);
    const std::optional<size_t> single = it == annotations.end() ? std::nullopt : it->second.single();
    if (!single) return Transformed::no(std::move(node));
    const size_t a = *single;
    // A new annotation takes the next free place. If 4, 1 and 4 are cut in that order, the places
    // are 0, 1 and 0, and the last cut is entry 1 of its list, read back as field 1 of partition
    // 4.
    auto [place, added] = list_of.try_emplace(a, lists.size());
    if (added) lists.emplace_back(a, std::vector<Expression>{});
    std::vector<Expression>& list = lists[place->second].second;
    const size_t i = list.size();
    list.push_back(std::move(node));
    const std::string name = display(a);
    // Its children are not split again.
    return Transformed::yes_skip(get_item(generated_name(name, i), get_item(FieldName(name), root())));
  }));

  Partitioned out;
  out.partitions.reserve(lists.size());
  for (auto& [a, extracted] : lists) {
    const std::string name = display(a);
    std::vector<FieldName> names;
    names.reserve(extracted.size());
    // The numbering must match the one used in the transform, where i was the list's size before
    // the push. Equal subtrees cut twice get two fields.
    for (size_t i = 0; i < extracted.size(); ++i) names.push_back(generated_name(name, i));
    const Expression packed = pack(FieldNames(std::move(names)), Nullability::NonNullable, std::move(extracted));
    // The cut subtrees still refer to the original root, hence the original scope here.
    TN_ASSIGN_OR_RETURN(Expression optimized, packed.optimize(scope));
    TN_ASSIGN_OR_RETURN(DType dtype, optimized.return_dtype(scope));
    out.partitions.push_back(std::move(optimized));
    out.dtypes.push_back(std::move(dtype));
    out.annotations.push_back(a);
    out.names.push_back(FieldName(name));
  }
  // Partitions, dtypes, annotations and names run in parallel: one index means the same partition
  // in all four.
  const DType parts_scope = DType::struct_(StructFields::from_dtypes(FieldNames(out.names), out.dtypes),
                                           Nullability::NonNullable);
  TN_ASSIGN_OR_RETURN(out.root_expr, split.expr.optimize(parts_scope));
  return out;
}

}  // namespace partition_detail

std::unordered_map<Expression, bool, ExpressionHash> label_root_dependence(const Expression& expr) {
  std::unordered_map<Expression, bool, ExpressionHash> labels;
  std::function<bool(const Expression&)> visit = [&](const Expression& node) {
    bool label = is_root(node);
    // The |= runs the visit even when the label is already true; a short-circuiting || would leave
    // later siblings without labels.
    for (const Expression& child : node.children()) label |= visit(child);
    labels[node] = label;
    return label;
  };
  visit(expr);
  return labels;
}

}  // namespace tarnel
