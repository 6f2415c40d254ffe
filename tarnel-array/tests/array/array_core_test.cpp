// The array handle and the generic table adapter, seen through the primitive encoding.
#include <gtest/gtest.h>

#include "tarnel/array/array/adapter_impl.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/scalar_fn/fns/binary/operator.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// The non-nullable validity leaves the array without a validity child, so it has no slots to walk
// or rewrite.
ArrayRef ints(std::vector<int32_t> values) {
  return PrimitiveArray::from_values<int32_t>(values, Validity::non_nullable()).array();
}

// Reads the same array through the handle and through its encoding's table. The table's functions
// take the array as an argument, so one table can serve many arrays.
TEST(ArrayHandle, CommonFieldsAndTableAnswers) {
  ArrayRef a = ints({1, 2, 3});
  EXPECT_EQ(a.encoding_id().as_str(), "tarnel.primitive");
  EXPECT_EQ(a.len(), 3u);
  EXPECT_EQ(a.dtype().to_string(), "i32");
  EXPECT_TRUE(a.is_canonical());
  EXPECT_EQ(a.nchildren(), 0u);
  EXPECT_TRUE(a.children().empty());
  // Asking for a child past the end gives an empty optional rather than an error or a stop.
  EXPECT_FALSE(a.nth_child(0).has_value());
  EXPECT_EQ(a.vtable().nbuffers(a), 1u);
  EXPECT_EQ(a.vtable().buffer_names(a), std::vector<std::string>{"values"});
  std::string metadata;
  a.vtable().fmt_metadata(a, metadata);
  EXPECT_EQ(metadata, "ptype: i32");
}

TEST(ArrayHandle, ScalarAtChecksBounds) {
  ArrayRef a = ints({7, 8});
  EXPECT_EQ(a.scalar_at(1, test::LibraryCtx())->as_primitive().typed_value<int32_t>(), 8);
  // Index 2 equals the length and is therefore the first invalid one. The failure comes back as an
  // error in the result, so the caller can recover from it.
  EXPECT_EQ(a.scalar_at(2, test::LibraryCtx()).error().to_string(), "Out of bounds error: index 2 out of bounds from 0 to 2");
}

// Separately built arrays hold separate buffers. Equal contents therefore satisfy Value but not
// Identity, and c differs in its last element, which Value must notice.
TEST(ArrayHandle, EqualityNeedsTheSameEncodingAndData) {
  ArrayRef a = ints({1, 2}), b = ints({1, 2}), c = ints({1, 3});
  EXPECT_TRUE(a.vtable().array_eq(a, b, EqPrecision::Value));
  EXPECT_FALSE(a.vtable().array_eq(a, b, EqPrecision::Identity));
  EXPECT_FALSE(a.vtable().array_eq(a, c, EqPrecision::Value));
}

TEST(ArrayHandle, DebugForm) {
  ArrayRef a = ints({5});
  // The inner text is taken from the data's own debug form, so this test fixes only the wrapper
  // around it and the order of its fields.
  EXPECT_EQ(to_debug_string(a),
            "Array { encoding: Id(\"tarnel.primitive\"), dtype: Primitive(I32, NonNullable), len: 1, data: ArrayData "
            "{ encoding: Id(\"tarnel.primitive\"), inner: " +
                to_debug_string(a.data<Primitive>()) + " } }");
}

TEST(ArrayHandle, StatisticsAreSharedByClones) {
  ArrayRef a = ints({1});
  // Copying the handle does not copy the statistics: both handles reach one cell, and a value set
  // through b is read back through a.
  ArrayRef b = a;
  // Shows the cell starts empty, so the later reading through a can only come from the write
  // through b.
  EXPECT_TRUE(a.statistics().to_owned().empty());
  b.statistics().set(Stat::Max, StatValue{Scalar::from_i32(1), Precision::Exact});
  EXPECT_TRUE(a.statistics().get(Stat::Max).has_value());
}

TEST(ArrayHandle, CanonicalArraysExecuteToThemselves) {
  ArrayRef a = ints({1, 2});
  // Set before execution so that the last check can show the statistic is still there afterwards.
  a.statistics().set(Stat::NullCount, StatValue{Scalar::from_u64(0), Precision::Exact});
  ExecutionCtx ctx(array_library_session());
  auto done = execute_until_canonical(a, ctx);
  ASSERT_TRUE(done.ok());
  // Pointer equality, not equal contents: an array that is already canonical must come back as the
  // same record, without a copy.
  EXPECT_TRUE(done->ptr_eq(a));
  // The table's single step has to agree with the full loop above: it reports Done and hands back
  // the very array it was given.
  auto step = a.vtable().execute_with_stats(a, ctx);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step->kind, ExecutionStep::Kind::Done);
  EXPECT_TRUE(step->array.ptr_eq(a));
  EXPECT_TRUE(a.statistics().get(Stat::NullCount).has_value());
}

// An encoding that no array here has, to test type identity.
struct Other {
  using Data = PrimitiveData;
  // This name, not the id, is what the failed downcast prints.
  static constexpr std::string_view type_name = "test::Other";
  static Id id() { return Id("test.other"); }
  static TarnelResult<Validity> validity(const Data&, const ArrayRef&) { return Validity::non_nullable(); }
  static TarnelResult<Scalar> scalar_at(const Data&, const ArrayRef&, uint64_t, ExecutionCtx&) { return Scalar(); }
};

// Other shares PrimitiveData with the primitive encoding, so a check of the data type alone would
// accept it. The encoding itself has to be compared.
TEST(ArrayHandle, DowncastToAnotherEncodingStops) {
  ArrayRef a = ints({1});
  EXPECT_FALSE(a.is<Other>());
  // Two ways to ask for the data: data_if answers a mismatch with a null pointer, while data
  // treats it as a broken precondition and stops.
  EXPECT_EQ(a.data_if<Other>(), nullptr);
  EXPECT_STOPS((void)a.data<Other>(), "Other error: Failed to downcast to test::Other");
  // Type identity decides, not the values: a constant of the same type is no primitive array.
  const ArrayRef constant = ConstantArray::make(Scalar::from_i32(1), 1);
  // The typed wrapper follows the same split: from_array reports the mismatch as an empty
  // optional, where data<Primitive>() stops.
  EXPECT_FALSE(PrimitiveArray::from_array(constant).has_value());
  EXPECT_STOPS((void)constant.data<Primitive>(),
               "Other error: Failed to downcast to tarnel_array::arrays::primitive::vtable::Primitive");
  // An encoding's execute operation handed another encoding's array.
  const ArrayVTable& bool_table = BoolArray::from_bools({true}, Validity::non_nullable()).array().vtable();
  // The boolean table is called directly with a primitive array, which skips the usual dispatch
  // through the array's own table. The message holds an outer context line and the inner error
  // beneath it.
  EXPECT_STOPS(
      {
        ExecutionCtx ctx(array_library_session());
        (void)bool_table.execute(a, ctx);
      },
      "Failed to downcast array for execute:\n  Other error: Failed to downcast array for execute");
}

// The validity array becomes slot 0, the one slot that the tests below replace, remove or put
// back.
ArrayRef nullable_ints(std::vector<int32_t> values, ArrayRef validity) {
  return PrimitiveArray::from_values<int32_t>(values, Validity::from_array(std::move(validity))).array();
}

ArrayRef bits_as_u8(std::vector<uint8_t> values) {
  // Stands in for a boolean child where only the slot mechanics matter.
  return PrimitiveArray::from_values<uint8_t>(values, Validity::non_nullable()).array();
}

// with_slots may swap children but not change the shape of the parent. Each attempt runs on a
// fresh handle, ArrayRef(a), so a stays usable for the next one.
TEST(ArraySlots, RebuildChecksShapeOfEverySlot) {
  ArrayRef child = bits_as_u8({1, 1});
  ArrayRef a = nullable_ints({1, 2}, child);
  // Both of these slots are also absent, yet the error names the count: the number of slots is
  // compared before any single slot is looked at.
  ArraySlots more(2);
  EXPECT_EQ(ArrayRef(a).with_slots(more).error().to_string(),
            "Other error: slot count changed from 1 to 2 during physical rewrite");
  ArraySlots absent(1);
  EXPECT_EQ(ArrayRef(a).with_slots(absent).error().to_string(),
            "Other error: slot 0 presence changed during physical rewrite");
  // Still u8, so the length is the only thing that differs: one row against two.
  ArraySlots shorter{bits_as_u8({1})};
  EXPECT_EQ(ArrayRef(a).with_slots(shorter).error().to_string(),
            "Other error: slot 0 len changed from 2 to 1 during physical rewrite");
  // Two rows as before, so the length check passes and the dtype check is the one that answers.
  ArraySlots retyped{ints({1, 1})};
  EXPECT_EQ(ArrayRef(a).with_slots(retyped).error().to_string(),
            "Other error: slot 0 dtype changed from u8 to i32 during physical rewrite");
  // With one slot, 0 is the only valid index. The child itself would fit, so the index alone
  // causes the error.
  EXPECT_EQ(ArrayRef(a).with_slot(1, child).error().to_string(),
            "Other error: slot index 1 out of bounds for array with 1 slots");
  // New contents of the same length and dtype are accepted. The result is another record, because
  // a still holds the old one.
  auto rebuilt = ArrayRef(a).with_slot(0, bits_as_u8({0, 1}));
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_FALSE(rebuilt->ptr_eq(a));
}

// A uniquely held record can be edited in place, while a shared one must be copied first.
// Otherwise the other holders would see their child vanish.
TEST(ArraySlots, TakeAndPutEditInPlaceOnlyWhenUnique) {
  ArrayRef child = bits_as_u8({1, 1});
  ArrayRef unique = nullable_ints({1, 2}, child);
  // Kept only to compare addresses after the moves below. The record lives on because ownership
  // passes along from unique to parent to put.
  const ArrayData* record = &unique.record();
  auto [parent, taken] = std::move(unique).take_slot_unchecked(0);
  EXPECT_EQ(&parent.record(), record);
  // Between take and put the parent has an absent slot where its child was, so it should not be
  // used as a whole array until the slot is filled again.
  EXPECT_FALSE(static_cast<bool>(parent.slots()[0]));
  EXPECT_TRUE(taken.ptr_eq(child));
  auto put = std::move(parent).put_slot_unchecked(0, taken);
  ASSERT_TRUE(put.ok());
  EXPECT_EQ(&put->record(), record);

  ArrayRef shared = nullable_ints({1, 2}, child);
  // This second handle is what makes the record shared. Moving shared away does not change that,
  // so take has to work on a copy.
  ArrayRef other_holder = shared;
  auto [copy, taken2] = std::move(shared).take_slot_unchecked(0);
  EXPECT_NE(&copy.record(), &other_holder.record());
  EXPECT_TRUE(static_cast<bool>(other_holder.slots()[0]));  // the old parent keeps its child
  // The copy shares the old parent's statistics cell.
  copy.statistics().set(Stat::Min, StatValue{Scalar::from_i32(1), Precision::Exact});
  EXPECT_TRUE(other_holder.statistics().get(Stat::Min).has_value());
  // The slot of copy was emptied by the take above. Taking it once more breaks the precondition
  // that the slot is present, which stops instead of returning an error.
  EXPECT_STOPS((void)std::move(copy).take_slot_unchecked(0), "assertion failed: take_slot_unchecked cannot take an absent slot");
}


// An encoding whose answers each test chooses, to see the checks the adapter
// puts around what any encoding returns.
struct LiarData {
  ArrayRef answer;          // its validity array and its parent reduction
  uint64_t extra_rows = 0;  // rows it appends to a builder beyond its own
};

// Each hook passes on what LiarData holds without checking it, so any complaint a test sees comes
// from the adapter around the encoding.
struct Liar {
  using Data = LiarData;
  static constexpr std::string_view type_name = "test::Liar";
  static Id id() { return Id("test.liar"); }
  static TarnelResult<Scalar> scalar_at(const Data&, const ArrayRef& a, uint64_t, ExecutionCtx&) {
    return Scalar::null(a.dtype());
  }
  static TarnelResult<Validity> validity(const Data& d, const ArrayRef&) { return Validity::from_array(d.answer); }
  // Ignores which parent asks and from which child position, so the answer is offered for whatever
  // array the liar is placed under.
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& d, const ArrayRef&, const ArrayRef&, size_t) {
    return std::optional<ArrayRef>(d.answer);
  }
  static TarnelResult<void> append_to_builder(const Data& d, const ArrayRef& a, ArrayBuilder& b, ExecutionCtx&) {
    // With two rows and extra_rows of 1 this appends three nulls, one more than the array's length
    // promises.
    b.append_nulls(a.len() + d.extra_rows);
    return ok();
  }
};

// Nullable because the encoding answers with null scalars, null rows and a validity array.
const DType kNullableI32 = DType::primitive(PType::I32, Nullability::Nullable);

// The answer stays inside the data and is not put in a slot, so it is not a child of the array.
ArrayRef liar(uint64_t len, LiarData data) {
  return into_array(ArrayParts<Liar>{std::move(data), kNullableI32, len, ArraySlots{}, std::nullopt});
}

ArrayRef bools(std::vector<bool> values, Nullability n = Nullability::NonNullable) {
  // std::vector<bool> packs its elements and cannot be viewed as a span, so they are first spread
  // out to one byte each.
  std::vector<uint8_t> bytes(values.begin(), values.end());
  const std::span<const bool> view(reinterpret_cast<const bool*>(bytes.data()), bytes.size());
  // all_valid() makes the dtype nullable without making any row null, so cases can vary
  // nullability while the bits stay the same.
  return BoolArray::from_bools(view, n == Nullability::Nullable ? Validity::all_valid() : Validity::non_nullable())
      .array();
}

TEST(ArrayAdapter, ChecksTheValidityAnEncodingAnswers) {
  const struct {
    const char* name;
    ArrayRef answer;
    std::string expected;
  } cases[] = {
      {"right shape", bools({true, false}), "ok"},
      {"too short", bools({true}), "Other error: Validity array length mismatch"},
      // The length is checked first.
      {"too short and nullable", bools({true}, Nullability::Nullable), "Other error: Validity array length mismatch"},
      {"nullable", bools({true, false}, Nullability::Nullable),
       "Other error: Validity array is not non-nullable boolean: test.liar"},
  };
  for (const auto& c : cases) {
    // The liar has two rows, so an answer must be a non-nullable boolean array of two rows. The
    // second and third cases give one row, the fourth a nullable dtype.
    TarnelResult<Validity> validity = liar(2, {c.answer}).validity();
    EXPECT_EQ(validity.ok() ? "ok" : validity.error().to_string(), c.expected) << c.name;
  }
}

// The optimizer asks every child of a lazy array to rewrite its parent; a
// rewrite of another shape than the parent's is refused, length first.
TEST(ArrayAdapter, ChecksTheParentReductionAnEncodingAnswers) {
  // Comparing two nullable i32 arrays of two rows gives a nullable boolean of two rows, which is
  // the shape a replacement for the parent must have.
  const ArrayRef parent_sized = bools({true, false}, Nullability::Nullable);
  const struct {
    const char* name;
    ArrayRef answer;
    std::string expected;
  } cases[] = {
      {"right shape", parent_sized, "ok"},
      {"too short", bools({true}, Nullability::Nullable),
       "Other error: Reduced array length mismatch from tarnel.binary to tarnel.bool"},
      {"too short, of another type", ints({1}),
       "Other error: Reduced array length mismatch from tarnel.binary to tarnel.primitive"},
      {"another type", ints({1, 2}),
       "Other error: Reduced array dtype mismatch from tarnel.binary to tarnel.primitive"},
  };
  for (const auto& c : cases) {
    // The liar is the first operand, so the optimizer reaches its reduce_parent. The errors name
    // the parent's encoding first and then that of the answer.
    TarnelResult<ArrayRef> parent =
        ScalarFnArray::new_binary(2, Operator::Eq, {liar(2, {c.answer}), nullable_ints({1, 2}, bools({true, true}))});
    // Building the lazy comparison succeeds in each case. A bad answer shows up only once
    // optimized() asks the children to reduce.
    ASSERT_TRUE(parent.ok()) << parent.error().to_string();
    TarnelResult<ArrayRef> optimized = parent->optimized();
    EXPECT_EQ(optimized.ok() ? "ok" : optimized.error().to_string(), c.expected) << c.name;
  }
}

// A wrong builder or a wrong row count stops here, unlike the validity and reduction checks above,
// which return errors.
TEST(ArrayAdapterDeath, BuildersOfAnotherTypeOrGrowthStop) {
  ExecutionCtx ctx(array_library_session());
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(kNullableI32, 4);
  // An honest append of two rows. It also leaves the builder at length 2, on which the numbers of
  // the last check depend.
  ASSERT_TRUE(liar(2, {}).append_to_builder(*builder, ctx).ok());
  EXPECT_EQ(builder->len(), 2u);

  std::unique_ptr<ArrayBuilder> of_i64 = builder_with_capacity(DType::primitive(PType::I64, Nullability::Nullable), 4);
  // The builder must have exactly the array's dtype. Here both are nullable and only the integer
  // width differs.
  EXPECT_STOPS((void)liar(2, {}).append_to_builder(*of_i64, ctx),
               "Other error: Builder dtype mismatch: expected i32?, got i64?");
  // The builder already holds 2 rows and the array has 2, so 4 are expected. The extra row makes
  // it 2 + 2 + 1 = 5. The empty answer is not read when appending.
  EXPECT_STOPS((void)liar(2, {ArrayRef(), 1}).append_to_builder(*builder, ctx),
               "assertion `left == right` failed: Builder length mismatch after writing array for encoding "
               "test.liar\n  left: 4\n right: 5");
}

}  // namespace
}  // namespace tarnel
