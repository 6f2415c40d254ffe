// Take, filter, casts, masks and slices of offset arrays.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/stops.hpp"
#include "array/device_buffer_fake.hpp"
#include "varbin_fixtures.hpp"

namespace tarnel {
namespace {

using test::buffer_of;
using test::ints;
using test::Strings;

// Runs take, filter, cast, mask and slice on offset arrays and checks rows, offsets, validity
// forms and exact error texts. Take and filter write the kept rows' bytes into a new buffer with
// offsets from 0, while a slice or a nullability cast keeps the byte buffer and a mask keeps the
// offsets. Methods named reduce_ decide without an execution context and return an empty optional
// when they would have to read data. Bad indices and offsets come back as errors; broken
// preconditions stop the program, which EXPECT_STOPS catches.
const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kUtf8Null = DType::utf8(Nullability::Nullable);

// Never null itself; the tests use it both as a mask and as the bits of a validity array.
ArrayRef bools(std::initializer_list<bool> values) {
  return BoolArray::from_bools(values, Validity::non_nullable()).into_array();
}

// The argument must be an offset array whose offsets have exactly the type asked for. The offsets
// are copied, so the vector does not depend on the array.
template <class O>
std::vector<O> offsets_of(const ArrayRef& a) {
  auto p = PrimitiveArray::from_array(VarBinArray::from_array(a)->offsets());
  auto s = p->template as_slice<O>();
  return {s.begin(), s.end()};
}

class VarBinKernels : public ::testing::Test {
 protected:
  // A new fixture object is made for each test, so no test inherits another's context.
  ExecutionCtx ctx{array_library_session()};
};

// ---- take ------------------------------------------------------------------------

TEST_F(VarBinKernels, TakeCopiesTheRowsBytes) {
  // Offsets that do not start at 0: only the taken rows' bytes are copied.
  VarBinArray a = VarBinArray::make(ints<int32_t>({100, 103, 103, 110}), buffer_of(std::string(100, '-') + "abcdefghij"),
                                    kUtf8, Validity::non_nullable());
  // The taken rows have 7, 3, 7 and 0 bytes, which gives the offsets 0, 7, 10, 17, 17. Row 2 is
  // asked for twice and its bytes are written twice.
  auto taken = a.take(ints<uint8_t>({2, 0, 2, 1}), ctx);
  ASSERT_TRUE(taken.ok()) << taken.error().to_string();
  EXPECT_EQ(test::strings_of(*taken), (Strings{"defghij", "abc", "defghij", ""}));
  EXPECT_EQ(offsets_of<int32_t>(*taken), (std::vector<int32_t>{0, 7, 10, 17, 17}));
  EXPECT_EQ(VarBinArray::from_array(*taken)->bytes().len(), 17u);
  EXPECT_EQ(taken->validity()->kind(), Validity::Kind::NonNullable);
}

// A take may repeat rows, so its bytes can outgrow the source's offset type. Offsets narrower than
// 32 bits therefore become 32 bits wide, and wider ones keep their width.
TEST_F(VarBinKernels, TakeWidensTheOffsetsKeepingTheirSign) {
  const Strings values{"a", "bc"};
  struct Case {
    VarBinArray array;
    PType expected;
  };
  const Case cases[] = {
      {test::varbin<uint8_t>(values, kUtf8), PType::U32},  {test::varbin<uint16_t>(values, kUtf8), PType::U32},
      {test::varbin<uint32_t>(values, kUtf8), PType::U32}, {test::varbin<uint64_t>(values, kUtf8), PType::U64},
      {test::varbin<int8_t>(values, kUtf8), PType::I32},   {test::varbin<int16_t>(values, kUtf8), PType::I32},
      {test::varbin<int32_t>(values, kUtf8), PType::I32},  {test::varbin<int64_t>(values, kUtf8), PType::I64},
  };
  for (const Case& c : cases) {
    auto taken = c.array.take(ints<int64_t>({1, 0}), ctx);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(VarBinArray::from_array(*taken)->offsets().dtype().as_ptype(), c.expected);
    EXPECT_EQ(test::strings_of(*taken), (Strings{"bc", "a"}));
  }
}

TEST_F(VarBinKernels, TakeWithNulls) {
  VarBinArray a = test::varbin({"a", std::nullopt, "ccc"}, kUtf8Null);
  auto mixed = a.take(ints<uint32_t>({2, 1, 0}), ctx);
  EXPECT_EQ(test::strings_of(*mixed), (Strings{"ccc", std::nullopt, "a"}));
  // The source's validity is an array of bits, and the result's form is chosen from the rows
  // actually taken: mixed here, all valid or all null in the next takes.
  EXPECT_EQ(mixed->validity()->kind(), Validity::Kind::Array);
  // The null row adds no bytes, hence the repeated 3.
  EXPECT_EQ(offsets_of<int32_t>(*mixed), (std::vector<int32_t>{0, 3, 3, 4}));
  EXPECT_EQ(a.take(ints<uint32_t>({0, 2}), ctx)->validity()->kind(), Validity::Kind::AllValid);
  EXPECT_EQ(a.take(ints<uint32_t>({1, 1}), ctx)->validity()->kind(), Validity::Kind::AllInvalid);
  // With no rows there is no null to report, so an empty take of a nullable array counts as all
  // valid.
  EXPECT_EQ(a.take(ints<uint32_t>({}), ctx)->validity()->kind(), Validity::Kind::AllValid);

  // A null index gives a null row whatever its value; nullable indices make the type nullable.
  VarBinArray plain = test::varbin({"x", "y"}, kUtf8);
  // 999 is far outside the two rows, but that index is null and is not held against the bounds.
  ArrayRef nullable_indices = PrimitiveArray::from_values<int32_t>({1, 999}, Validity::from_array(bools({true, false})))
                                  .into_array();
  // The largest u64 index names no row; it must not wrap past the check.
  EXPECT_EQ(plain.take(ints<uint64_t>({0, UINT64_MAX}), ctx).error().to_string(),
            "Out of bounds error: index 18446744073709551615 out of bounds from 0 to 2");
  auto with_null_index = plain.take(nullable_indices, ctx);
  ASSERT_TRUE(with_null_index.ok());
  EXPECT_EQ(with_null_index->dtype(), kUtf8Null);
  EXPECT_EQ(test::strings_of(*with_null_index), (Strings{"y", std::nullopt}));
  // No index is null here, yet their nullable type still makes the result's type nullable.
  ArrayRef valid_nullable = PrimitiveArray::from_values<int32_t>({1}, Validity::all_valid()).into_array();
  auto all_valid = plain.take(valid_nullable, ctx);
  EXPECT_EQ(all_valid->dtype(), kUtf8Null);
  EXPECT_EQ(all_valid->validity()->kind(), Validity::Kind::AllValid);

  VarBinArray all_null = VarBinArray::make(ints<int32_t>({0, 0, 0}), ByteBuffer(), kUtf8Null, Validity::all_invalid());
  // Every result row is null whatever the index, so even 7 passes in an array of two rows.
  auto nulls = all_null.take(ints<uint64_t>({1, 0, 7}), ctx);  // index values are not examined
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(nulls->validity()->kind(), Validity::Kind::AllInvalid);
  // Three null rows still need four offsets, all 0 because no bytes are written.
  EXPECT_EQ(offsets_of<int32_t>(*nulls), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST_F(VarBinKernels, TakeOfBadIndicesOrOffsetsIsAnError) {
  VarBinArray a = test::varbin({"a", "b"}, kUtf8);
  EXPECT_EQ(a.take(ints<int32_t>({2}), ctx).error().to_string(),
            "Out of bounds error: index 2 out of bounds from 0 to 2");
  // -1 read as u32 is 4294967295.
  EXPECT_EQ(a.take(ints<int32_t>({-1}), ctx).error().to_string(),
            "Out of bounds error: index 4294967295 out of bounds from 0 to 2");
  // A signed index type narrower than 32 bits is accepted as long as the value is in range.
  EXPECT_TRUE(a.take(ints<int8_t>({1}), ctx).ok());
  VarBinArray backwards = VarBinArray::make(ints<int32_t>({0, 3, 1}), buffer_of("abc"),
                                            DType::binary(Nullability::NonNullable), Validity::non_nullable());
  // Building accepted these offsets. Row 1 would run from 3 back to 1, and the take reports that
  // before copying anything for it.
  EXPECT_EQ(backwards.take(ints<int32_t>({1}), ctx).error().to_string(),
            "Invalid argument error: Offsets 3..1 of row 1 are out of range for 3 bytes");
}

// ---- filter ----------------------------------------------------------------------

Mask mask_of(std::initializer_list<bool> bits) {
  // Bits are appended in the order given, so the first one stands for row 0.
  std::vector<bool> v(bits);
  BitBufferMut b = BitBufferMut::with_capacity(v.size());
  for (bool x : v) b.append(x);
  return Mask::from_buffer(std::move(b).freeze());
}

TEST_F(VarBinKernels, FilterByRunsAndByPositionsAgree) {
  const std::string data = std::string(100, '-') + "abc" + "defghij" + "k";
  VarBinArray a = VarBinArray::make(ints<uint32_t>({100, 103, 103, 110, 111}), buffer_of(data), kUtf8,
                                    Validity::non_nullable());
  Mask mask = mask_of({true, false, true, true});  // density 0.75: runs
  auto by_runs = a.filter(mask, ctx);
  ASSERT_TRUE(by_runs.ok());
  // The kept rows have 3, 7 and 1 bytes. The offsets are rebased, so the 100 leading bytes leave
  // no trace in them.
  EXPECT_EQ(offsets_of<uint32_t>(*by_runs), (std::vector<uint32_t>{0, 3, 10, 11}));
  EXPECT_EQ(test::text_of(VarBinArray::from_array(*by_runs)->bytes().expect_host()), "abcdefghijk");
  // The same three rows given as positions instead of a mask, with their count.
  auto by_positions = a.filter_by_indices(mask.values()->indices(), 3, ctx);
  // Compares contents, so it holds only if both roads write the same offsets and bytes.
  EXPECT_TRUE(by_positions->vtable().array_eq(*by_positions, *by_runs, EqPrecision::Value));
  EXPECT_TRUE(VarBinArray::from_array(*by_runs)->offsets().statistics().get(Stat::IsSorted).has_value());

  // Row 2 null: run [2, 4) is walked row by row.
  VarBinArray with_null = VarBinArray::make(ints<uint32_t>({100, 103, 103, 110, 111}), buffer_of(data), kUtf8Null,
                                            Validity::from_array(bools({true, true, false, true})));
  auto walked = with_null.filter(mask, ctx);
  // Row 2 covers 7 bytes in the source, but they are dropped because the row is null, which leaves
  // 0, 3, 3, 4. Copying the whole run at once would have kept them.
  EXPECT_EQ(offsets_of<uint32_t>(*walked), (std::vector<uint32_t>{0, 3, 3, 4}));
  EXPECT_EQ(test::strings_of(*walked), (Strings{"abc", std::nullopt, "k"}));
}

TEST_F(VarBinKernels, FilterDensityThreshold) {
  // The masks keep two, one and three of the four rows, densities 0.5, 0.25 and 0.75, so the
  // threshold is met exactly, missed and passed.
  VarBinArray a = test::varbin<int16_t>({"a", "", "b", std::nullopt}, kUtf8Null);
  for (Mask mask : {mask_of({true, true, false, false}), mask_of({true, false, false, false}),
                    mask_of({false, true, true, true})}) {
    auto result = a.filter(mask, ctx);
    ASSERT_TRUE(result.ok());
    // Filtering well-ordered offsets cannot add bytes, so the narrow type is kept where a take
    // would widen it.
    EXPECT_EQ(VarBinArray::from_array(*result)->offsets().dtype().as_ptype(), PType::I16);
    Strings expected;
    const Strings all = test::strings_of(a.array());
    for (uint64_t i = 0; i < 4; ++i) {
      if (mask.values()->bit_buffer().value(i)) expected.push_back(all[i]);
    }
    EXPECT_EQ(test::strings_of(*result), expected);
  }
}

TEST_F(VarBinKernels, FilterValidityForms) {
  VarBinArray all_null = VarBinArray::make(ints<int32_t>({0, 0, 0, 0}), ByteBuffer(), kUtf8Null,
                                           Validity::all_invalid());
  auto nulls = all_null.filter(mask_of({true, false, true}), ctx);
  EXPECT_EQ(nulls->validity()->kind(), Validity::Kind::AllInvalid);
  // Two rows are kept, so there are three offsets.
  EXPECT_EQ(offsets_of<int32_t>(*nulls), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(test::varbin({"a", "b"}, kUtf8).filter(mask_of({false, true}), ctx)->validity()->kind(),
            Validity::Kind::NonNullable);
  // The only null was filtered out, and the result is known to be all valid instead of carrying an
  // array of true bits.
  EXPECT_EQ(test::varbin({"a", std::nullopt}, kUtf8Null).filter(mask_of({true, false}), ctx)->validity()->kind(),
            Validity::Kind::AllValid);
  // The kernel requires a mask with both kept and dropped rows; uniform masks must be settled by
  // the caller first.
  EXPECT_STOPS((void)all_null.filter(Mask::new_true(3), ctx), "AllTrue and AllFalse are handled by filter fn");
}

TEST_F(VarBinKernels, FilterOfCorruptOffsetsIsAnError) {
  const DType binary = DType::binary(Nullability::NonNullable);
  // -5 ends row 0 and starts row 1, so a mask that keeps either row runs into it.
  VarBinArray negative = VarBinArray::make(ints<int32_t>({0, -5, 2}), buffer_of("abc"), binary, Validity::non_nullable());
  EXPECT_EQ(negative.filter(mask_of({false, true}), ctx).error().to_string(),
            "Other error: Failed to convert offset to usize: -5");
  // Density 0.5: the run path reads the run's first and last offsets.
  EXPECT_EQ(negative.filter(mask_of({true, false}), ctx).error().to_string(),
            "Other error: Failed to convert offset to usize: -5");
  // Falling offsets between kept rows could overflow the offsets type: an error, not a stop.
  VarBinArray falling = VarBinArray::make(ints<uint8_t>({0, 200, 0, 200}), buffer_of(std::string(200, 'x')), binary,
                                          Validity::non_nullable());
  // Rows 0 and 2 both span 0..200. Their sum, 400, does not fit a u8 although each single offset
  // does.
  EXPECT_EQ(falling.filter(mask_of({true, false, true}), ctx).error().to_string(),
            "Invalid argument error: Filtered values of 400 bytes do not fit offsets of type u8");
}

// ---- cast, mask, slice --------------------------------------------------------------

TEST_F(VarBinKernels, NullabilityCasts) {
  VarBinArray a = test::varbin({"a", "b"}, kUtf8);
  auto nullable = a.reduce_cast(kUtf8Null);
  ASSERT_TRUE(nullable.ok() && nullable->has_value());
  EXPECT_EQ((**nullable).dtype(), kUtf8Null);
  EXPECT_EQ((**nullable).validity()->kind(), Validity::Kind::AllValid);
  // The same address shows that only the type and the validity changed and no bytes were copied.
  EXPECT_EQ(VarBinArray::from_array(**nullable)->bytes().expect_host().data(), a.bytes().expect_host().data());
  // A change from Utf8 to Binary is left to others by both methods: an empty optional, not an
  // error.
  EXPECT_FALSE(a.reduce_cast(DType::binary(Nullability::NonNullable))->has_value());
  EXPECT_FALSE(a.cast(DType::binary(Nullability::NonNullable), ctx)->has_value());

  VarBinArray invalid = VarBinArray::make(ints<int32_t>({0, 0}), ByteBuffer(), kUtf8Null, Validity::all_invalid());
  // The validity form alone shows that this cast must fail, so even the reduce method reports an
  // error instead of declining. The executing method finds the same fault with its own wording.
  EXPECT_EQ(invalid.reduce_cast(kUtf8).error().to_string(),
            "Invalid argument error: Cannot cast AllInvalid to NonNullable");
  EXPECT_EQ(invalid.cast(kUtf8, ctx).error().to_string(),
            "Invalid argument error: Cannot cast array with invalid values to non-nullable type.");

  VarBinArray some = test::varbin({"a", std::nullopt}, kUtf8Null);
  // With a validity array the answer depends on its bits, so the reduce method declines. The
  // executing one reads them and fails on the null in row 1.
  EXPECT_FALSE(some.reduce_cast(kUtf8)->has_value());
  EXPECT_FALSE(some.cast(kUtf8, ctx).ok());
  VarBinArray valid_bits = VarBinArray::make(ints<int32_t>({0, 1}), buffer_of("a"), kUtf8Null,
                                             Validity::from_array(bools({true})));
  // All bits are true, so the executing cast can drop the nullability.
  auto decided = valid_bits.cast(kUtf8, ctx);
  ASSERT_TRUE(decided.ok() && decided->has_value());
  EXPECT_EQ((**decided).dtype(), kUtf8);
}

TEST_F(VarBinKernels, MaskMakesRowsNull) {
  VarBinArray a = test::varbin({"a", "b", "c"}, kUtf8);
  auto masked = a.mask(bools({true, false, true}));
  ASSERT_TRUE(masked.ok());
  EXPECT_EQ(masked->dtype(), kUtf8Null);
  EXPECT_EQ(test::strings_of(*masked), (Strings{"a", std::nullopt, "c"}));
  // Row 1 becomes null through the validity alone; its offsets stay as they were and still span
  // its byte.
  EXPECT_TRUE(VarBinArray::from_array(*masked)->offsets().ptr_eq(a.offsets()));
  VarBinArray invalid = VarBinArray::make(ints<int32_t>({0, 0}), ByteBuffer(), kUtf8Null, Validity::all_invalid());
  // A true in the mask keeps a row as it is and does not bring a null row back.
  EXPECT_EQ(invalid.mask(bools({true}))->validity()->kind(), Validity::Kind::AllInvalid);
}

// A nullability cast or a mask rebuilds through the validating constructor:
// bytes that an unchecked build let through (as an Arrow import builds)
// come out as its error, on the reduce road, the executing road and the mask.
TEST_F(VarBinKernels, CastsAndMasksCheckTheRebuiltArray) {
  const auto unchecked = [](const DType& dtype, Validity validity) {
    // 0xff cannot occur in UTF-8. It is the whole of row 1, while row 0 is plain "a".
    return VarBinArray::make(ints<int32_t>({0, 1, 2}), buffer_of("a\xff"), dtype, std::move(validity)).into_array();
  };
  const ArrayRef plain = unchecked(kUtf8, Validity::non_nullable());
  const ArrayRef with_bits = unchecked(kUtf8Null, Validity::from_array(bools({true, true})));
  const auto masked = [&](std::initializer_list<bool> keep) -> TarnelResult<ArrayRef> {
    // The mask starts as a lazy parent, and optimized() lets the array's reduce rule replace it,
    // which is where the array is rebuilt.
    TN_ASSIGN_OR_RETURN(ArrayRef lazy, ScalarFnArray::new_mask(2, {plain, bools(keep)}));
    return lazy.optimized();
  };
  const auto executed_cast = [&]() -> TarnelResult<ArrayRef> {
    // The validity is an array of bits, so the cast stays lazy here and the executor has to finish
    // it.
    TN_ASSIGN_OR_RETURN(ArrayRef lazy, with_bits.cast(kUtf8));
    return execute_until_canonical(lazy, ctx);
  };
  struct Case {
    const char* name;
    TarnelResult<ArrayRef> result;
  };
  // The mask case keeps row 1, the one with the bad byte; with that row masked out the rebuild
  // passes, as the last check shows.
  const Case cases[] = {
      {"reduce cast", plain.cast(kUtf8Null)},
      {"executed cast", executed_cast()},
      {"mask", masked({false, true})},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.name;
    EXPECT_EQ(c.result.error().to_string(),
              "Other error: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0 at index 1")
        << c.name;
  }
  // A masked-out row is not checked.
  EXPECT_TRUE(masked({true, false}).ok());
}

// Bytes on a device cannot be rebuilt over: a cast stops only once its
// validity cast has passed, a mask before it reads the validity or the mask.
TEST_F(VarBinKernels, CastsAndMasksOfBytesOnADeviceStop) {
  const auto on_device = [](const DType& dtype, Validity validity) {
    return VarBinArray::new_unchecked(ints<int32_t>({0, 1, 2}), test::FakeDevice::handle(buffer_of("ab")), dtype,
                                      std::move(validity));
  };
  const VarBinArray plain = on_device(kUtf8, Validity::non_nullable());
  const VarBinArray invalid = on_device(kUtf8Null, Validity::all_invalid());
  // The validity cast fails before the bytes are needed, so these two calls return an error and do
  // not stop.
  EXPECT_EQ(invalid.reduce_cast(kUtf8).error().to_string(),
            "Invalid argument error: Cannot cast AllInvalid to NonNullable");
  EXPECT_EQ(invalid.cast(kUtf8, ctx).error().to_string(),
            "Invalid argument error: Cannot cast array with invalid values to non-nullable type.");
  const std::string stop = "Assertion failed error: expected host buffer";
  EXPECT_STOPS((void)plain.array().cast(kUtf8Null), stop);
  EXPECT_STOPS((void)plain.cast(kUtf8Null, ctx), stop);
  // Reached through the optimizer, the mask stops in the same way as a direct call.
  EXPECT_STOPS((void)ScalarFnArray::new_mask(2, {plain.array(), bools({true, false})})->optimized(), stop);
  // Not even a mask that is no boolean array is looked at first.
  EXPECT_STOPS((void)plain.mask(ints<int32_t>({1, 0})), stop);
}

TEST_F(VarBinKernels, SliceSharesTheBytes) {
  VarBinArray a = VarBinArray::make(ints<int32_t>({0, 1, 3, 6, 10, 15, 15, 20, 21, 24, 30}),
                                    buffer_of("abcdefghijklmnopqrstuvwxyz0123"), kUtf8, Validity::non_nullable());
  auto sliced = a.slice(2, 5);
  ASSERT_TRUE(sliced.ok());
  // Rows 2 up to but not including 5 keep their original offsets. The first is 3, so code that
  // reads offset arrays must not assume a start at 0.
  EXPECT_EQ(offsets_of<int32_t>(*sliced), (std::vector<int32_t>{3, 6, 10, 15}));
  EXPECT_EQ(test::strings_of(*sliced), (Strings{"def", "ghij", "klmno"}));
  // The byte buffer is shared whole, including bytes outside the slice.
  EXPECT_EQ(VarBinArray::from_array(*sliced)->bytes().expect_host().data(), a.bytes().expect_host().data());

  VarBinArray nullable = test::varbin({"a", std::nullopt, "c", "d"}, kUtf8Null);
  // The validity is sliced by the same range, so the null moves from row 1 to row 0.
  EXPECT_EQ(test::strings_of(*nullable.slice(1, 3)), (Strings{std::nullopt, "c"}));
  VarBinArray invalid = VarBinArray::make(ints<int32_t>({0, 0, 0}), ByteBuffer(), kUtf8Null, Validity::all_invalid());
  EXPECT_EQ(invalid.slice(0, 1)->validity()->kind(), Validity::Kind::AllInvalid);
}

}  // namespace
}  // namespace tarnel
