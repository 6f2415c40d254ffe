// Every patch operation against a naive model, over seeded random patches in
// a table of shapes: one patch, dense, at the chunk edges, with offsets,
// chunk offsets, every index type and null values.
#include <gtest/gtest.h>

#include "patch_reference.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/case_names.hpp"

namespace tarnel {
namespace {

using testing_patches::Layout;
using testing_patches::Model;

// Builds patches from a plain model, a sorted map from row to optional value, then runs each
// operation on both and compares the results. Every test runs once per shape, and SetUp prepares
// the model, the patches and a seeded generator for it. An operation's expected model is computed
// row by row with simple loops, and the result is read back into a model of the same length.
// Beyond the values, the tests check which properties an operation keeps or resets: offset, chunk
// offsets, index type and nullability.
struct Shape {
  const char* name;
  uint64_t len;
  double density;                      // of random rows, when `rows` is empty
  std::vector<uint64_t> rows;          // fixed rows
  Layout layout;
};

// Rows 1023, 1024, 2047 and 2048 lie on either side of the 1024-row chunk borders. "last row only"
// puts its one patch in the third chunk, behind two chunks without patches. The u8 shape with
// offset 50 stays in range even with the offset added to its last row: 199 + 50 = 249.
std::vector<Shape> shapes() {
  return {
      {"one patch", 50, 0, {17}, {PType::U8, 0, false, 0, false}},
      {"one patch chunked", 50, 0, {0}, {PType::U16, 0, true, 0, false}},
      {"dense", 300, 1.0, {}, {PType::U16, 0, false, 0, false}},
      {"dense chunked", 2100, 1.0, {}, {PType::U32, 0, true, 0, false}},
      {"chunk edges", 3000, 0, {0, 1, 1023, 1024, 2047, 2048, 2999}, {PType::U16, 0, true, 0, false}},
      {"sparse u8 with offset", 200, 0.3, {}, {PType::U8, 50, false, 0, false}},
      {"sparse u16 offset chunked", 5000, 0.01, {}, {PType::U16, 100, true, 0, false}},
      {"offset across chunks", 2500, 0.05, {}, {PType::U32, 3 * 1024 + 500, true, 3, false}},
      {"u64 large offset", 4000, 0.02, {}, {PType::U64, uint64_t{1} << 40, true, 7, false}},
      {"null values", 1500, 0.2, {}, {PType::U32, 10, true, 0, true}},
      {"last row only", 2049, 0, {2048}, {PType::U64, 0, true, 0, false}},
  };
}

class PatchOperations : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    shape_ = shapes()[GetParam()];
    // The seed depends only on the shape's index, so a failure repeats on the next run. Tests draw
    // their ranges, masks and indices from the same generator after SetUp, so an added draw shifts
    // all later ones.
    rng_.seed(0x5eed + GetParam());
    if (shape_.rows.empty()) {
      model_ = testing_patches::random_model(rng_, shape_.len, shape_.density);
      // A random draw may select no row at all. The tests dereference patches_ and read the first
      // and last model row, so one patch is put in the middle.
      if (model_.rows.empty()) model_.rows[shape_.len / 2] = 1;
    } else {
      model_ = Model{shape_.len, {}};
      // Each row gets its own value, so a value taken from the wrong row shows up: row 0 gives -7,
      // row 1 gives -4 and row 17 gives 44.
      for (uint64_t r : shape_.rows) model_.rows[r] = static_cast<int32_t>(r) * 3 - 7;
    }
    if (shape_.layout.nullable_values) {
      std::bernoulli_distribution null(0.3);
      for (auto& [row, value] : model_.rows) {
        // The row stays in the model with an empty value: it is patched with null, which is not
        // the same as having no patch.
        if (null(rng_)) value.reset();
      }
    }
    patches_ = *testing_patches::build(model_, shape_.layout);
  }

  Model read(const std::optional<Patches>& p, uint64_t len) { return testing_patches::read(p, len, ctx_); }

  uint64_t rank(uint64_t row) const {
    uint64_t n = 0;
    for (const auto& entry : model_.rows) n += entry.first < row ? 1 : 0;
    return n;
  }

  // Every row in [0, len + 2) of `patches` is found exactly when `model` holds it.
  void expect_searches(const Patches& patches, const Model& model) {
    // Number of model rows before `row`, which is where a search that misses should point. With
    // rows {0, 1, 1023}, searching 5 gives not found at position 2, and searching 1023 gives found
    // at position 2.
    uint64_t below = 0;
    for (uint64_t row = 0; row < model.len + 2; ++row) {
      const TarnelResult<SearchResult> found = patches.search_index(row, ctx_);
      // ASSERT leaves only this helper, not the test that called it.
      ASSERT_TRUE(found.ok()) << found.error().to_string();
      const bool in_model = model.rows.contains(row);
      // From len on there is nothing to find, and the expected position is the end of the patches.
      EXPECT_EQ(*found, (SearchResult{in_model, row < model.len ? below : patches.num_patches()})) << "row " << row;
      below += in_model ? 1 : 0;
    }
  }

  Mask random_mask(double density) {
    std::bernoulli_distribution pick(density);
    BitBufferMut bits = BitBufferMut::with_capacity(shape_.len);
    for (uint64_t r = 0; r < shape_.len; ++r) bits.append(pick(rng_));
    return Mask::from_buffer(std::move(bits).freeze());
  }

  Shape shape_;
  std::mt19937_64 rng_;
  Model model_;
  std::optional<Patches> patches_;
  ExecutionCtx ctx_{array_library_session()};
};

TEST_P(PatchOperations, BuildsAndReadsBack) { EXPECT_EQ(read(patches_, shape_.len), model_); }

TEST_P(PatchOperations, SearchAndPointLookup) {
  expect_searches(*patches_, model_);
  for (uint64_t row = 0; row < shape_.len; ++row) {
    const TarnelResult<std::optional<Scalar>> value = patches_->get_patched(row, ctx_);
    ASSERT_TRUE(value.ok()) << value.error().to_string();
    const auto expected = model_.rows.find(row);
    ASSERT_EQ(value->has_value(), expected != model_.rows.end()) << "row " << row;
    if (!value->has_value()) continue;
    if (expected->second) {
      // The model holds plain i32 values, so the expected scalar is cast to the patches' dtype,
      // which may be nullable, before the comparison.
      EXPECT_EQ(**value, Scalar::from_i32(*expected->second).cast(patches_->dtype()).value()) << "row " << row;
    } else {
      EXPECT_TRUE((*value)->is_null()) << "row " << row;
    }
  }
  // The map is sorted by row, so its first and last keys are the expected answers; SetUp makes
  // sure there is at least one.
  EXPECT_EQ(*patches_->first_patched_row(ctx_), model_.rows.begin()->first);
  EXPECT_EQ(*patches_->last_patched_row(ctx_), model_.rows.rbegin()->first);
}

TEST_P(PatchOperations, SliceAndSliceAgain) {
  std::uniform_int_distribution<uint64_t> bound(0, shape_.len);
  // The whole array and an empty range are fixed, since random bounds may never produce them. The
  // empty one has to give no patches at all.
  std::vector<std::pair<uint64_t, uint64_t>> ranges = {{0, shape_.len}, {shape_.len / 3, shape_.len / 3}};
  for (int i = 0; i < 12; ++i) {
    uint64_t a = bound(rng_);
    uint64_t b = bound(rng_);
    // The two draws come in either order; sorting them keeps start <= stop.
    ranges.emplace_back(std::min(a, b), std::max(a, b));
  }
  for (const auto& [start, stop] : ranges) {
    SCOPED_TRACE(testing::Message() << "slice " << start << ".." << stop);
    Model expected{stop - start, {}};
    for (const auto& [row, value] : model_.rows) {
      // Rows of a slice count from its start: with a slice 100..200, row 130 becomes row 30.
      if (row >= start && row < stop) expected.rows[row - start] = value;
    }
    const TarnelResult<std::optional<Patches>> sliced = patches_->slice(start, stop, ctx_);
    ASSERT_TRUE(sliced.ok()) << sliced.error().to_string();
    EXPECT_EQ(read(*sliced, stop - start), expected);
    EXPECT_EQ(sliced->has_value(), !expected.rows.empty());
    if (!sliced->has_value()) continue;
    // Slicing keeps chunk offsets when the source had them and adds none otherwise.
    EXPECT_EQ((*sliced)->chunk_offsets().has_value(), shape_.layout.chunked);
    expect_searches(**sliced, expected);
    // A slice of the slice keeps finding its rows through the chunk offsets.
    const uint64_t inner_start = (stop - start) / 4;
    // For a slice of 100 rows the inner range is 25..80, cutting both ends. For 0 rows it is 0..0,
    // so the inner range is valid at every length.
    const uint64_t inner_stop = (stop - start) - (stop - start) / 5;
    Model twice{inner_stop - inner_start, {}};
    for (const auto& [row, value] : expected.rows) {
      if (row >= inner_start && row < inner_stop) twice.rows[row - inner_start] = value;
    }
    const TarnelResult<std::optional<Patches>> again = (*sliced)->slice(inner_start, inner_stop, ctx_);
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_EQ(read(*again, twice.len), twice);
    if (again->has_value()) expect_searches(**again, twice);
  }
}

TEST_P(PatchOperations, FilterKeepsTheRowsOfTheMask) {
  std::vector<Mask> masks = {Mask::new_true(shape_.len), Mask::new_false(shape_.len), random_mask(0.5),
                             random_mask(0.05), random_mask(0.97)};
  for (const Mask& mask : masks) {
    SCOPED_TRACE(testing::Message() << "true count " << mask.true_count());
    Model expected{mask.true_count(), {}};
    uint64_t kept = 0;
    for (uint64_t row = 0; row < shape_.len; ++row) {
      // The bits are read only for a mixed mask; all-true and all-false masks are settled before
      // values() is used.
      const bool keep = mask.all_true() || (!mask.all_false() && mask.values()->bit_buffer().value(row));
      if (!keep) continue;
      if (auto hit = model_.rows.find(row); hit != model_.rows.end()) expected.rows[kept] = hit->second;
      // Counts kept rows whether patched or not, because a patch's new row is its rank among the
      // kept ones. If rows 2, 5 and 9 are kept, a patch at row 5 moves to row 1.
      ++kept;
    }
    const TarnelResult<std::optional<Patches>> filtered = patches_->filter(mask, ctx_);
    ASSERT_TRUE(filtered.ok()) << filtered.error().to_string();
    EXPECT_EQ(read(*filtered, mask.true_count()), expected);
    // An all-true mask is left out of these checks. Any other mask that leaves patches gives new
    // u64 indices from 0, without chunk offsets.
    if (filtered->has_value() && !mask.all_true()) {
      EXPECT_FALSE((*filtered)->chunk_offsets().has_value());
      EXPECT_EQ((*filtered)->offset(), 0u);
      EXPECT_EQ((*filtered)->indices().dtype().as_ptype(), PType::U64);
    }
  }
}

TEST_P(PatchOperations, MaskDropsThePatchesOfNullRows) {
  std::vector<Mask> masks = {Mask::new_true(shape_.len), Mask::new_false(shape_.len), random_mask(0.5),
                             random_mask(0.02)};
  for (const Mask& mask : masks) {
    SCOPED_TRACE(testing::Message() << "true count " << mask.true_count());
    Model expected{shape_.len, {}};
    for (const auto& [row, value] : model_.rows) {
      // A set bit means that the row becomes null, the reverse of filter: an all-true mask drops
      // every patch and an all-false mask keeps them all. Rows are not renumbered.
      const bool nulled = mask.all_true() || (!mask.all_false() && mask.values()->bit_buffer().value(row));
      if (!nulled) expected.rows[row] = value;
    }
    const TarnelResult<std::optional<Patches>> masked = patches_->mask(mask, ctx_);
    ASSERT_TRUE(masked.ok()) << masked.error().to_string();
    EXPECT_EQ(read(*masked, shape_.len), expected);
    if (!masked->has_value()) continue;
    // The dtype turns nullable even when the mask nulls no row.
    EXPECT_TRUE((*masked)->dtype().is_nullable());
    // Chunk offsets survive only when the mask is all false; a mixed mask loses them, however few
    // patches it drops.
    EXPECT_EQ((*masked)->chunk_offsets().has_value(), shape_.layout.chunked && mask.all_false());
  }
}

// Null entries hold `under_null` as their value.
ArrayRef take_array(const std::vector<std::optional<int64_t>>& at, PType type, bool nullable, int64_t under_null = 0) {
  return match_each_integer_ptype(type, [&]<class T>() {
    std::vector<T> plain;
    BitBufferMut bits = BitBufferMut::with_capacity(at.size());
    for (const auto& v : at) {
      // A null entry still needs something in the value buffer, and `under_null` lets a test put
      // an out-of-range index there. Whether it counts is decided by the validity bit appended
      // next to it.
      plain.push_back(static_cast<T>(v.value_or(under_null)));
      bits.append(v.has_value());
    }
    Validity validity = nullable ? Validity::from_array(BoolArray::from_bit_buffer(std::move(bits).freeze()).into_array())
                                 : Validity::non_nullable();
    return PrimitiveArray::from_values<T>(std::span<const T>(plain), std::move(validity)).into_array();
  });
}

// A valid index past the rows is an error, as in any other take; the
// value under a null index is never looked at.
TEST_P(PatchOperations, TakeByMapAndBySearchAgreeWithTheModel) {
  enum class Extra : uint8_t { None, PastTheEnd, Negative, PastTheEndUnderNull };
  struct TakeCase {
    const char* name;
    PType type;
    bool nullable;
    size_t count;
    Extra extra;
  };
  const TakeCase cases[] = {
      {"u32 few", PType::U32, false, 3, Extra::None},
      {"u64 many", PType::U64, false, 500, Extra::None},
      {"i64 with nulls", PType::I64, true, 40, Extra::None},
      {"u16 with nulls", PType::U16, true, 9, Extra::None},
      {"i32 all rows", PType::I32, false, shape_.len, Extra::None},
      {"u32 one past the end", PType::U32, false, 20, Extra::PastTheEnd},
      {"i64 negative", PType::I64, false, 20, Extra::Negative},
      {"u64 past the end under a null", PType::U64, true, 20, Extra::PastTheEndUnderNull},
  };
  std::uniform_int_distribution<uint64_t> row_of(0, shape_.len - 1);
  std::bernoulli_distribution null(0.2);
  for (const TakeCase& c : cases) {
    std::vector<std::optional<int64_t>> at;
    for (size_t k = 0; k < c.count; ++k) {
      if (c.nullable && null(rng_)) {
        at.push_back(std::nullopt);
      } else if (std::string(c.name) == "i32 all rows") {
        // Descending and covering every row, so the indices arrive unsorted and each patch is hit
        // exactly once; the first index is len - 1.
        at.push_back(static_cast<int64_t>(shape_.len - 1 - k));  // descending
      } else {
        at.push_back(static_cast<int64_t>(row_of(rng_)));
      }
    }
    if (c.type == PType::U16) {
      for (auto& v : at) {
        // Keeps the index inside u16, so the cast in take_array cannot wrap and make the array
        // differ from `at`. With the present shapes, at most 5000 rows long, it changes nothing.
        if (v) *v = std::min<int64_t>(*v, 65535);
      }
    }
    // The one bad index sits among the good ones; under a null it is data
    // that no row reads.
    const size_t bad_at = at.size() / 2;
    // The length itself is the smallest index past the end. It is computed for every case because
    // it also goes under the null entries, where it must not cause an error.
    const int64_t bad_value = c.extra == Extra::Negative ? -1 : static_cast<int64_t>(shape_.len);
    if (c.extra == Extra::PastTheEndUnderNull) {
      at[bad_at] = std::nullopt;
    } else if (c.extra != Extra::None) {
      at[bad_at] = bad_value;
    }
    const ArrayRef indices = take_array(at, c.type, c.nullable, bad_value);
    const bool fails = c.extra == Extra::PastTheEnd || c.extra == Extra::Negative;
    for (const bool include_nulls : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (include_nulls ? " including nulls" : ""));
      Model expected{at.size(), {}};
      for (size_t k = 0; k < at.size(); ++k) {
        if (!at[k]) {
          // With nulls included, a null index produces a null patch at position k; otherwise
          // position k simply gets no patch.
          if (include_nulls) expected.rows[k] = std::nullopt;
          continue;
        }
        if (auto hit = model_.rows.find(static_cast<uint64_t>(*at[k])); hit != model_.rows.end()) {
          expected.rows[k] = hit->second;
        }
      }
      // The same indices go through the public call, the map and the search, and all three must
      // give the same model or the same error, whichever strategy the public call uses.
      const auto entry = include_nulls ? patches_->take_including_nulls(indices, ctx_) : patches_->take(indices, ctx_);
      const auto by_map = patches_->take_map(indices, include_nulls, ctx_);
      const auto by_search = patches_->take_search(indices, include_nulls, ctx_);
      for (const auto* result : {&entry, &by_map, &by_search}) {
        if (fails) {
          ASSERT_FALSE(result->ok());
          // The bad index is reported as unsigned, so -1 appears as 18446744073709551615.
          EXPECT_EQ(result->error().to_string(),
                    TarnelError::out_of_bounds(static_cast<uint64_t>(bad_value), 0, shape_.len).to_string());
          continue;
        }
        ASSERT_TRUE(result->ok()) << result->error().to_string();
        EXPECT_EQ(read(**result, at.size()), expected);
        if (!result->value()) continue;
        EXPECT_EQ((*result)->value().offset(), 0u);
        EXPECT_FALSE((*result)->value().chunk_offsets().has_value());
        // Nullable indices make the result nullable even without `include_nulls`, as do nullable
        // patch values.
        EXPECT_EQ((*result)->value().dtype().is_nullable(),
                  c.nullable || shape_.layout.nullable_values);
      }
    }
  }
}

// The range follows the table's size, so a new shape is tested without further changes. Its name
// becomes part of the test name, which gtest requires to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Shapes, PatchOperations, ::testing::Range<size_t>(0, shapes().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return test::test_name_of(shapes()[info.param].name);
                         });

}  // namespace
}  // namespace tarnel
