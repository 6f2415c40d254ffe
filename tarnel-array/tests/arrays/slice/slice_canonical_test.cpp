// A lazy slice over every canonical form executes to the sliced rows: each
// canonical encoding has a slice rule, so the executor never meets a slice
// array that the optimizer gives back unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Runs a lazy slice over one source array per canonical encoding and compares the outcome with the
// source row by row. Each case makes five rows, the test slices rows 1 to 3 out of them, and the
// executor must return the same encoding with three rows. The sources carry distinct values, and
// several carry nulls, so that a wrong offset in the data or in the validity shows up.
ArrayRef ints(std::vector<int32_t> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<int32_t>(values, std::move(validity)).array();
}

// Rows 1 and 4 are null. The slice of rows 1 to 3 therefore starts with a null and then has two
// valid rows, which a validity left at its old offset would not match.
Validity some_null() {
  return Validity::from_array(BoolArray::from_bools({true, false, true, true, false}, Validity::non_nullable()).into_array());
}

// Wraps five one-row chunks in a variant array. Each chunk is a constant with its own number, so
// the slice has to cross chunk borders and pick the right ones.
ArrayRef variants() {
  std::vector<ArrayRef> rows;
  for (int32_t i = 0; i < 5; ++i) rows.push_back(ConstantArray::make(Scalar::variant(Scalar::from_i32(i)), 1));
  return *VariantArray::try_new(*ChunkedArray::try_new(std::move(rows), DType::variant(Nullability::NonNullable)));
}

struct Case {
  const char* name;
  // std::function and not a function pointer, because the extension case captures its storage
  // type.
  std::function<ArrayRef()> make;  // five rows
};

TEST(SliceArray, EveryCanonicalFormExecutesSliced) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  // Nested forms have to translate row numbers: with lists of fixed size 2, rows 1 to 3 are
  // elements 2 to 7, while list views can keep their elements and cut only offsets, sizes and
  // validity.
  const Case cases[] = {
      {"null", [] { return NullArray::make(5); }},
      {"bool", [] { return BoolArray::from_bools({true, false, true, false, true}, some_null()).into_array(); }},
      {"primitive", [] { return ints({1, 2, 3, 4, 5}, some_null()); }},
      {"decimal",
       [] {
         return DecimalArray::new_unchecked(Buffer<int32_t>::copy_from({10, 20, 30, 40, 50}), DecimalDType(5, 1),
                                            some_null());
       }},
      {"varbinview",
       [] {
         // Views hold up to 12 bytes inline, so the long string lies in a separate buffer. It is
         // row 2, inside the slice, and must still be found there.
         std::vector<std::optional<std::string_view>> rows = {"a", std::nullopt, "a string longer than twelve", "d",
                                                              "e"};
         return VarBinViewArray::from_values(rows, DType::utf8(Nullability::Nullable)).into_array();
       }},
      {"listview",
       [] {
         // Rows [0,1], [1], [], [2,3,4], [4] over overlapping windows.
         return ListViewArray::try_new(ints({0, 1, 2, 3, 4}),
                                       PrimitiveArray::from_values<uint32_t>(std::vector<uint32_t>{0, 1, 2, 2, 4},
                                                                             Validity::non_nullable())
                                           .array(),
                                       PrimitiveArray::from_values<uint32_t>(std::vector<uint32_t>{2, 1, 0, 3, 1},
                                                                             Validity::non_nullable())
                                           .array(),
                                       some_null(), test::LibraryCtx())
             ->array();
       }},
      {"fixed_size_list",
       [] { return FixedSizeListArray::new_(ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 2, some_null(), 5); }},
      {"struct",
       [] {
         // The nulls belong to the struct and not to its field, so both the field and the struct's
         // own validity must be sliced.
         return *StructArray::new_unchecked(FieldNames{"a"}, {ints({1, 2, 3, 4, 5})}, 5, some_null());
       }},
      {"extension",
       [i32] { return ExtensionArray::make(serde_test::tag(i32, "t").as_extension(), ints({1, 2, 3, 4, 5})); }},
      {"variant", [] { return variants(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionCtx ctx(array_library_session());
    const ArrayRef source = c.make();
    // The test is only meaningful for a canonical source; otherwise execution would first have to
    // convert it.
    ASSERT_TRUE(source.is_canonical());
    // Builds the slice array directly, so the executor is the one to meet it. The end 4 is
    // exclusive.
    auto executed = execute_until_canonical(SliceArray::make(source, 1, 4), ctx);
    ASSERT_TRUE(executed.ok()) << executed.error().to_string();
    EXPECT_TRUE(executed->is_canonical());
    // The same vtable means the same encoding: the slice was pushed into the source's own form.
    EXPECT_EQ(&executed->vtable(), &source.vtable());
    ASSERT_EQ(executed->len(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
      // Row i of the slice is row i + 1 of the source; comparing scalars covers nulls as well as
      // values.
      EXPECT_EQ(*executed->scalar_at(i, ctx), *source.scalar_at(i + 1, ctx)) << "row " << i;
    }
  }
}

}  // namespace
}  // namespace tarnel
