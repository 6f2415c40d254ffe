// Take, zip, casts, masks and slices of view arrays.
#include <gtest/gtest.h>

#include "arrays/varbin/varbin_fixtures.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::ints;
using test::Strings;

const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kUtf8Null = DType::utf8(Nullability::Nullable);

ArrayRef bools(std::initializer_list<bool> values) {
  return BoolArray::from_bools(values, Validity::non_nullable()).into_array();
}

// gtest builds a new fixture object for each test, so no test sees an execution context that
// another has used.
class VarBinViewKernels : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

// ---- take ------------------------------------------------------------------------

TEST_F(VarBinViewKernels, TakeCopiesViewsAndSharesBuffers) {
  // The first value is too long for a view and lives in the data buffer, while the other two are
  // held inline. Both kinds of view are thus copied by the take.
  VarBinViewArray a = test::views({"a value longer than twelve", "b", "c"}, kUtf8);
  // Row 0 is taken twice, so two views of the result refer to the same stored bytes.
  auto taken = a.take(ints<uint16_t>({2, 0, 0}), ctx);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(test::strings_of(taken->array()), (Strings{"c", "a value longer than twelve", "a value longer than twelve"}));
  // Keeping the buffer list as it is means that the buffer index and offset in each copied view
  // stay right without rewriting.
  EXPECT_EQ(taken->buffers(), a.buffers());
  EXPECT_EQ(taken->validity().kind(), Validity::Kind::NonNullable);

  auto none = a.take(ints<uint64_t>({}), ctx);
  // Taking no rows still keeps the data buffer, although no view refers to it.
  EXPECT_EQ(none->len(), 0u);
  EXPECT_EQ(none->buffers()->size(), 1u);
  EXPECT_EQ(test::strings_of(a.take(ints<int64_t>({1}), ctx)->array()),
            test::strings_of(a.take(ints<uint64_t>({1}), ctx)->array()));
}

TEST_F(VarBinViewKernels, TakeWithNullIndices) {
  VarBinViewArray a = test::views({"x", "y"}, kUtf8);
  // The second index holds 100, far past the two rows, but is null. The bounds check must
  // therefore skip null indices, whose stored value has no meaning.
  ArrayRef indices =
      PrimitiveArray::from_values<int8_t>({1, 100}, Validity::from_array(bools({true, false}))).into_array();
  auto taken = a.take(indices, ctx);  // a null index holding an out-of-range value is fine
  ASSERT_TRUE(taken.ok()) << taken.error().to_string();
  // The source has no nulls, so the nullable type comes from the indices alone.
  EXPECT_EQ(taken->dtype(), kUtf8Null);
  EXPECT_EQ(test::strings_of(taken->array()), (Strings{"y", std::nullopt}));
  // There is no source row to copy for a null index, so its place is filled with an empty view.
  EXPECT_TRUE(taken->views()[1].is_empty_view());
}

TEST_F(VarBinViewKernels, TakeOutOfRangeIsAnError) {
  VarBinViewArray a = test::views({"x", "y"}, kUtf8);
  // The index equals the row count, the first value that is out of range.
  EXPECT_EQ(a.take(ints<int32_t>({2}), ctx).error().to_string(),
            "Out of bounds error: index 2 out of bounds from 0 to 2");
  EXPECT_FALSE(a.take(ints<int8_t>({-1}), ctx).ok());
  // A negative index is past any array, also one with more rows than its
  // width's unsigned reading (-1 as u8 would be row 255).
  Strings many(300, std::string("v"));
  VarBinViewArray large = test::views(many, kUtf8);
  EXPECT_FALSE(large.take(ints<int8_t>({-1}), ctx).ok());
}

// ---- zip -------------------------------------------------------------------------

TEST_F(VarBinViewKernels, ZipChoosesRowsByTheMask) {
  VarBinViewArray t = test::views({"true value number one", "t1", "true value number three"}, kUtf8);
  VarBinViewArray f = test::views({"false value number one", std::nullopt, "f2"}, kUtf8Null);
  // Row 0 is true and comes from `t`. Row 1 is false and takes the null of `f`. Row 2 is a null
  // mask entry and takes "f2".
  ArrayRef mask = BoolArray::from_bools({true, false, false}, Validity::from_array(bools({true, true, false})))
                      .into_array();
  auto zipped = t.zip(f, mask, ctx);
  ASSERT_TRUE(zipped.ok()) << zipped.error().to_string();
  EXPECT_EQ(zipped->dtype(), kUtf8Null);
  // A null mask entry takes the row from if_false.
  EXPECT_EQ(test::strings_of(zipped->array()), (Strings{"true value number one", std::nullopt, "f2"}));
  // Each input brings one data buffer, which its own views call buffer 0. With both in one list,
  // the views of one side have to be given a new index.
  EXPECT_EQ(zipped->buffers()->size(), 2u);
}

TEST_F(VarBinViewKernels, ZipOfUniformMasksAndSharedBuffers) {
  VarBinViewArray base = test::views({"shared long value one", "shared long value two"}, kUtf8);
  // A take shares its source's buffers, so `other` holds the rows of `base` in reverse over the
  // same data buffer.
  VarBinViewArray other = *base.take(ints<uint8_t>({1, 0}), ctx);
  auto all_true = base.zip(other, ConstantArray::new_bool(true, 2), ctx);
  ASSERT_TRUE(all_true.ok());
  EXPECT_EQ(test::strings_of(all_true->array()), test::strings_of(base.array()));
  EXPECT_EQ(all_true->buffers()->size(), 1u);  // both inputs over one buffer
  auto all_false = base.zip(other, ConstantArray::new_bool(false, 2), ctx);
  EXPECT_EQ(test::strings_of(all_false->array()), test::strings_of(other.array()));

  // The views still refer to real text, but the validity says that no row counts. The unchecked
  // constructor lets the test put these two together directly.
  VarBinViewArray invalid = VarBinViewArray::new_handle_unchecked(base.views_handle(), base.buffers(), kUtf8Null,
                                                                  Validity::all_invalid());
  // Row 0 comes from the all-null side. It must be null in the result, and its old view must not
  // be carried along. Row 1 comes from `base`.
  auto from_invalid = invalid.zip(base, bools({true, false}), ctx);
  EXPECT_EQ(test::strings_of(from_invalid->array()), (Strings{std::nullopt, "shared long value two"}));
  EXPECT_TRUE(from_invalid->views()[0].is_empty_view());

  // Inputs may differ in nullability, as in the test above with `kUtf8` and `kUtf8Null`, but not
  // between text and bytes.
  EXPECT_EQ(base.zip(test::views({"x", "y"}, DType::binary(Nullability::NonNullable)), bools({true, true}), ctx)
                .error()
                .to_string(),
            "Other error: input arrays to zip must have the same dtype");
}

// ---- cast, mask, slice --------------------------------------------------------------

TEST_F(VarBinViewKernels, NullabilityCasts) {
  VarBinViewArray a = test::views({"a", "b"}, kUtf8);
  // A cast to the array's own type returns the same array, not an equal copy.
  EXPECT_TRUE((*a.cast_reduce(kUtf8))->ptr_eq(a.array()));
  auto nullable = a.cast_reduce(kUtf8Null);
  EXPECT_EQ((**nullable).validity()->kind(), Validity::Kind::AllValid);
  // An empty optional inside a good result means that the array gives no answer to this cast. It
  // is not an error.
  EXPECT_FALSE(a.cast_reduce(DType::binary(Nullability::NonNullable))->has_value());

  VarBinViewArray invalid = VarBinViewArray::new_handle_unchecked(a.views_handle(), a.buffers(), kUtf8Null,
                                                                  Validity::all_invalid());
  // The validity kind alone settles this case, so even the form without a context can refuse it.
  // The executing form refuses it too, with its own message.
  EXPECT_EQ(invalid.cast_reduce(kUtf8).error().to_string(),
            "Invalid argument error: Cannot cast AllInvalid to NonNullable");
  EXPECT_EQ(invalid.cast(kUtf8, ctx).error().to_string(),
            "Invalid argument error: Cannot cast array with invalid values to non-nullable type.");
  // All rows are invalid, but there are none, so no null value stands in the way of the
  // non-nullable type.
  VarBinViewArray empty_invalid = *VarBinViewArray::try_new({}, {}, kUtf8Null, Validity::all_invalid(), ctx);
  EXPECT_TRUE(empty_invalid.cast(kUtf8, ctx)->has_value());

  VarBinViewArray bits = test::views({"a", "b"}, kUtf8Null);
  // The validity is now an array of bits whose values happen to be all true. `cast_reduce` has no
  // context to read them with and leaves the question open, while `cast` executes them, finds no
  // null and can drop the nullability.
  VarBinViewArray with_bits = VarBinViewArray::new_handle_unchecked(
      bits.views_handle(), bits.buffers(), kUtf8Null, Validity::from_array(bools({true, true})));
  EXPECT_FALSE(with_bits.cast_reduce(kUtf8)->has_value());
  EXPECT_EQ((**with_bits.cast(kUtf8, ctx)).dtype(), kUtf8);
}

// Text and bytes differ in more than nullability: neither form of the view
// array's cast answers, nor does the kernel it registers for a cast parent.
TEST_F(VarBinViewKernels, TextAndBytesAreNotCastIntoEachOther) {
  const DType binary = DType::binary(Nullability::NonNullable);
  const struct {
    VarBinViewArray from;
    DType to;
  } cases[] = {
      {test::views({"a", "long enough to live outside the view"}, kUtf8), binary},
      {test::views({"a", "long enough to live outside the view"}, binary), kUtf8Null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} to {}", c.from.dtype(), c.to));
    EXPECT_FALSE(c.from.cast_reduce(c.to)->has_value());
    EXPECT_FALSE(c.from.cast(c.to, ctx)->has_value());
    // The cast is built as a parent over the view array, so that the registered kernel is asked in
    // the same way as the executor would ask it.
    TarnelResult<ArrayRef> parent =
        ScalarFnArray::try_new_with_len(make_scalar_fn<CastFn>(c.to), {c.from.array()}, c.from.len());
    ASSERT_TRUE(parent.ok()) << parent.error();
    // The 0 is the position of the view array among the parent's children. The lookup must succeed
    // and come back empty, since an error here would be a different outcome from a declined cast.
    TarnelResult<std::optional<ArrayRef>> kernel =
        KernelSession::lookup_execute_parent(*parent, c.from.array(), 0, ctx.kernels(), ctx);
    ASSERT_TRUE(kernel.ok()) << kernel.error();
    EXPECT_FALSE(kernel->has_value());
  }
}

TEST_F(VarBinViewKernels, MaskAndSlice) {
  VarBinViewArray a = test::views({"a", "b", "a value longer than twelve", "d", "e"}, kUtf8);
  // A true entry keeps the row and a false one makes it null, so rows 1 and 4 are lost.
  auto masked = a.mask(bools({true, false, true, true, false}));
  ASSERT_TRUE(masked.ok());
  EXPECT_EQ(test::strings_of(*masked), (Strings{"a", std::nullopt, "a value longer than twelve", "d", std::nullopt}));

  // A slice over the full range returns the array itself.
  EXPECT_TRUE(a.slice(0, 5)->ptr_eq(a.array()));
  EXPECT_EQ(a.slice(2, 2)->len(), 0u);
  auto sliced = a.slice(1, 3);
  ASSERT_TRUE(sliced.ok());
  EXPECT_EQ(test::strings_of(*sliced), (Strings{"b", "a value longer than twelve"}));
  // Slicing narrows the views and leaves the data buffers whole, so "a value longer than twelve"
  // is still found through its old index and offset.
  EXPECT_EQ(VarBinViewArray::from_array(*sliced)->buffers(), a.buffers());
  // Rows 1 to 3 of the masked array start with a null, which shows that the validity is sliced
  // together with the views.
  EXPECT_EQ(test::strings_of(*VarBinViewArray::from_array(*masked)->slice(1, 4)),
            (Strings{std::nullopt, "a value longer than twelve", "d"}));
}

}  // namespace
}  // namespace tarnel
