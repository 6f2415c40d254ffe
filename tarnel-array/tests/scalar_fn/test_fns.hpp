/*
 * Supplies small functions, and a reduce node of an unknown kind, that lead the scalar-function
 * framework through its normal paths and its failures. A TestFn keeps no state: its static methods
 * read the TestOptions passed to them, so one id covers all variants and two handles differ by
 * their options alone. The factories at the end set the fields a test cares about and go through
 * test_fn, which leaves the other fields at their defaults.
 */
#pragma once
// Test-only scalar functions. "test.fn" is the identity of its first
// argument (or a constant 7 without arguments), with options that pick the
// behaviours the framework must handle; "test.unit" has no options.

#include <memory>
#include <string>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/execution_args.hpp"
#include "tarnel/array/scalar_fn/session.hpp"

namespace tarnel::test {

struct TestOptions {
  Arity arity = Arity::exact(1);
  std::string label;
  uint64_t extra_rows = 0;       // execute returns this many rows too many
  bool fold_constant = false;    // reduce: a constant only child replaces the node
  bool foreign_node = false;     // reduce: answers with a node that holds no array
  bool canonicalize = false;     // execute: the input run to canonical form

  friend bool operator==(const TestOptions&, const TestOptions&) = default;
  // Equality compares every field, but only the label is hashed. Equal options therefore hash
  // alike, while options that differ only in arity or a flag share a hash and are told apart by
  // equality.
  void hash(Hasher& h) const { h.write_str(label); }
  void fmt_display(std::string& out) const { out += label; }
  void fmt_debug(DebugWriter& w) const { w.record("TestOptions").field("label", label).finish(); }
};

// A node of neither kind the framework knows.
class ForeignNode final : public ReduceNode {
 public:
  TarnelResult<DType> node_dtype() const override { return DType::null(); }
  std::optional<ScalarFnRef> scalar_fn() const override { return std::nullopt; }
  // The child count is 0, so a caller that keeps to the count does not meet this null.
  ReduceNodeRef child(size_t) const override { return nullptr; }
  size_t child_count() const override { return 0; }
};

struct TestFn {
  using Options = TestOptions;
  static Id id() {
    static constinit IdCell cell{"test.fn"};
    return Id::intern_static(cell);
  }
  static Arity arity(const Options& o) { return o.arity; }
  static ChildName child_name(const Options& o, size_t index) {
    // Only an arity of exactly one gets the fixed name; other arities number their children
    // "arg0", "arg1" and so on. The index is not checked against the arity.
    if (o.arity == Arity::exact(1)) return "input";
    return ChildName::owned("arg" + std::to_string(index));
  }
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args) {
    // Without arguments there is no type to pass on, so this is the type of the constant 7 that
    // execute returns in that case.
    if (args.empty()) return DType::primitive(PType::I32, Nullability::NonNullable);
    for (const DType& d : args) {
      if (!(d == args[0])) return TarnelError::other(fmt::format("test.fn needs equal types, got {} and {}", args[0], d));
    }
    return args[0];
  }
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
    if (args.num_inputs() == 0) return ConstantArray::make(Scalar::from_i32(7), args.row_count() + o.extra_rows);
    TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
    // Extra rows win over the input and over canonicalize: with 3 rows and extra_rows = 1 the
    // result is four sevens, whatever the input held. The input is still fetched first, so a
    // failure to get it is returned before this.
    if (o.extra_rows != 0) return ConstantArray::make(Scalar::from_i32(7), args.row_count() + o.extra_rows);
    if (o.canonicalize) return execute_until_canonical(std::move(input), ctx);
    return input;
  }
  // An empty optional means that the node stays as it is. foreign_node is tested first, so it also
  // wins when fold_constant is set.
  static TarnelResult<std::optional<ReduceNodeRef>> reduce(const Options& o, const ReduceNode& node, const ReduceCtx&) {
    if (o.foreign_node) return std::optional<ReduceNodeRef>(std::make_shared<const ForeignNode>());
    if (!o.fold_constant || node.child_count() != 1) return std::optional<ReduceNodeRef>();
    ReduceNodeRef child = node.child(0);
    // as_array() can be null for a node that holds no array, so that test has to come before the
    // one that follows the pointer.
    if (child->as_array() == nullptr || !child->as_array()->is<Constant>()) return std::optional<ReduceNodeRef>();
    return std::optional<ReduceNodeRef>(std::move(child));
  }
  static bool is_fallible(const Options&) { return false; }
};

// Leaves out the optional methods that TestFn defines, reduce and is_fallible, so the table's
// defaults answer for it.
struct UnitFn {
  using Options = EmptyOptions;
  static Id id() {
    static constinit IdCell cell{"test.unit"};
    return Id::intern_static(cell);
  }
  static Arity arity(const Options&) { return Arity::exact(0); }
  // With an arity of 0 no index is valid, so any call here is a programming error and stops.
  static ChildName child_name(const Options&, size_t) { tarnel_stop("unit has no children"); }
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType>) {
    return DType::primitive(PType::I32, Nullability::NonNullable);
  }
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx&) {
    return ConstantArray::make(Scalar::from_i32(1), args.row_count());
  }
};

inline ScalarFnRef test_fn(TestOptions options = {}) { return make_scalar_fn<TestFn>(std::move(options)); }
inline ScalarFnRef labelled(std::string label) {
  TestOptions o;
  o.label = std::move(label);
  return test_fn(std::move(o));
}
inline ScalarFnRef exact(uint64_t n, std::string label = "") {
  TestOptions o;
  o.arity = Arity::exact(n);
  o.label = std::move(label);
  return test_fn(std::move(o));
}
// Without `max` the arity has no upper bound.
inline ScalarFnRef variadic(uint64_t min, std::optional<uint64_t> max = std::nullopt, std::string label = "") {
  TestOptions o;
  o.arity = Arity::variadic(min, max);
  o.label = std::move(label);
  return test_fn(std::move(o));
}
// One behaviour switched on.
inline ScalarFnRef with(bool TestOptions::*flag) {
  // The pointer to member names the flag to set, as in with(&TestOptions::canonicalize). Its type
  // admits only the bool fields, so arity, label and extra_rows need factories of their own.
  TestOptions o;
  o.*flag = true;
  return test_fn(std::move(o));
}
inline ScalarFnRef too_long() {
  TestOptions o;
  o.extra_rows = 1;
  return test_fn(std::move(o));
}

}  // namespace tarnel::test
