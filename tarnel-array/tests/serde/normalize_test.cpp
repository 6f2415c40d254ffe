// Restricting a tree to allowed or canonical encodings, checking and executing.
#include <gtest/gtest.h>

#include "tarnel/testing/encoding_samples.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/serde/normalize.hpp"

namespace tarnel {
namespace {

using namespace serde_samples;

// Exercises check_normalized and normalize on small trees built by struct_of and dict. Checking
// walks from the root down and reports a forbidden encoding as an error, while canonical encodings
// pass even when nothing is allowed. normalize does the same when its options carry no execution
// context; given one, it executes what is forbidden and returns a tree that the check accepts. A
// tree that already passes comes back as the same array either way.
ArrayRef struct_of(std::vector<ArrayRef> fields) {
  std::vector<FieldName> names;
  for (size_t i = 0; i < fields.size(); ++i) names.push_back(FieldName(std::string(1, static_cast<char>('a' + i))));
  // Taken before the call below moves the fields away; it also means that at least one field is
  // needed.
  const uint64_t len = fields.front().len();
  return tarnel_expect(StructArray::new_unchecked(FieldNames(std::move(names)), std::move(fields), len,
                                                  Validity::non_nullable()),
                       "struct");
}

// The rows are 5, 6, 5, the executed form that the tests below compare with.
ArrayRef dict() { return *DictArray::try_new(values<uint8_t>({0, 1, 0}), ints({5, 6})); }

TEST(CheckNormalized, FirstForbiddenNodeInPreOrder) {
  struct Case {
    const char* name;
    ArrayRef array;
    std::unordered_set<Id> allowed;
    std::string error;  // empty when the tree passes
  };
  const ArrayRef constant_in_struct = struct_of({ConstantArray::make(Scalar::from_i32(1), 2), ints({1, 2})});
  // In the grandchild case the allowed dictionary and the canonical struct let the walk reach the
  // constant. With two forbidden children the error names the first field's encoding, so the order
  // of the walk matters.
  const Case cases[] = {
      {"canonical tree, nothing allowed", struct_of({ints({1, 2}), values<double>({1, 2})}), {}, ""},
      {"forbidden root", dict(), {}, "Assertion failed error: normalize forbids encoding (tarnel.dict)"},
      {"allowed root", dict(), {Id("tarnel.dict")}, ""},
      {"forbidden grandchild",
       *DictArray::try_new(values<uint8_t>({0, 1}), constant_in_struct),
       {Id("tarnel.dict")},
       "Assertion failed error: normalize forbids encoding (tarnel.constant)"},
      {"first of two forbidden children", struct_of({dict(), ConstantArray::make(Scalar::from_i32(1), 3)}), {},
       "Assertion failed error: normalize forbids encoding (tarnel.dict)"},
  };
  for (const Case& c : cases) {
    TarnelResult<void> checked = check_normalized(c.array, c.allowed);
    EXPECT_EQ(checked.ok() ? std::string() : checked.error().to_string(), c.error) << c.name;
    // Without an execution context normalizing only checks.
    TarnelResult<ArrayRef> normalized = normalize(c.array, NormalizeOptions{c.allowed, nullptr});
    EXPECT_EQ(normalized.ok() ? std::string() : normalized.error().to_string(), c.error) << c.name;
    if (normalized.ok()) {
      EXPECT_TRUE(normalized->ptr_eq(c.array)) << c.name;
    }
  }
}

TEST(Normalize, ExecutesForbiddenNodesUntilTheyPass) {
  ExecutionCtx ctx(session_with_every_encoding());
  // A tree that passes comes back as the same array.
  const ArrayRef canonical = struct_of({ints({1, 2, 3}), values<uint8_t>({1, 2, 3})});
  EXPECT_TRUE(tarnel_expect(normalize(canonical, {{}, &ctx}), "normalize").ptr_eq(canonical));

  // A forbidden root is executed; then its children are normalized in turn.
  const ArrayRef root = dict();
  const ArrayRef executed = tarnel_expect(normalize(root, {{}, &ctx}), "normalize");
  EXPECT_TRUE(executed.is_canonical());
  EXPECT_TRUE(executed.array_eq(ints({5, 6, 5}), EqPrecision::Value));
  EXPECT_TRUE(check_normalized(executed, {}).ok());

  // A forbidden child is replaced, the allowed parent rebuilt around it.
  const ArrayRef nested = struct_of({dict(), ConstantArray::make(Scalar::from_i32(4), 3)});
  const ArrayRef rebuilt = tarnel_expect(normalize(nested, {{Id("tarnel.constant")}, &ctx}), "normalize");
  // One replaced child is enough to need a new parent.
  EXPECT_FALSE(rebuilt.ptr_eq(nested));
  EXPECT_TRUE(rebuilt.array_eq(struct_of({ints({5, 6, 5}), ConstantArray::make(Scalar::from_i32(4), 3)}),
                               EqPrecision::Value));
  // The constant is allowed, so it must come through as it is and not be expanded into three
  // stored values.
  EXPECT_EQ(rebuilt.nth_child(1)->encoding_id(), Id("tarnel.constant"));
  EXPECT_TRUE(check_normalized(rebuilt, {Id("tarnel.constant")}).ok());
}

}  // namespace
}  // namespace tarnel
