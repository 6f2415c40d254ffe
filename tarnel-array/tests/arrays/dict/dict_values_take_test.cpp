// A dictionary over values whose take needs no context is replaced, while
// optimizing, by the values taken at the codes; empty codes or empty values
// are answered without a take.
#include <gtest/gtest.h>

#include <functional>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Callers name T because a braced list such as `({7})` gives the compiler nothing to deduce it
// from.
template <class T>
ArrayRef prim(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values(std::span<const T>(v), std::move(validity)).into_array();
}

// Values of each encoding, with `n` rows.
struct Values {
  const char* name;
  // Called with 2 for values that have rows and with 0 for empty values, so a maker must handle
  // both.
  std::function<ArrayRef(uint64_t n)> make;
};

const Values kValues[] = {
    {"listview",
     [](uint64_t n) {
       // Offsets and sizes are both zero, so the n rows are n empty lists and the single element 7
       // suffices for any n, including 0.
       std::vector<uint32_t> zeros(n, 0);
       return ListViewArray::try_new(prim<int32_t>({7}), prim<uint32_t>(zeros), prim<uint32_t>(zeros),
                                     Validity::non_nullable(), test::LibraryCtx())
           .value()
           .into_array();
     }},
    {"masked",
     [](uint64_t n) {
       ExecutionCtx ctx(array_library_session());
       return *MaskedArray::try_new(prim<int32_t>(std::vector<int32_t>(n, 5)), Validity::all_valid(), ctx);
     }},
    {"null", [](uint64_t n) { return NullArray::make(n); }},
};

TEST(DictValuesTake, EmptyCodesOrEmptyValuesNeedNoTake) {
  for (const Values& v : kValues) {
    // The listview values are not nullable, so for that encoding the nullable result type checked
    // below can come from the codes alone.
    const ArrayRef nullable_codes = prim<uint8_t>({}, Validity::all_valid());
    auto no_codes = DictArray::new_unchecked(nullable_codes, v.make(2)).optimized();
    ASSERT_TRUE(no_codes.ok()) << v.name << ": " << no_codes.error().to_string();
    EXPECT_FALSE(no_codes->is<Dict>()) << v.name;
    EXPECT_EQ(no_codes->len(), 0u) << v.name;
    EXPECT_TRUE(no_codes->dtype().is_nullable()) << v.name;

    // All three codes are valid and point at row 0, which values of no rows do not have. The
    // answer is three nulls held as one constant.
    auto no_values = DictArray::new_unchecked(prim<uint8_t>({0, 0, 0}, Validity::all_valid()), v.make(0)).optimized();
    ASSERT_TRUE(no_values.ok()) << v.name << ": " << no_values.error().to_string();
    // Fatal on a mismatch, because the scalar check below dereferences the conversion to a
    // constant array.
    ASSERT_TRUE(no_values->is<Constant>()) << v.name;
    EXPECT_EQ(no_values->len(), 3u) << v.name;
    EXPECT_TRUE(ConstantArray::from_array(*no_values)->scalar().is_null()) << v.name;
  }
}

TEST(DictValuesTake, CodesTakeTheValues) {
  for (const Values& v : kValues) {
    // Three codes over two rows: a length of 3 shows that the result follows the codes, since the
    // values alone would give 2.
    auto taken = DictArray::new_unchecked(prim<uint8_t>({1, 0, 1}), v.make(2)).optimized();
    ASSERT_TRUE(taken.ok()) << v.name << ": " << taken.error().to_string();
    EXPECT_FALSE(taken->is<Dict>()) << v.name;
    EXPECT_EQ(taken->len(), 3u) << v.name;
  }
}

}  // namespace
}  // namespace tarnel
