// The struct encoding's zip kernel, reached through the kernels registered
// for ("tarnel.zip", "tarnel.struct"), against a row-by-row zip; and the
// validity it chooses without touching the mask.
#include <gtest/gtest.h>

#include "../../scalar_fn/fns/zip/value_columns.hpp"
#include "../bool/zip_fill_null_between_oracles.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/struct/struct_zip.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"

namespace tarnel {
namespace {

// Zips pairs of two-field struct arrays under a boolean mask and compares the rows with those of a
// plain row-by-row zip, together with the kind of validity the result carries. Both sides are
// built by two_fields, which takes the row count from its first argument and uses the unchecked
// constructor, so its fields and its validity must agree in length. The first test goes through
// the registered kernels, and the second calls struct_zip directly to see it decline one operand
// and fail on another.
ArrayRef two_fields(ArrayRef a, ArrayRef b, Validity validity) {
  // Read before the return statement, which moves the first field away and leaves nothing to ask
  // for a length.
  const uint64_t n = a.len();
  return StructArray::new_unchecked(FieldNames{"a", "b"}, {std::move(a), std::move(b)}, n, std::move(validity))
      .value();
}

class StructZip : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(StructZip, MatchesARowByRowChoice) {
  const ArrayRef ints = test::column<int32_t>({1, std::nullopt, 3, 4});
  const ArrayRef other_ints = test::column<int32_t>({5, std::nullopt, 7, 8});
  const ArrayRef strs = test::utf8_column({"p", "q", "r", "s"});
  const ArrayRef other_strs = test::utf8_column({"w", "x", "y", "z"});
  const Validity some_null = Validity::from_array(test::bool_column({true, false, true, false}));
  struct Case {
    const char* name;
    Validity t, f;
    Validity::Kind result;  // uniform pairs are kept without reading the mask
  };
  // A non-nullable side with an all-valid one gives AllValid, since one nullable side makes the
  // result nullable. The last pair differs row by row, so its result needs a validity array.
  const Case cases[] = {
      {"both non-nullable", Validity::non_nullable(), Validity::non_nullable(), Validity::Kind::NonNullable},
      {"both all valid", Validity::all_valid(), Validity::all_valid(), Validity::Kind::AllValid},
      {"both all null", Validity::all_invalid(), Validity::all_invalid(), Validity::Kind::AllInvalid},
      {"non-nullable and all valid", Validity::non_nullable(), Validity::all_valid(), Validity::Kind::AllValid},
      {"validity arrays", some_null, Validity::all_invalid(), Validity::Kind::Array},
  };
  const ArrayRef mask = test::bool_column({true, std::nullopt, false, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef t = two_fields(ints, strs, c.t);
    const ArrayRef f = two_fields(other_ints, other_strs, c.f);
    const ArrayRef parent = test::parent_of(make_scalar_fn<ZipFn>(), {t, f, mask});
    const TarnelResult<std::optional<ArrayRef>> answer = test::run_kernels(parent, ctx);
    test::expect_rows(answer, parent, test::zip_rows(t, f, mask, ctx), ctx);
    // An error or a declined answer holds no array to inspect; the remaining cases still run.
    if (!answer.ok() || !answer->has_value()) continue;
    // Equal rows cannot tell NonNullable, AllValid and an all-true validity array apart, so the
    // kind is checked by itself.
    EXPECT_EQ((*answer)->validity()->kind(), c.result);
  }
}

TEST_F(StructZip, DeclinesOtherIfFalseAndRejectsOtherFieldNames) {
  const ArrayRef t = two_fields(test::column<int32_t>({1, 2}), test::column<int32_t>({3, 4}), Validity::all_valid());
  const ArrayRef mask = test::bool_column({true, false});
  // A constant is not a struct array even when its value is a struct, so the kernel answers with
  // an empty optional, not an error.
  EXPECT_FALSE(struct_zip(t, ConstantArray::make(t.scalar_at(0, ctx).value(), 2), mask, ctx)->has_value());
  const ArrayRef renamed = StructArray::new_unchecked(FieldNames{"a", "c"},
                                                      {test::column<int32_t>({1, 2}), test::column<int32_t>({3, 4})},
                                                      2, Validity::all_valid())
                               .value();
  EXPECT_EQ(struct_zip(t, renamed, mask, ctx).error().to_string(),
            "Other error: input arrays to zip must have the same field names");
}

}  // namespace
}  // namespace tarnel
