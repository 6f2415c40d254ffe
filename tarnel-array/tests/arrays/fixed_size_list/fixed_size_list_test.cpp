// Construction checks, validity read-back, row scalars and masking of
// fixed-size list arrays.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

// The tests build small arrays from the ints and bools helpers and check what construction
// accepts, how row validity is stored and recovered, and how rows, masking and deserialization
// behave. Two facts run through them: the element count must be list size times length, and row
// validity lives in an optional child in slot 1, read together with the nullability of the type.
// List size 0 is the special case, where the elements cannot tell the length and it is kept as
// data.
ArrayRef ints(std::vector<int32_t> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<int32_t>(values, std::move(validity)).array();
}
ArrayRef bools(std::initializer_list<bool> values) {
  return BoolArray::from_bools(values, Validity::non_nullable()).into_array();
}
// Gives success and failure one text form so a single table column can hold both: an ok value
// prints as a number such as "7", a failure as its message.
std::string outcome(const TarnelResult<uint64_t>& r) { return r.ok() ? std::to_string(*r) : r.error().to_string(); }

TEST(FixedSizeListArray, ValidationChecksLengthsInOrder) {
  struct Case {
    ArrayRef elements;
    uint32_t list_size;
    Validity validity;
    uint64_t len;
    std::string expected;  // the degenerate length or the error
  };
  const std::string elements_error =
      "Invalid argument error: the `elements` array has the incorrect number of elements to construct a "
      "`FixedSizeList[{}] array of length {}";
  // Both searches start at the front, so the order matters: the size fills the first pair of
  // braces, which leaves the length's pair as the next one found. For (3, 2) the text ends in
  // "FixedSizeList[3] array of length 2".
  const auto elements_msg = [&](uint32_t size, uint64_t len) {
    std::string s = elements_error;
    s.replace(s.find("{}"), 2, std::to_string(size));
    s.replace(s.find("{}"), 2, std::to_string(len));
    return s;
  };
  // An ok value is the length kept for size 0 lists, so 3 * 2 = 6 elements give "0" while size 0
  // with length 7 gives "7". In the last case 4 * (2^63 - 1) does not fit 64 bits, and it must end
  // in the ordinary element count message rather than pass on a wrapped product.
  const Case cases[] = {
      {ints({1, 2, 3, 4, 5, 6}), 3, Validity::non_nullable(), 2, "0"},
      {ints({1, 2, 3, 4, 5}), 3, Validity::non_nullable(), 2, elements_msg(3, 2)},
      {ints({}), 0, Validity::all_valid(), 7, "7"},
      {ints({1}), 0, Validity::non_nullable(), 0,
       "Invalid argument error: a degenerate (`list_size == 0`) `FixedSizeList` should have no underlying elements"},
      // The validity check comes first even when the elements are wrong too.
      {ints({1}), 3, Validity::from_array(bools({true})), 2,
       "Invalid argument error: validity with size 1 does not match fixed-size list array size 2"},
      {ints({1, 2}), 4, Validity::non_nullable(), std::numeric_limits<uint64_t>::max() / 2,
       elements_msg(4, std::numeric_limits<uint64_t>::max() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(outcome(FixedSizeListArray::validate(c.elements, c.list_size, c.validity, c.len)), c.expected);
    TarnelResult<ArrayRef> built = FixedSizeListArray::try_new(c.elements, c.list_size, c.validity, c.len);
    // The failure texts contain the word "error" and the plain numbers do not, so the search tells
    // which cases try_new must accept. It has to agree with validate on each of them.
    EXPECT_EQ(built.ok(), c.expected.find("error") == std::string::npos);
  }
}

TEST(FixedSizeListArray, NewStopsOnInvalidParts) {
  // Unlike try_new, new_ has no result to carry an error, so bad parts stop the program, with the
  // validation message wrapped in the stop text.
  EXPECT_STOPS((void)FixedSizeListArray::new_(ints({1}), 0, Validity::non_nullable(), 1),
               "FixedSizeListArray construction failed:\n  Invalid argument error: a degenerate (`list_size == 0`) "
               "`FixedSizeList` should have no underlying elements");
}

TEST(FixedSizeListArray, ValidityRoundTripsThroughTheSlot) {
  const ArrayRef elements = ints({1, 2, 3, 4});
  struct Case {
    Validity given;
    Validity::Kind read_back;
    bool nullable;
  };
  // NonNullable and AllValid both leave the validity slot empty, so only the nullability of the
  // type tells them apart on reading. Losing it while building the type would turn one into the
  // other.
  const Case cases[] = {
      {Validity::non_nullable(), Validity::Kind::NonNullable, false},
      {Validity::all_valid(), Validity::Kind::AllValid, true},
      {Validity::all_invalid(), Validity::Kind::AllInvalid, true},
      {Validity::from_array(bools({true, false})), Validity::Kind::Array, true},
  };
  for (const Case& c : cases) {
    const ArrayRef array = FixedSizeListArray::new_(elements, 2, c.given, 2);
    EXPECT_EQ(FixedSizeListArray::validity(array).kind(), c.read_back);
    EXPECT_EQ(array.dtype().is_nullable(), c.nullable);
    EXPECT_EQ(array.dtype(), DType::fixed_size_list(elements.dtype(), 2, c.given.nullability()));
  }
  // All-invalid is stored as a constant false child of the array's length.
  const ArrayRef invalid = FixedSizeListArray::new_(elements, 2, Validity::all_invalid(), 2);
  ASSERT_TRUE(invalid.slots()[1]);
  EXPECT_EQ(invalid.slots()[1].len(), 2u);
  // A constant null child is read as an array, not as all-invalid.
  const ArrayRef null_bool = ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), 2);
  const ArrayRef odd = FixedSizeListArray::new_(elements, 2, Validity::from_array(null_bool), 2);
  EXPECT_EQ(FixedSizeListArray::validity(odd).kind(), Validity::Kind::Array);
}

TEST(FixedSizeListArray, RowsReadAsFixedSizeListScalars) {
  ExecutionCtx ctx(array_library_session());
  // Nulls sit on two levels here: element 1 is null inside the valid row 0, while row 1 is null as
  // a whole although its elements 3 and 4 are valid.
  const ArrayRef elements = ints({1, 2, 3, 4}, Validity::from_array(bools({true, false, true, true})));
  const ArrayRef array = FixedSizeListArray::new_(elements, 2, Validity::from_array(bools({true, false})), 2);
  TarnelResult<Scalar> row = array.scalar_at(0, ctx);
  ASSERT_TRUE(row.ok()) << row.error().to_string();
  EXPECT_EQ(row->dtype(), DType::fixed_size_list(elements.dtype(), 2, Nullability::Nullable));
  const std::optional<std::vector<Scalar>> values = row->as_list().elements();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0], Scalar::primitive(int32_t{1}, Nullability::Nullable));
  EXPECT_TRUE((*values)[1].is_null());
  TarnelResult<Scalar> null_row = array.scalar_at(1, ctx);
  ASSERT_TRUE(null_row.ok());
  EXPECT_TRUE(null_row->is_null());
}

TEST(FixedSizeListArray, DegenerateListsKeepTheirLength) {
  ExecutionCtx ctx(array_library_session());
  // Zero elements fit any number of empty lists, so the 5 has to be stored in degenerate_len. Row
  // 4, the last one, then reads as a list of no elements and not as a null.
  const ArrayRef array = FixedSizeListArray::new_(ints({}), 0, Validity::non_nullable(), 5);
  EXPECT_EQ(array.len(), 5u);
  EXPECT_EQ(array.data<FixedSizeList>().degenerate_len, 5u);
  TarnelResult<Scalar> row = array.scalar_at(4, ctx);
  ASSERT_TRUE(row.ok()) << row.error().to_string();
  EXPECT_EQ(row->as_list().elements()->size(), 0u);
  EXPECT_EQ(row->dtype(), DType::fixed_size_list(ints({}).dtype(), 0, Nullability::NonNullable));
}

TEST(FixedSizeListArray, MaskNullsRowsAndSharesElements) {
  const ArrayRef elements = ints({1, 2, 3, 4, 5, 6});
  const ArrayRef array = FixedSizeListArray::new_(elements, 2, Validity::non_nullable(), 3);
  // A true bit keeps its row and a false one nulls it, so only row 1 becomes null.
  TarnelResult<std::optional<ArrayRef>> masked = FixedSizeListArray::mask(array, bools({true, false, true}));
  ASSERT_TRUE(masked.ok() && masked->has_value());
  const ArrayRef& m = **masked;
  // The input was non-nullable, so the type has to change to admit the new null. The null row
  // keeps its two elements, 6 in all, so row 2 still starts at element 4.
  EXPECT_TRUE(m.dtype().is_nullable());
  EXPECT_EQ(FixedSizeListArray::elements(m).len(), 6u);
  const Validity v = FixedSizeListArray::validity(m);
  ASSERT_TRUE(v.is_array());
  ExecutionCtx ctx(array_library_session());
  EXPECT_TRUE(m.scalar_at(1, ctx)->is_null());
  EXPECT_FALSE(m.scalar_at(2, ctx)->is_null());
}

TEST(FixedSizeListArray, IntoPartsAndReadBackStops) {
  const ArrayRef elements = ints({1, 2});
  FixedSizeListParts parts = FixedSizeListArray::into_parts(FixedSizeListArray::new_(elements, 1, Validity::all_valid(), 2));
  EXPECT_EQ(parts.validity.kind(), Validity::Kind::AllValid);
  EXPECT_EQ(parts.dtype.list_size(), 1u);
  EXPECT_EQ(parts.elements.len(), 2u);
  // The int32 array handed in is no list at all; reading list validity from it stops instead of
  // returning an error.
  EXPECT_STOPS((void)FixedSizeListArray::validity(elements),
               "internal error: entered unreachable code: FixedSizeListArrayExt requires a fixed-size list dtype");
}

TEST(FixedSizeListArray, RebuildFromSerializedChildren) {
  const DType dtype = DType::fixed_size_list(ints({}).dtype(), 2, Nullability::Nullable);
  // The children come in slot order, elements first and then the optional validity, so their
  // number says whether validity was stored. Four elements at size 2 match the length of 2.
  TarnelResult<ArrayParts<FixedSizeList>> ok = FixedSizeListArray::deserialize(
      dtype, 2, {}, ArrayChildrenVec({ints({1, 2, 3, 4}), bools({true, false})}));
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(ok->len, 2u);
  // A corrupt node: a length whose element count does not fit 64 bits.
  TarnelResult<ArrayParts<FixedSizeList>> huge =
      FixedSizeListArray::deserialize(dtype, std::numeric_limits<uint64_t>::max(), {}, ArrayChildrenVec({ints({})}));
  EXPECT_FALSE(huge.ok());
  // A third child has no slot to go to, so the node is refused even though the first two would be
  // valid alone.
  TarnelResult<ArrayParts<FixedSizeList>> extra = FixedSizeListArray::deserialize(
      dtype, 2, {}, ArrayChildrenVec({ints({1, 2, 3, 4}), bools({true, false}), bools({true, false})}));
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error().to_string(), "Other error: Expected 1 or 2 children, found 3");
}

}  // namespace
}  // namespace tarnel
