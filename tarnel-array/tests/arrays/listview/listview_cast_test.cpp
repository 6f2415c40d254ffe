// Casts of list and list-view arrays: the elements cast lazily to the target's
// element type, the validity cast to its nullability, offsets (and sizes)
// shared. The reduce form declines where only computing can decide.
#include <gtest/gtest.h>

#include "../struct/cast_compare_testing.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/list/list_cast.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/listview/listview_cast.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using namespace cast_compare_test;
using Rows = std::vector<std::string>;

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);

// A true bit marks a valid row. The bits are themselves a non-nullable array, ready to be wrapped
// by Validity::from_array.
ArrayRef validity_bits(std::initializer_list<bool> bits) {
  return BoolArray::from_bools(bits, Validity::non_nullable()).into_array();
}

// Rows [1, 2], null, [3]: an offset list and a list view over the same elements.
ArrayRef as_list(Validity validity) {
  // Four offsets make three rows: 0..2, 2..2 and 2..3. The middle row is an empty window, so it
  // reads as null only when the validity passed in says so.
  return ListArray::try_new(prims<int32_t>({1, 2, 3}), prims<uint32_t>({0, 2, 2, 3}), std::move(validity), test::LibraryCtx())
      .value()
      .into_array();
}
// Row 0 is offset 1 with size 2 over {3, 1, 2}, which reads [1, 2]; row 2 is offset 0 with size 1,
// which reads [3]. The rows match as_list, so one expectation serves both encodings.
ArrayRef as_view(Validity validity) {
  // Windows out of order: the cast must keep each row's own window.
  return ListViewArray::try_new(prims<int32_t>({3, 1, 2}), prims<uint32_t>({1, 0, 0}), prims<uint32_t>({2, 0, 1}),
                                std::move(validity), test::LibraryCtx())
      .value()
      .into_array();
}

// Pairs a builder with the reduce kernel of the same encoding, so a test can loop over both. The
// kernel has three outcomes: an error, an empty optional when it declines, or the cast array.
struct Encoding {
  const char* name;
  ArrayRef (*make)(Validity);
  TarnelResult<std::optional<ArrayRef>> (*reduce)(const ArrayRef&, const DType&);
};
const Encoding kEncodings[] = {{"list", &as_list, &list_reduce_cast}, {"listview", &as_view, &listview_reduce_cast}};

class ListCasts : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(ListCasts, ElementsAndValidityFollowTheTarget) {
  const Validity one_null = Validity::from_array(validity_bits({true, false, true}));
  for (const Encoding& e : kEncodings) {
    // Element type and nullability change together, so one cast has to carry both through.
    const DType target = DType::list(kI64, Nullability::Nullable);
    auto cast = run_kernels(cast_parent(e.make(one_null), target), 0, ctx);
    ASSERT_TRUE(cast.ok()) << e.name << ": " << cast.error().to_string();
    ASSERT_TRUE(cast->has_value()) << e.name;
    EXPECT_EQ((*cast)->dtype(), target) << e.name;
    EXPECT_EQ(rows(**cast, ctx), (Rows{"[1i64, 2i64]", "null", "[3i64]"})) << e.name;
  }
}

// The reduce form can drop nullability when the kind of validity alone proves there are no nulls.
// For a validity held as bits it declines, even if all bits are true, because the bits would have
// to be read.
TEST_F(ListCasts, DroppingNullabilityNeedsTheRowsChecked) {
  const DType target = DType::list(kI32, Nullability::NonNullable);
  struct Case {
    const char* name;
    Validity validity;
    bool reduced;
    std::string error;  // empty: the kernel succeeds
  };
  const Case cases[] = {
      {"all valid", Validity::all_valid(), true, ""},
      {"array without nulls", Validity::from_array(validity_bits({true, true, true})), false, ""},
      {"array with a null", Validity::from_array(validity_bits({true, false, true})), false,
       "Invalid argument error: Cannot cast array with invalid values to non-nullable type."},
  };
  for (const Encoding& e : kEncodings) {
    for (const Case& c : cases) {
      const ArrayRef array = e.make(c.validity);
      // This is ok in all three cases, the one with a null included: declining is an empty
      // optional, and the null surfaces as an error only when the kernels run below.
      auto reduced = e.reduce(array, target);
      ASSERT_TRUE(reduced.ok()) << e.name << " " << c.name;
      EXPECT_EQ(reduced->has_value(), c.reduced) << e.name << " " << c.name;
      auto cast = run_kernels(cast_parent(array, target), 0, ctx);
      if (c.error.empty()) {
        ASSERT_TRUE(cast.ok() && cast->has_value()) << e.name << " " << c.name;
        EXPECT_EQ((*cast)->dtype(), target) << e.name << " " << c.name;
      } else {
        ASSERT_FALSE(cast.ok()) << e.name << " " << c.name;
        EXPECT_EQ(cast.error().to_string(), c.error) << e.name << " " << c.name;
      }
    }
  }
}

// AllInvalid settles the question without reading any bits, so the reduce form returns an error
// here instead of declining.
TEST_F(ListCasts, AllNullRowsCannotBecomeNonNullable) {
  for (const Encoding& e : kEncodings) {
    auto reduced = e.reduce(e.make(Validity::all_invalid()), DType::list(kI32, Nullability::NonNullable));
    ASSERT_FALSE(reduced.ok()) << e.name;
    EXPECT_EQ(reduced.error().to_string(), "Invalid argument error: Cannot cast AllInvalid to NonNullable");
  }
}

TEST_F(ListCasts, NonListTargetsDecline) {
  for (const Encoding& e : kEncodings) {
    // The second target is also a list of i32, but of fixed size, which is a different dtype. Both
    // targets must give an ok result holding no array, not an error.
    for (const DType& target : {kI32, DType::fixed_size_list(kI32, 1, Nullability::Nullable)}) {
      auto cast = run_kernels(cast_parent(e.make(Validity::all_valid()), target), 0, ctx);
      ASSERT_TRUE(cast.ok()) << e.name;
      EXPECT_FALSE(cast->has_value()) << e.name << " to " << target.to_string();
    }
  }
}

}  // namespace
}  // namespace tarnel
