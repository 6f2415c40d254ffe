// The generic parent adaptors over ALP and ALP-RD arrays: the trivial cases
// they answer themselves, the operand order they normalise, and the cases
// they leave to the encoding or decline.
#include <limits>

#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/between/between_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask_adaptor.hpp>
#include <tarnel/array/scalar_fn/typed.hpp>

#include "alp_test_env.hpp"
#include "tarnel/alp/alp_compute.hpp"
#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {
namespace {

using namespace testing;
using Answer = TarnelResult<std::optional<ArrayRef>>;
using Rows = std::vector<std::optional<uint64_t>>;

// 1.5, 2.5, ... 7.5.
ArrayRef seven() { return encode(prim<double>({1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5})); }

// Both constant helpers fix their length at 7 to match seven(), so they fit only beside that
// array; a sliced operand needs constants of its own length.
ArrayRef f64(double v) { return ConstantArray::make(Scalar::primitive<double>(v, Nullability::NonNullable), 7); }
ArrayRef null_f64() { return ConstantArray::make(Scalar::null(DType::primitive(PType::F64, Nullability::Nullable)), 7); }

// Builds the comparison as an unevaluated parent node. The operands keep the order given, which
// decides the child index a test must pass for the encoded array.
ArrayRef binary(Operator op, ArrayRef left, ArrayRef right) {
  return *ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{op}), {std::move(left), std::move(right)});
}

// Reads the rows back as integers, any non-zero one as true, and keeps a null row apart from a
// false one.
std::vector<std::optional<bool>> bools_of(const ArrayRef& array) {
  std::vector<std::optional<bool>> out;
  for (const std::optional<int64_t> v : test::int_rows(array, session())) {
    out.push_back(v ? std::optional<bool>(*v != 0) : std::nullopt);
  }
  return out;
}

TEST(AlpAdaptors, ComparisonsPutTheEncodedArrayOnTheLeft) {
  ExecutionCtx ctx(session());
  const ArrayRef x = seven();
  using Adaptor = CompareExecuteAdaptor<ALPKernels>;
  // 5.0 < x is answered as x > 5.0.
  const std::optional<ArrayRef> mirrored = *Adaptor::execute_parent(x, binary(Operator::Lt, f64(5.0), x), 1, ctx);
  // The encoded array is child 1 here, so the operator has to turn round with the operands: rows
  // 5.5, 6.5 and 7.5 are above 5.0. Swapping the operands but keeping Lt would mark the first four
  // rows instead.
  ASSERT_TRUE(mirrored.has_value());
  EXPECT_EQ(bools_of(*mirrored), (std::vector<std::optional<bool>>{false, false, false, false, true, true, true}));
  // A null constant gives a null Bool constant of the array's length.
  const std::optional<ArrayRef> null = *Adaptor::execute_parent(x, binary(Operator::Eq, x, null_f64()), 0, ctx);
  // The array has no nulls of its own, so the null answer comes from the constant alone and needs
  // no row to be read.
  ASSERT_TRUE(null && null->is<Constant>());
  EXPECT_EQ(null->len(), 7u);
  EXPECT_TRUE(null->data<Constant>().scalar.is_null());
  // Arithmetic is not a comparison.
  EXPECT_FALSE(Adaptor::execute_parent(x, binary(Operator::Add, x, f64(1.0)), 0, ctx)->has_value());
}

TEST(AlpAdaptors, SlicesAndFiltersAnswerTheTrivialCases) {
  ExecutionCtx ctx(session());
  const ArrayRef x = seven();
  using Slice_ = SliceExecuteAdaptor<ALPKernels>;
  // A slice over the full range 0..7 hands back the same array, checked by pointer, so no new node
  // is built for it.
  EXPECT_TRUE((*Slice_::execute_parent(x, SliceArray::make(x, 0, 7), 0, ctx))->ptr_eq(x));
  // An empty range still has to give an array of the column's own type, so that whatever consumes
  // it sees no change of dtype.
  const std::optional<ArrayRef> empty = *Slice_::execute_parent(x, SliceArray::make(x, 3, 3), 0, ctx);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->len(), 0u);
  EXPECT_EQ(empty->dtype(), x.dtype());
  // Rows 2, 3 and 4 remain, as the end is exclusive. The result is still ALP, so the slice was
  // applied to the encoded form and not to decoded floats.
  const std::optional<ArrayRef> middle = *Slice_::execute_parent(x, SliceArray::make(x, 2, 5), 0, ctx);
  ASSERT_TRUE(middle && middle->is<ALP>());
  EXPECT_EQ(decoded_bits<double>(*middle),
            (Rows{std::bit_cast<uint64_t>(3.5), std::bit_cast<uint64_t>(4.5), std::bit_cast<uint64_t>(5.5)}));

  // ALP-RD under a filter: all rows is the array itself, none an empty array of its type.
  const PrimitiveArray reals = *PrimitiveArray::from_array(prim<double>({0.1, 1.0 / 3.0, 2.0 / 7.0, 1e-5}));
  const ArrayRef rd = *ALPRDEncoder::from_sample(reals.as_slice<double>()).encode(reals);
  using Filter_ = FilterExecuteAdaptor<ALPRDKernels>;
  // Both filters keep the mask as long as the array, 4 rows; only the number of true bits differs
  // between the two trivial cases.
  const ArrayRef all = *FilterArray::try_new(rd, test::mask_of({true, true, true, true}));
  EXPECT_TRUE((*Filter_::execute_parent(rd, all, 0, ctx))->ptr_eq(rd));
  const ArrayRef none = *FilterArray::try_new(rd, test::mask_of({false, false, false, false}));
  const std::optional<ArrayRef> nothing = *Filter_::execute_parent(rd, none, 0, ctx);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->len(), 0u);
  EXPECT_EQ(nothing->dtype(), rd.dtype());
}

TEST(AlpAdaptors, ASliceWithoutPatchesReducesSoThatComparisonsReachTheEncodedIntegers) {
  // A scan's rows are slices of larger chunks: the slice gives way to an ALP
  // array, whose comparison rules then see the filter over it.
  const ArrayRef x = seven();
  // The optimizer is given the session because the rules it applies are looked up there; no
  // execution context is involved, so this is rewriting and not computing.
  const ArrayRef middle = *SliceArray::make(x, 2, 5).optimized(&session());
  ASSERT_TRUE(middle.is<ALP>());
  EXPECT_EQ(decoded_bits<double>(middle),
            (Rows{std::bit_cast<uint64_t>(3.5), std::bit_cast<uint64_t>(4.5), std::bit_cast<uint64_t>(5.5)}));
  // The bounds have length 3, that of the slice, and not the 7 of the array it came from.
  const ArrayRef lower = ConstantArray::make(Scalar::primitive<double>(4.0, Nullability::NonNullable), 3);
  const ArrayRef upper = ConstantArray::make(Scalar::primitive<double>(9.0, Nullability::NonNullable), 3);
  const ArrayRef between = *ScalarFnArray::try_new(make_scalar_fn<BetweenFn>(BetweenOptions{}),
                                                   {middle, lower, upper});
  const ArrayRef answered = *between.optimized(&session());
  // What is left to compute compares the encoded integers, not the floats.
  ASSERT_TRUE(answered.is<ScalarFn>());
  // Slot 0 is the first operand of whatever function is left. A float type there would mean that
  // the ALP array was still being decoded before the comparison.
  EXPECT_FALSE(answered.slots()[0].dtype().is_float());
  // The rows are 3.5, 4.5 and 5.5 against 4.0 to 9.0. None of them equals a bound, so the answer
  // does not hang on the strictness.
  EXPECT_EQ(bools_of(answered), (std::vector<std::optional<bool>>{false, true, true}));

  // Patches are sliced by searching their indices, which a reduce rule does not do.
  const ArrayRef patched = encode(prim<double>({1.5, std::numeric_limits<double>::quiet_NaN(), 3.5, -0.0, 5.5}));
  // Without patches the slice would be rewritten as above and the next check would test nothing.
  ASSERT_TRUE(ALPArray::patches(patched).has_value());
  const ArrayRef sliced = *SliceArray::make(patched, 1, 4).optimized(&session());
  // The slice node must survive optimization, and decoding through it must still give rows 1 to 3.
  EXPECT_TRUE(sliced.is<Slice>());
  // Values are compared as bit patterns, since NaN equals nothing as a float, not even itself, and
  // -0.0 would pass for 0.0.
  EXPECT_EQ(decoded_bits<double>(sliced),
            (Rows{std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN()), std::bit_cast<uint64_t>(3.5),
                  std::bit_cast<uint64_t>(-0.0)}));
}

TEST(AlpAdaptors, BetweenReduceAnswersNullBoundsAndPushesTheRest) {
  const ArrayRef x = seven();
  // The encoded array is the first child with the bounds after it, so child index 0 names the
  // array and 1 the lower bound.
  const auto between = [&](ArrayRef lower, ArrayRef upper) {
    return *ScalarFnArray::try_new(make_scalar_fn<BetweenFn>(BetweenOptions{}), {x, std::move(lower), std::move(upper)});
  };
  using Rule = BetweenReduceAdaptor<ALPKernels>;
  // One null bound is enough to make the whole answer null, although the upper bound is a real
  // value.
  const std::optional<ArrayRef> null = *Rule::reduce_parent(x, between(null_f64(), f64(5.0)), 0);
  ASSERT_TRUE(null && null->is<Constant>());
  EXPECT_TRUE(null->data<Constant>().scalar.is_null());
  const std::optional<ArrayRef> pushed = *Rule::reduce_parent(x, between(f64(2.5), f64(5.0)), 0);
  ASSERT_TRUE(pushed.has_value());
  // Row 1 equals the lower bound 2.5 and counts as inside, so the default options include that
  // bound. Row 3, 4.5, is the last one not above 5.0.
  EXPECT_EQ(bools_of(*pushed), (std::vector<std::optional<bool>>{false, true, true, true, false, false, false}));
  // The array as a bound is not this rule's case.
  EXPECT_FALSE(Rule::reduce_parent(x, between(f64(2.5), f64(5.0)), 1)->has_value());
}

TEST(AlpAdaptors, MasksReduceOnlyOverCanonicalBooleans) {
  ExecutionCtx ctx(session());
  const ArrayRef x = seven();
  // A false entry in the mask turns its row null, a true one leaves the row as it was; rows 1 and
  // 4 are the ones lost.
  const ArrayRef canonical = test::bools({true, false, true, true, false, true, true});
  // A mask still to be computed: x > 2.0.
  const ArrayRef lazy = binary(Operator::Gt, x, f64(2.0));
  const auto mask_parent = [](ArrayRef input, ArrayRef mask) {
    return *ScalarFnArray::try_new(make_scalar_fn<MaskFn>(), {std::move(input), std::move(mask)});
  };
  using Rule = MaskReduceAdaptor<ALPKernels>;
  using Kernel = MaskExecuteAdaptor<ALPKernels>;
  // The result stays ALP: masking changes which rows are valid and leaves the encoding in place.
  const std::optional<ArrayRef> reduced = *Rule::reduce_parent(x, mask_parent(x, canonical), 0);
  ASSERT_TRUE(reduced && reduced->is<ALP>());
  EXPECT_EQ(decoded_bits<double>(*reduced)[1], std::nullopt);
  // reduce_parent receives no execution context, so it has nothing with which to compute a lazy
  // mask and has to leave the case to the kernel.
  EXPECT_FALSE(Rule::reduce_parent(x, mask_parent(x, lazy), 0)->has_value());
  // The kernel does get a context and can work the mask out first: 1.5 > 2.0 is false, so row 0
  // becomes null and the other six keep their exact values.
  const std::optional<ArrayRef> executed = *Kernel::execute_parent(x, mask_parent(x, lazy), 0, ctx);
  ASSERT_TRUE(executed && executed->is<ALP>());
  EXPECT_EQ(decoded_bits<double>(*executed),
            (Rows{std::nullopt, std::bit_cast<uint64_t>(2.5), std::bit_cast<uint64_t>(3.5), std::bit_cast<uint64_t>(4.5),
                  std::bit_cast<uint64_t>(5.5), std::bit_cast<uint64_t>(6.5), std::bit_cast<uint64_t>(7.5)}));
  // The encoded array as the mask argument is declined by both.
  EXPECT_FALSE(Rule::reduce_parent(x, mask_parent(x, canonical), 1)->has_value());
  // The parent still has the array as its input; it is the index 1 that claims the mask's place,
  // so the adaptor must look at the index and not only at the kind of parent.
  EXPECT_FALSE(Kernel::execute_parent(x, mask_parent(x, canonical), 1, ctx)->has_value());
}

}  // namespace
}  // namespace tarnel::alp
