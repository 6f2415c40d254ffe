// Dictionary arrays: construction and validation, value access, validity,
// metadata, execution, the take kernel through a dictionary parent, the
// referenced-values mask, derived statistics and the parent rules.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/dict/dict_plugin.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

// With no validity given, the type is non-nullable; Validity::all_valid() makes it nullable
// without any null.
template <class T>
ArrayRef prim(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values(std::span<const T>(v), std::move(validity)).into_array();
}

// True marks a valid row, false a null one.
Validity valid_rows(std::initializer_list<bool> rows) {
  return Validity::from_array(BoolArray::from_bools(rows, Validity::non_nullable()).into_array());
}

class DictTest : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};

  // Row values as optional u32 (null = nullopt), read through the canonical form.
  std::vector<std::optional<uint32_t>> rows(const ArrayRef& array) {
    auto canonical = execute_until_canonical(array, ctx);
    EXPECT_TRUE(canonical.ok()) << canonical.error().to_string();
    std::vector<std::optional<uint32_t>> out;
    for (uint64_t i = 0; i < canonical->len(); ++i) {
      Scalar s = *canonical->scalar_at(i, ctx);
      // Reads every non-null row as uint32_t, so this helper is for dictionaries over u32 values
      // only.
      out.push_back(s.is_null() ? std::nullopt : s.as_primitive().typed_value<uint32_t>());
    }
    return out;
  }
};

using Rows = std::vector<std::optional<uint32_t>>;

// Positions of the true bits, which makes a mask easy to compare with a literal list.
std::vector<uint64_t> set_bits(const BitBuffer& bits) {
  std::vector<uint64_t> out;
  for (const uint64_t i : bits.set_indices()) out.push_back(i);
  return out;
}

Mask mask_of(std::vector<bool> rows) {
  // std::vector<bool> packs its elements into bits and has no array of bool to take a span of, so
  // the rows are copied into one first.
  std::unique_ptr<bool[]> b(new bool[rows.size()]);
  for (size_t i = 0; i < rows.size(); ++i) b[i] = rows[i];
  return Mask::from_buffer(BitBuffer::from_bools(std::span<const bool>(b.get(), rows.size())));
}

// The nullability of the codes shows only in the type of the dictionary; the values keep their own
// type. Codes of either signedness are accepted, as the int8_t ones show.
TEST_F(DictTest, TypeIsTheValuesTypeMadeNullableByEitherSide) {
  auto d = DictArray::try_new(prim<uint8_t>({0}, Validity::all_valid()), prim<uint32_t>({5}));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->dtype(), DType::primitive(PType::U32, Nullability::Nullable));
  EXPECT_EQ(DictArray::from_array(*d)->values().dtype(), DType::primitive(PType::U32, Nullability::NonNullable));
  EXPECT_EQ(DictArray::new_unchecked(prim<int8_t>({0}), prim<uint32_t>({5})).dtype(),
            DType::primitive(PType::U32, Nullability::NonNullable));
}

// The same rules hold on three ways in: try_new, the replacement of an array's children, and
// loading through the plugin.
TEST_F(DictTest, ConstructionErrors) {
  auto floats = DictArray::try_new(prim<float>({0.0f}), prim<uint32_t>({5}));
  ASSERT_FALSE(floats.ok());
  EXPECT_EQ(floats.error().kind(), ErrorKind::MismatchedTypes);
  EXPECT_NE(floats.error().to_string().find("int"), std::string::npos);

  // A valid dictionary of two rows and non-nullable type. Replacing its children must leave both
  // unchanged, so one code fails on the length and nullable codes fail on the type, although each
  // pair would make a dictionary by itself.
  ArrayRef d = DictArray::new_unchecked(prim<uint8_t>({0, 0}), prim<uint32_t>({5}));
  auto short_codes = d.vtable().with_slots(d, ArraySlots{prim<uint8_t>({0}), prim<uint32_t>({5})});
  ASSERT_FALSE(short_codes.ok());
  EXPECT_EQ(short_codes.error().to_string(), "Other error: DictArray codes length mismatch");
  auto nullable_codes =
      d.vtable().with_slots(d, ArraySlots{prim<uint8_t>({0, 0}, Validity::all_valid()), prim<uint32_t>({5})});
  ASSERT_FALSE(nullable_codes.ok());
  EXPECT_EQ(nullable_codes.error().to_string(), "Other error: DictArray dtype does not match codes/values dtype");

  // Codes that cannot be null have nothing to address in empty values; codes
  // that may be null, or no codes, are fine.
  auto no_values = DictArray::try_new(prim<uint8_t>({0, 0}), prim<uint32_t>({}));
  ASSERT_FALSE(no_values.ok());
  EXPECT_EQ(no_values.error().to_string(), "Other error: DictArray has 2 non-nullable codes but no values");
  // Empty values are accepted here because every code is null and none has to name a value; below,
  // because there are no codes.
  EXPECT_TRUE(DictArray::try_new(prim<uint8_t>({0, 0}, Validity::all_invalid()), prim<uint32_t>({})).ok());
  EXPECT_TRUE(DictArray::try_new(prim<uint8_t>({}), prim<uint32_t>({})).ok());
  // Loading refuses the same combination with the same message, so a stored array cannot get past
  // the check made by try_new.
  auto read = array_plugin<DictPlugin>().deserialize(DType::primitive(PType::U32, Nullability::NonNullable), 2,
                                                     std::vector<uint8_t>{0x08, 0x00, 0x10, 0x00}, {},
                                                     ArrayChildrenVec({prim<uint8_t>({0, 0}), prim<uint32_t>({})}),
                                                     array_library_session());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().to_string(), "Other error: DictArray has 2 non-nullable codes but no values");
}

TEST_F(DictTest, ScalarAtAndExecution) {
  // Row 3 is null although its stored code, 1, names the value 20: validity comes before the code.
  ArrayRef d = *DictArray::try_new(prim<uint16_t>({2, 0, 2, 1}, valid_rows({true, true, true, false})),
                                   prim<uint32_t>({10, 20, 30}));
  EXPECT_TRUE(d.scalar_at(3, ctx)->is_null());
  // The scalar of a valid row carries the dictionary's nullable type, not the non-nullable type of
  // the values it was read from.
  EXPECT_EQ(d.scalar_at(0, ctx)->dtype(), d.dtype());
  EXPECT_EQ(rows(d), (Rows{30, 10, 30, std::nullopt}));
  // Signed codes.
  EXPECT_EQ(rows(*DictArray::try_new(prim<int32_t>({1, 0}), prim<uint32_t>({10, 20}))), (Rows{20, 10}));
}

TEST_F(DictTest, ExecutionOfEmptyAndAllNullDictionaries) {
  // The type must survive even without rows: the codes make it nullable while the values are
  // non-nullable.
  ArrayRef empty = *DictArray::try_new(prim<uint8_t>({}, Validity::all_valid()), prim<uint32_t>({1}));
  auto e = execute_until_canonical(empty, ctx);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->len(), 0u);
  EXPECT_EQ(e->dtype(), DType::primitive(PType::U32, Nullability::Nullable));

  // All null, once as AllInvalid and once as a validity array of no true row:
  // codes that point nowhere are never read.
  for (Validity v : {Validity::all_invalid(), valid_rows({false, false})}) {
    // Codes 200 and 7 lie far outside the single value, but both rows are null.
    ArrayRef d = *DictArray::try_new(prim<uint8_t>({200, 7}, v), prim<uint32_t>({1}));
    EXPECT_EQ(rows(d), (Rows{std::nullopt, std::nullopt}));
  }
}

// Codes come from files: one pointing past the values is an error, never a
// read outside them nor a stop, whatever kind the values are.
TEST_F(DictTest, CodesOutsideTheValuesAreAnError) {
  // Two values each, so the only codes in range are 0 and 1. Integers of two widths and booleans
  // are tried, so that the range check is not tied to one kind of values.
  const std::vector<ArrayRef> values = {
      prim<uint32_t>({1, 2}),
      prim<uint8_t>({1, 2}),
      BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array(),
  };
  for (const ArrayRef& v : values) {
    // The code 2 is the first one past the end and -1 the nearest one below zero; read as
    // unsigned, -1 would turn into a large position.
    for (const ArrayRef& codes : {prim<uint8_t>({0, 2}), prim<int8_t>({0, -1})}) {
      // Construction succeeds: try_new does not look at the codes' contents, so the range is
      // checked when they are used.
      ArrayRef d = *DictArray::try_new(codes, v);
      auto done = execute_until_canonical(d, ctx);
      EXPECT_FALSE(done.ok()) << v.dtype().to_string();
    }
  }
  // Marking the referenced values uses each code as a position in the mask, so it needs the range
  // check too.
  ArrayRef d = *DictArray::try_new(prim<uint8_t>({5}), prim<uint32_t>({1}));
  EXPECT_FALSE(DictArray::from_array(d)->referenced_values_mask(ctx).ok());
}

// Negative codes only come from a file: every road refuses them with an
// error, the reads of one row and the slices of constant codes too.
TEST_F(DictTest, NegativeCodesAreAnErrorOnEveryRoad) {
  const ArrayRef values = prim<uint32_t>({1, 2});
  const struct {
    const char* name;
    ArrayRef codes;
  } cases[] = {
      {"i8 codes", prim<int8_t>({0, -1, 1})},
      {"i64 codes", prim<int64_t>({0, INT64_MIN, 1})},
      {"constant codes", ConstantArray::make(Scalar::primitive<int8_t>(-1, Nullability::NonNullable), 3)},
      {"constant i64 codes", ConstantArray::make(Scalar::primitive<int64_t>(-7, Nullability::NonNullable), 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef d = *DictArray::try_new(c.codes, values);
    // Row 1 is negative in each case, so this read and the slice below both meet the bad code.
    EXPECT_FALSE(d.scalar_at(1, ctx).ok());
    EXPECT_FALSE(execute_until_canonical(d, ctx).ok());
    // The slice covers row 1 alone. It may fail at once or return an array that fails when
    // executed; both are accepted, and only rows read through a negative code are not.
    const TarnelResult<ArrayRef> sliced = d.slice(1, 2);
    if (sliced.ok()) {
      EXPECT_FALSE(execute_until_canonical(*sliced, ctx).ok());
    }
  }
}

// Every row over null values is null whatever its code: the codes are not
// read, so codes past the values, negative or null ones give null rows too.
TEST_F(DictTest, NullValuesExecuteToNullRows) {
  // The codes cover positions in range, positions past the two values, a negative one, and null
  // ones beside a valid one.
  for (const ArrayRef& codes : {prim<uint8_t>({0, 1, 1}), prim<uint8_t>({0, 2, 9}), prim<int8_t>({-1, 0, 1}),
                                prim<uint8_t>({7, 0, 7}, valid_rows({false, true, false}))}) {
    // There are two values but three codes, so the length 3 checked below can only come from the
    // codes.
    ArrayRef d = *DictArray::try_new(codes, NullArray::make(2));
    auto done = execute_until_canonical(d, ctx);
    ASSERT_TRUE(done.ok()) << done.error().to_string();
    EXPECT_TRUE(done->is<Null>());
    EXPECT_EQ(done->len(), 3u);
  }
}

TEST_F(DictTest, Validity) {
  // Codes all valid, values with nulls: row r is the value's validity at codes[r].
  ArrayRef a = *DictArray::try_new(prim<uint8_t>({1, 0, 1}), prim<uint32_t>({1, 2}, valid_rows({true, false})));
  // The validity is worked out from the codes and values without executing the dictionary, then
  // compared with the rows that execution gives. The two must agree.
  auto va = a.validity();
  ASSERT_TRUE(va.ok());
  auto ma = va->to_logical(3, ctx);
  // Codes 1, 0, 1 over a valid value 0 and a null value 1 leave only row 1 valid.
  EXPECT_EQ(set_bits(ma->values()->bit_buffer()), (std::vector<uint64_t>{1}));
  EXPECT_EQ(rows(a), (Rows{std::nullopt, 1, std::nullopt}));
  // Both with nulls: false wherever the code is null.
  ArrayRef b = *DictArray::try_new(prim<uint8_t>({0, 0, 1}, valid_rows({true, false, true})),
                                   prim<uint32_t>({1, 2}, valid_rows({true, false})));
  EXPECT_EQ(rows(b), (Rows{1, std::nullopt, std::nullopt}));
  auto vb = b.validity();
  ASSERT_TRUE(vb.ok());
  auto mb = vb->to_logical(3, ctx);
  // Row 0 names the valid value, row 1 has a null code and row 2 names the null value, so one row
  // of the three is valid. A null on either side is enough to make the row null.
  EXPECT_EQ(mb->true_count(), 1u);
}

// The mask has one bit per value, not per row: codes 2, 0, 2 over four values set bits 0 and 2,
// and the repeated 2 changes nothing.
TEST_F(DictTest, ReferencedValuesMask) {
  ArrayRef all = *DictArray::try_new(prim<uint32_t>({2, 0, 2}), prim<uint8_t>({1, 2, 3, 4}));
  auto bits = DictArray::from_array(all)->referenced_values_mask(ctx);
  ASSERT_TRUE(bits.ok());
  EXPECT_EQ(set_bits(*bits), (std::vector<uint64_t>{0, 2}));
  // The code 0 now sits under a null and does not count as a reference, which leaves bit 2 alone.
  ArrayRef partial = *DictArray::try_new(prim<uint32_t>({2, 0, 2}, valid_rows({true, false, true})),
                                         prim<uint8_t>({1, 2, 3, 4}));
  EXPECT_EQ(set_bits(*DictArray::from_array(partial)->referenced_values_mask(ctx)), (std::vector<uint64_t>{2}));
  // A file's values may be a constant of any length: a mask of more values
  // than memory holds is an error, never a stop.
  ArrayRef vast = *DictArray::try_new(prim<uint32_t>({2, 0}),
                                      ConstantArray::make(Scalar::from_i32(1), uint64_t{1} << 62));
  // At one bit per value, 2^62 values would need 2^59 bytes. The failed allocation has to come
  // back as an error that says so.
  const TarnelResult<BitBuffer> vast_bits = DictArray::from_array(vast)->referenced_values_mask(ctx);
  ASSERT_FALSE(vast_bits.ok());
  EXPECT_NE(vast_bits.error().to_string().find("memory allocation of"), std::string::npos);
}

// Statistics of the values carry over to the rows taken from them, but weakened. The rows may
// leave out the smallest or largest value, so an exact Min becomes a mere bound, while a Max that
// was inexact stays so.
TEST_F(DictTest, DeriveStats) {
  ArrayRef values = prim<uint32_t>({3, 5, 9});
  values.statistics().set(Stat::Min, StatValue{Scalar::primitive(uint32_t{3}, Nullability::NonNullable),
                                               Precision::Exact});
  values.statistics().set(Stat::Max, StatValue{Scalar::primitive(uint32_t{9}, Nullability::NonNullable),
                                               Precision::Inexact});
  values.statistics().set(Stat::IsConstant, StatValue{Scalar::from_bool(true), Precision::Exact});
  ArrayRef result = prim<uint32_t>({3});
  ASSERT_TRUE(DictArray::derive_stats(values, result, prim<uint8_t>({0})).ok());
  EXPECT_EQ(result.statistics().get(Stat::Min)->precision, Precision::Inexact);
  EXPECT_EQ(result.statistics().get(Stat::Max)->precision, Precision::Inexact);
  // If all values are equal, so are the rows taken from them, and constancy can be kept.
  EXPECT_TRUE(result.statistics().get(Stat::IsConstant).has_value());

  ArrayRef with_nulls = prim<uint32_t>({3}, Validity::all_valid());
  // The codes now hold a null. A null row among equal values would break constancy, so the
  // statistic is not passed on.
  ASSERT_TRUE(DictArray::derive_stats(values, with_nulls, prim<uint8_t>({0}, valid_rows({false}))).ok());
  EXPECT_FALSE(with_nulls.statistics().get(Stat::IsConstant).has_value());
}

TEST_F(DictTest, IntoPartsMovesOrShares) {
  ArrayRef codes = prim<uint8_t>({0});
  ArrayRef values = prim<uint32_t>({1});
  ArrayRef d = DictArray::new_unchecked(codes, values);
  // A second handle on the same array: taking d apart must not empty the array that `other` still
  // uses.
  ArrayRef other = d;
  DictArray::Parts shared = DictArray::into_parts(std::move(d));
  // The parts are the very arrays the dictionary was built from, not equal copies.
  EXPECT_TRUE(shared.codes.ptr_eq(codes));
  EXPECT_TRUE(DictArray::from_array(other)->values().ptr_eq(values));
  // With d already given up, `other` is the last of the two handles, and its parts have to come
  // out the same way.
  DictArray::Parts moved = DictArray::into_parts(std::move(other));
  EXPECT_TRUE(moved.values.ptr_eq(values));
}

// ---- metadata -------------------------------------------------------------------------

TEST_F(DictTest, MetadataBytes) {
  std::vector<uint16_t> codes(4, 0);
  std::vector<uint32_t> values(300, 1);
  // 300 values against four codes that are all 0: the claim that every value is referenced is
  // written as given, without being checked against the codes. A count of 300 also does not fit in
  // one byte.
  ArrayRef d = DictArray::new_with_all_values_referenced(
      *DictArray::try_new(prim<uint16_t>(codes), prim<uint32_t>(values)), true);
  auto bytes = array_plugin<DictPlugin>().serialize_metadata(d);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, (std::vector<uint8_t>{0x08, 0xAC, 0x02, 0x10, 0x01, 0x18, 0x00, 0x20, 0x01}));

  // Without codes and values, and with nullable codes, the metadata differs from the above in more
  // than its numbers: it is shorter, and the claim of referenced values is false.
  ArrayRef small = *DictArray::try_new(prim<uint8_t>({}, Validity::all_valid()), prim<uint32_t>({}));
  EXPECT_EQ(*array_plugin<DictPlugin>().serialize_metadata(small), (std::vector<uint8_t>{0x18, 0x01, 0x20, 0x00}));
}

TEST_F(DictTest, MetadataRoundTripAndErrors) {
  ArrayRef codes = prim<uint8_t>({1, 0});
  ArrayRef values = prim<uint32_t>({4, 5});
  // One session and plugin serve all the loads below; only the metadata and the children vary.
  const TarnelSession& session = array_library_session();
  const ArrayPluginRef plugin = array_plugin<DictPlugin>();
  const DType u32 = DType::primitive(PType::U32, Nullability::NonNullable);

  // Field 2 = 42 reads u8 codes; no field 3 takes the dictionary's nullability.
  auto read = plugin.deserialize(u32, 2, std::vector<uint8_t>{0x08, 0x02, 0x10, 42}, {},
                                 ArrayChildrenVec({codes, values}), session);
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  EXPECT_EQ(rows(*read), (Rows{5, 4}));
  // The metadata read here says nothing of referenced values, and that has to be taken as no
  // claim. Assuming one would let fallible functions be pushed onto values that no row uses.
  EXPECT_FALSE(DictArray::from_array(*read)->all_values_referenced());

  // A third child is refused rather than ignored, and the message gives both counts.
  auto three = plugin.deserialize(u32, 2, {}, {}, ArrayChildrenVec({codes, values, values}), session);
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(three.error().to_string(), "Other error: Expected 2 children for dict encoding, found 3");

  // Floating-point codes from a damaged file are refused on load.
  auto floats = plugin.deserialize(u32, 2, std::vector<uint8_t>{0x08, 0x02, 0x10, 9}, {},
                                   ArrayChildrenVec({prim<float>({0, 1}), values}), session);
  ASSERT_FALSE(floats.ok());
  EXPECT_EQ(floats.error().kind(), ErrorKind::MismatchedTypes);

  // Metadata cut off after one byte is an error that names the message being read, even though the
  // two children are good.
  auto truncated = plugin.deserialize(u32, 2, std::vector<uint8_t>{0x08}, {}, ArrayChildrenVec({codes, values}),
                                      session);
  ASSERT_FALSE(truncated.ok());
  EXPECT_NE(truncated.error().to_string().find("DictMetadata"), std::string::npos);
}

// ---- parent rules -----------------------------------------------------------------------

TEST_F(DictTest, FilterMovesOntoTheCodes) {
  // The filter keeps rows 0, 2 and 3, which turns the codes 0, 1, 1, 0 into 0, 1, 0; the values
  // need no work. Optimizing alone must bring back a dictionary, before anything is executed.
  ArrayRef d = *DictArray::try_new(prim<uint8_t>({0, 1, 1, 0}), prim<uint32_t>({10, 20}));
  ArrayRef filtered = *FilterArray::try_new(d, mask_of({true, false, true, true}));
  auto reduced = filtered.optimized();
  ASSERT_TRUE(reduced.ok());
  EXPECT_TRUE(reduced->is<Dict>());
  EXPECT_EQ(rows(*reduced), (Rows{10, 20, 10}));
}

TEST_F(DictTest, SliceMovesOntoTheCodes) {
  ArrayRef d = *DictArray::try_new(prim<uint8_t>({0, 1, 1, 0}), prim<uint32_t>({10, 20}));
  // The end is exclusive: rows 1 and 2 remain, both with code 1, and read 20, 20.
  auto reduced = SliceArray::make(d, 1, 3).optimized();
  ASSERT_TRUE(reduced.ok());
  EXPECT_TRUE(reduced->is<Dict>());
  EXPECT_EQ(rows(*reduced), (Rows{20, 20}));

  // Constant codes can be sliced in a form of their own, so only the rows are checked here and not
  // the encoding. Code 1 names 20 in both rows that remain.
  ArrayRef constant = *DictArray::try_new(ConstantArray::make(Scalar::primitive(uint8_t{1}, Nullability::NonNullable), 5),
                                          prim<uint32_t>({10, 20, 30}));
  auto one = SliceArray::make(constant, 1, 3).optimized();
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(rows(*one), (Rows{20, 20}));
}

// What holds of the whole codes holds of any slice of them only when it is
// an exact true: constancy and (strict) sortedness; an exact false or an
// extreme says nothing about a slice.
TEST_F(DictTest, SlicedCodesKeepOnlyTheStatisticsEverySliceShares) {
  const ArrayRef codes = prim<uint8_t>({0, 1, 2, 3});
  const Scalar yes = Scalar::from_bool(true);
  // A StatValue built from a value alone is exact, which the check on the kept statistics below
  // relies on.
  codes.statistics().set(Stat::IsSorted, StatValue{yes});
  codes.statistics().set(Stat::IsStrictSorted, StatValue{yes});
  // The whole is not constant, yet a slice of one row would be, so an exact false must not be
  // passed on.
  codes.statistics().set(Stat::IsConstant, StatValue{Scalar::from_bool(false)});
  // The slice of rows 1 and 2 holds the codes 1 and 2, so neither the maximum 3 nor the minimum 0
  // is an extreme of it.
  codes.statistics().set(Stat::Max, StatValue{Scalar::from_u8(3)});
  codes.statistics().set(Stat::Min, StatValue::inexact(Scalar::from_u8(0)));
  ArrayRef d = *DictArray::try_new(codes, prim<uint32_t>({10, 20, 30, 40}));
  auto reduced = SliceArray::make(d, 1, 3).optimized();
  ASSERT_TRUE(reduced.ok());
  ASSERT_TRUE(reduced->is<Dict>());
  // An owned copy of the statistics, so the pointers that get() returns below point into a set
  // that lives to the end of the test.
  const StatsSet kept = DictArray::from_array(*reduced)->codes().statistics().to_owned();
  for (const Stat stat : {Stat::IsSorted, Stat::IsStrictSorted}) {
    const StatValue* value = kept.get(stat);
    // Fatal, because the pointer is followed in the next lines.
    ASSERT_NE(value, nullptr) << stat_name(stat);
    EXPECT_TRUE(value->is_exact());
    EXPECT_EQ(value->value, yes);
  }
  for (const Stat stat : {Stat::IsConstant, Stat::Max, Stat::Min}) EXPECT_EQ(kept.get(stat), nullptr) << stat_name(stat);
  EXPECT_EQ(rows(*reduced), (Rows{20, 30}));
}

// Masking turns the rows where `keep` is false into nulls. Put on the codes, this gives 0, null,
// 1, null and the rows 10, null, 20, null. On the values it would be wrong, since one value may
// serve both a kept row and a masked one.
TEST_F(DictTest, MaskMovesOntoTheCodes) {
  const ArrayRef keep = BoolArray::from_bools({true, false, true, false}, Validity::non_nullable()).into_array();
  ArrayRef d = *DictArray::try_new(prim<uint8_t>({0, 1, 1, 0}), prim<uint32_t>({10, 20}));
  auto reduced = ScalarFnArray::new_mask(4, {d, keep})->optimized();
  ASSERT_TRUE(reduced.ok());
  ASSERT_TRUE(reduced->is<Dict>());
  // The values are still the plain primitive array, which shows that the mask went to the codes
  // alone.
  EXPECT_TRUE(DictArray::from_array(*reduced)->values().is<Primitive>());
  // The same rows as the mask over the decoded column.
  const ArrayRef decoded = prim<uint32_t>({10, 20, 20, 10});
  EXPECT_EQ(rows(*reduced), rows(*ScalarFnArray::new_mask(4, {decoded, keep})));
}

// The values are already non-nullable, so the dictionary's nullability comes from its codes alone.
// As none of them is null, the cast can drop it there and keep the dictionary instead of decoding
// it.
TEST_F(DictTest, CastToNonNullableDropsTheNullabilityOfNullFreeCodes) {
  ArrayRef d = *DictArray::try_new(prim<uint8_t>({0, 1, 0}, Validity::all_valid()), prim<uint32_t>({10, 20}));
  auto cast = d.cast(DType::primitive(PType::U32, Nullability::NonNullable));
  ASSERT_TRUE(cast.ok()) << cast.error().to_string();
  ASSERT_TRUE(cast->is<Dict>());
  EXPECT_FALSE(DictArray::from_array(*cast)->codes().dtype().is_nullable());
  EXPECT_EQ(rows(*cast), (Rows{10, 20, 10}));
}

}  // namespace
}  // namespace tarnel
