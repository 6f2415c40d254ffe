// Null arrays: every row null, no slots, rebuilt without metadata.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/null/null_plugin.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

TEST(NullArray, EveryRowIsNull) {
  ArrayRef a = NullArray::make(3);
  EXPECT_EQ(a.dtype(), DType::null());
  EXPECT_TRUE(a.is_canonical());
  EXPECT_EQ(a.validity()->kind(), Validity::Kind::AllInvalid);
  EXPECT_TRUE(a.scalar_at(2, test::LibraryCtx())->is_null());
  EXPECT_EQ(a.nchildren(), 0u);
  // With no slots, even index 0 is out of bounds.
  EXPECT_STOPS((void)a.vtable().slot_name(a, 0), "Other error: NullArray slot_name index 0 out of bounds");
}

// A take holds no values, but its indices must still address rows, through
// the kernel and through a dictionary over null values alike.
TEST(NullArray, TakeChecksEveryIndex) {
  const auto u32s = [](std::vector<uint32_t> v, Validity validity = Validity::non_nullable()) {
    return PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(v), std::move(validity)).into_array();
  };
  // Valid indices are 0 to 4, so 5 is the first one past the end.
  const ArrayRef five = NullArray::make(5);
  struct Case {
    const char* name;
    ArrayRef indices;
    std::string result;  // the length, or the error
  };
  // Indices are checked as unsigned 64-bit numbers, so the int8 value -1 is reported as 2^64 - 1.
  // The check ignores index validity: the 9 under a null index is refused although that row would
  // be null anyway. Index 4 taken twice counts as two rows, hence the length 3. The constant case
  // reaches the same check with indices that are not a primitive array.
  const std::vector<Case> cases = {
      {"in range", u32s({0, 4, 4}), "3"},
      {"none", u32s({}), "0"},
      {"past the end", u32s({0, 5}), "Out of bounds error: index 5 out of bounds from 0 to 5"},
      {"negative", PrimitiveArray::from_values<int8_t>({-1}, Validity::non_nullable()).into_array(),
       "Out of bounds error: index 18446744073709551615 out of bounds from 0 to 5"},
      {"past the end under a null index",
       u32s({0, 9}, Validity::from_array(BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array())),
       "Out of bounds error: index 9 out of bounds from 0 to 5"},
      {"past the end in codes of another encoding", ConstantArray::make(Scalar::from_u32(9), 2),
       "Out of bounds error: index 9 out of bounds from 0 to 5"},
  };
  // A take may fail at once or only when it is executed, so both failures are reduced to the same
  // string. A success is reduced to its length, as every row is null and there are no values to
  // compare.
  const auto outcome = [](TarnelResult<ArrayRef> r) {
    if (!r.ok()) return r.error().to_string();
    ExecutionCtx ctx(array_library_session());
    TarnelResult<ArrayRef> done = execute_until_canonical(std::move(r).value(), ctx);
    return done.ok() ? std::to_string(done->len()) : done.error().to_string();
  };
  ExecutionCtx ctx(array_library_session());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kernel is called directly here and through the array's own take on the next line; both
    // must give the same length or the same message.
    EXPECT_EQ(outcome(NullArray::take(five, c.indices, ctx)), c.result);
    EXPECT_EQ(outcome(five.take(c.indices)), c.result);
  }
  // The direct result is already a null array, before any execution.
  EXPECT_TRUE(NullArray::take(five, u32s({1}), ctx)->is<Null>());
}

TEST(NullArray, AMaskOverNullsIsTheNullsThemselves) {
  const ArrayRef nulls = NullArray::make(3);
  const ArrayRef keep = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
  // Optimizing alone must remove the mask; nothing is executed here. A mask can only turn rows
  // null, and these are null already, so dropping it loses nothing.
  auto masked = ScalarFnArray::new_mask(3, {nulls, keep})->optimized();
  ASSERT_TRUE(masked.ok()) << masked.error().to_string();
  EXPECT_TRUE(masked->is<Null>());
  EXPECT_EQ(masked->len(), 3u);
}

TEST(NullArray, AppendsCountRows) {
  ExecutionCtx ctx(array_library_session());
  // Starting from capacity 0 shows that capacity is no limit on the rows appended: 2 and then 3
  // give 5.
  auto builder = builder_with_capacity(DType::null(), 0);
  ASSERT_TRUE(NullArray::make(2).append_to_builder(*builder, ctx).ok());
  ASSERT_TRUE(NullArray::make(3).append_to_builder(*builder, ctx).ok());
  EXPECT_EQ(builder->finish().len(), 5u);
  // The encoding's own append takes only the null builder.
  const ArrayRef nulls = NullArray::make(2);
  auto other = builder_with_capacity(DType::primitive(PType::I32, Nullability::Nullable), 0);
  // Calling the encoding's function directly bypasses the array's own append method. An i32
  // builder is refused even though its nullable dtype could represent the rows.
  const TarnelResult<void> refused = Null::append_to_builder(nulls.data<Null>(), nulls, *other, ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: append_to_builder for Null requires a NullBuilder");
  // The refusal must come before anything is written, so the builder is still empty.
  EXPECT_EQ(other->len(), 0u);
}

TEST(NullArray, Rebuild) {
  // An empty list of children serves all three calls, so only the metadata and the dtype vary
  // between them.
  ArrayChildrenVec none({});
  auto built = array_plugin<NullPlugin>().deserialize(DType::null(), 4, {}, {}, none, array_library_session());
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->len(), 4u);
  const uint8_t metadata[] = {0, 1};
  EXPECT_EQ(array_plugin<NullPlugin>().deserialize(DType::null(), 4, metadata, {}, none, array_library_session())
                .error()
                .to_string(),
            "Other error: NullArray expects empty metadata, got 2 bytes");
  // A nullable boolean could hold four nulls, but the dtype has to be the null type itself.
  EXPECT_EQ(array_plugin<NullPlugin>()
                .deserialize(DType::boolean(Nullability::Nullable), 4, {}, {}, none, array_library_session())
                .error()
                .to_string(),
            "Other error: NullArray dtype must be DType::Null");
}

}  // namespace
}  // namespace tarnel
