// Casts and comparisons of extension arrays go through the storage: a cast to
// the same extension type keeps the wrapper, any other target casts the
// storage itself, and a comparison with the same extension type is the
// storages' comparison.
#include <gtest/gtest.h>

#include "tarnel/testing/tag_extension.hpp"
#include "../struct/cast_compare_testing.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/trace_warn.hpp"

namespace tarnel {
namespace {

using namespace cast_compare_test;
using Rows = std::vector<std::string>;

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32N = DType::primitive(PType::I32, Nullability::Nullable);
// `kTag` and `kTagN` differ in the nullability of their storage, while `kOtherTag` has the same
// storage as `kTag` and differs in the tag alone.
const DType kTag = serde_test::tag(kI32, "t");
const DType kTagN = serde_test::tag(kI32N, "t");
const DType kOtherTag = serde_test::tag(kI32, "u");

// The storage must be i32, because both candidate types wrap i32. Its nullability picks between
// them, so the type handed to `make` matches the storage exactly.
ArrayRef tagged(const ArrayRef& storage) {
  return ExtensionArray::make((storage.dtype().is_nullable() ? kTagN : kTag).as_extension(), storage);
}

class ExtensionKernels : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so no execution state carries over from
  // one to the next.
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(ExtensionKernels, CastsGoThroughTheStorage) {
  const ArrayRef storage = prims<int32_t>({4, 5});
  struct Case {
    const char* name;
    DType target;
    Rows expected;
  };
  // The first target keeps the tag, so its expected rows are rendered from a wrapped array built
  // by hand. The second drops the wrapper, so its rows are plain i64 values.
  const Case cases[] = {
      {"same extension made nullable", kTagN, rows(tagged(prims<int32_t>({4, 5}, Nullability::Nullable)), ctx)},
      {"storage type", DType::primitive(PType::I64, Nullability::NonNullable), {"4i64", "5i64"}},
  };
  for (const Case& c : cases) {
    // The 0 selects the cast's child, the extension array, as the one whose kernels run. The
    // answer has two layers: an error means that a kernel failed, an empty optional that none
    // applied.
    auto cast = run_kernels(cast_parent(tagged(storage), c.target), 0, ctx);
    ASSERT_TRUE(cast.ok()) << c.name << ": " << cast.error().to_string();
    ASSERT_TRUE(cast->has_value()) << c.name;
    EXPECT_EQ((*cast)->dtype(), c.target) << c.name;
    EXPECT_EQ(rows(**cast, ctx), c.expected) << c.name;
  }
  // Another extension type cannot be produced from this storage: the storage cast itself fails.
  auto other = execute_until_canonical(cast_parent(tagged(storage), kOtherTag), ctx);
  EXPECT_FALSE(other.ok());
}

// The sink lambda below captures nothing, so it reaches this list through a function-local static.
// The list outlives a test, so it has to be cleared before use.
std::vector<std::string>& warnings() {
  static std::vector<std::string> seen;
  return seen;
}

// A storage that cannot take the other nullability leaves the cast to the
// executor: the optimizer warns and rewrites nothing, and executing the cast
// reports the storage's refusal.
TEST_F(ExtensionKernels, AStorageThatRefusesTheNullabilityLeavesTheCast) {
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  // Three zero offsets bound two empty strings, and the validity makes both rows null. Such rows
  // have no non-nullable form, which is what makes the storage cast fail.
  const ArrayRef storage = VarBinArray::make(prims<int32_t>({0, 0, 0}), ByteBuffer::empty_aligned(Alignment(1)),
                                             utf8.as_nullable(), Validity::all_invalid())
                               .into_array();
  // Source and target share the tag and differ in nullability alone, so this takes the path that
  // casts the storage and keeps the wrapper.
  const ArrayRef cast =
      cast_parent(ExtensionArray::make(serde_test::tag(utf8.as_nullable(), "t").as_extension(), storage),
                  serde_test::tag(utf8, "t"));
  warnings().clear();
  const TraceWarnSink previous = set_trace_warn_sink(
      [](std::string_view target, std::string_view message) { warnings().push_back(fmt::format("{}|{}", target, message)); });
  auto optimized = cast.optimize(&array_library_session());
  // The earlier sink goes back before the first fatal assertion. An early return from the test
  // would otherwise leave this one installed for later tests.
  set_trace_warn_sink(previous);
  ASSERT_TRUE(optimized.ok()) << optimized.error().to_string();
  EXPECT_FALSE(optimized->has_value());
  // Comparing the whole list also proves that the warning came once. The text before the bar is
  // the target, the rest is the message.
  EXPECT_EQ(warnings(), std::vector<std::string>{"tarnel_array::arrays::extension::compute::cast|Failed to cast storage "
                                                 "array: Invalid argument error: Cannot cast AllInvalid to NonNullable"});
  EXPECT_FALSE(execute_until_canonical(cast, ctx).ok());
}

TEST_F(ExtensionKernels, ComparisonsAreTheStoragesComparisons) {
  // The null makes this column nullable while the constant's type is not, so the kernels must
  // match extension types without regard to nullability.
  const ArrayRef storage = prims<int32_t>({1, std::nullopt, 3, 4});
  // Row by row the pair is less, null, equal, greater. The constant 3 gives the same pattern, so
  // the operators tell themselves apart: Lt yields true, null, false, false and Gte yields false,
  // null, true, true.
  const ArrayRef other_storage = prims<int32_t>({4, 2, 3, 1});
  const ArrayRef constant = ConstantArray::make(Scalar::extension(kTag.as_extension(), Scalar::from_i32(3)), 4);
  const ArrayRef storage_constant = ConstantArray::make(Scalar::from_i32(3), 4);
  for (const Operator op : {Operator::Eq, Operator::NotEq, Operator::Gt, Operator::Gte, Operator::Lt, Operator::Lte}) {
    struct Case {
      const char* name;
      ArrayRef parent;
      // Position of the extension operand whose kernels run: 0 on the left, 1 on the right.
      size_t child;
      ArrayRef expected;
    };
    // Operand order matters. With the constant on the left, Lt asks 3 < 1, 3 < null, 3 < 3 and 3 <
    // 4, giving false, null, false, true, so a kernel that swaps the sides must also turn the
    // operator round.
    const Case cases[] = {
        {"constant on the right", compare_parent(tagged(storage), constant, op), 0,
         compare_parent(storage, storage_constant, op)},
        {"constant on the left", compare_parent(constant, tagged(storage), op), 1,
         compare_parent(storage_constant, storage, op)},
        {"two extension arrays", compare_parent(tagged(storage), tagged(other_storage), op), 0,
         compare_parent(storage, other_storage, op)},
    };
    for (const Case& c : cases) {
      auto compared = run_kernels(c.parent, c.child, ctx);
      ASSERT_TRUE(compared.ok()) << c.name << ": " << compared.error().to_string();
      ASSERT_TRUE(compared->has_value()) << c.name;
      EXPECT_EQ(rows(**compared, ctx), rows(c.expected, ctx)) << c.name << " " << operator_symbol(op);
    }
  }
}

TEST_F(ExtensionKernels, OperandsOfAnotherTypeDecline) {
  const ArrayRef array = tagged(prims<int32_t>({1}));
  // The storage equals that of `array`, so the tag alone can be the reason to decline.
  const ArrayRef other_tag = ExtensionArray::make(kOtherTag.as_extension(), prims<int32_t>({1}));
  struct Case {
    const char* name;
    ArrayRef other;
  };
  const Case cases[] = {
      {"plain array", prims<int32_t>({1})},
      {"another extension type", other_tag},
      {"constant of another extension type",
       ConstantArray::make(Scalar::extension(kOtherTag.as_extension(), Scalar::from_i32(1)), 1)},
  };
  for (const Case& c : cases) {
    auto compared = run_kernels(compare_parent(array, c.other, Operator::Eq), 0, ctx);
    // Declining is a success with no value, which leaves the comparison to other means. An error
    // here would fail the whole expression instead.
    ASSERT_TRUE(compared.ok()) << c.name;
    EXPECT_FALSE(compared->has_value()) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
