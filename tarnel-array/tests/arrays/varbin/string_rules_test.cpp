// The parent rules and execute-parent kernels of the string encodings, under
// stand-ins of the cast, mask and zip functions whose own execution fails:
// a result proves that the string encoding answered.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "optimizer/parent_kernel_testing.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "varbin_fixtures.hpp"

namespace tarnel {
namespace {

using test::Strings;

const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kUtf8Null = DType::utf8(Nullability::Nullable);

// Equality and hash both rest on the target type alone, so equal options hash alike.
struct TargetOptions {
  DType target;
  friend bool operator==(const TargetOptions&, const TargetOptions&) = default;
  void hash(Hasher& h) const { target.hash(h); }
  void fmt_display(std::string& out) const { out += target.to_string(); }
  void fmt_debug(DebugWriter& w) const { w.record("TargetOptions").finish(); }
};

// Names the function that was reached, so a test that fails because no string kernel answered says
// so in its message.
TarnelResult<ArrayRef> not_executed(Id id) {
  return TarnelError::other(fmt::format("{} stand-in executed", id.as_str()));
}

struct CastStandIn {
  using Options = TargetOptions;
  static Id id() { return Id("tarnel.cast"); }
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t) { return "input"; }
  // The result type is the requested target whatever the input is, so casts that the string
  // encodings must decline can be built too.
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType>) { return o.target; }
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs&, ExecutionCtx&) { return not_executed(id()); }
};

struct MaskStandIn {
  using Options = EmptyOptions;
  static Id id() { return Id("tarnel.mask"); }
  static Arity arity(const Options&) { return Arity::exact(2); }
  static ChildName child_name(const Options&, size_t i) { return i == 0 ? "input" : "mask"; }
  // Masking can turn rows into nulls, so the result is the input's type made nullable.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args) { return args[0].as_nullable(); }
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs&, ExecutionCtx&) { return not_executed(id()); }
};

// Builds the lazy cast only; nothing is executed here.
ArrayRef cast_of(const ArrayRef& input, DType target) {
  return *ScalarFnArray::try_new(make_scalar_fn<CastStandIn>(TargetOptions{std::move(target)}), {input});
}

ArrayRef bools(std::initializer_list<bool> values) {
  return BoolArray::from_bools(values, Validity::non_nullable()).into_array();
}

// Both encodings fold the same cast and mask parents.
class StringRules : public ::testing::TestWithParam<bool> {
 protected:
  // True picks offset arrays and false picks views, in step with the names given at the
  // instantiation.
  ArrayRef strings(const Strings& values, const DType& dtype) {
    return GetParam() ? test::varbin(values, dtype).into_array() : test::views(values, dtype).into_array();
  }
  ExecutionCtx ctx{array_library_session()};
};

TEST_P(StringRules, CastParents) {
  ArrayRef a = strings({"a", "b"}, kUtf8);
  auto same = a.reduce_parent(cast_of(a, kUtf8), 0);
  ASSERT_TRUE(same.ok() && same->has_value());
  // A cast to the type the array already has gives back the array itself.
  EXPECT_TRUE((*same)->ptr_eq(a));
  auto nullable = a.reduce_parent(cast_of(a, kUtf8Null), 0);
  ASSERT_TRUE(nullable.ok() && nullable->has_value());
  EXPECT_EQ((*nullable)->encoding_id(), a.encoding_id());
  // The source could hold no nulls, so the nullable result is known to be all valid without
  // looking at rows.
  EXPECT_EQ((*nullable)->validity()->kind(), Validity::Kind::AllValid);
  EXPECT_FALSE(a.reduce_parent(cast_of(a, DType::binary(Nullability::NonNullable)), 0)->has_value());

  // Undecided without computing: the execute-parent kernel decides.
  ArrayRef bits = strings({"a", "b"}, kUtf8Null);
  ArrayRef masked_bits = *ScalarFnArray::try_new(make_scalar_fn<MaskStandIn>(), {bits, bools({true, true})});
  // Masking the nullable array leaves its validity as an array of bits. All of them are true, but
  // that shows only when they are read.
  ArrayRef with_validity = *(*bits.reduce_parent(masked_bits, 0));
  ArrayRef parent = cast_of(with_validity, kUtf8);
  // Dropping nullability needs those bits, and a reduce rule does not compute, so it declines.
  EXPECT_FALSE(with_validity.reduce_parent(parent, 0)->has_value());
  auto executed = execute_until_canonical(parent, ctx);
  ASSERT_TRUE(executed.ok()) << executed.error().to_string();
  EXPECT_EQ(executed->dtype(), kUtf8);
  EXPECT_EQ(test::strings_of(*executed), (Strings{"a", "b"}));
}

TEST_P(StringRules, MaskParents) {
  ArrayRef a = strings({"a", "b", "c"}, kUtf8);
  ArrayRef parent = *ScalarFnArray::try_new(make_scalar_fn<MaskStandIn>(), {a, bools({true, false, true})});
  auto masked = a.reduce_parent(parent, 0);
  ASSERT_TRUE(masked.ok() && masked->has_value());
  EXPECT_EQ(test::strings_of(**masked), (Strings{"a", std::nullopt, "c"}));
  // Only as the first argument.
  ArrayRef other = *ScalarFnArray::try_new(make_scalar_fn<MaskStandIn>(), {strings({"x", "y", "z"}, kUtf8), a});
  // Here the array is child 1, the mask argument, and the rule must not treat it as the input
  // being masked.
  EXPECT_FALSE(a.reduce_parent(other, 1)->has_value());
}

INSTANTIATE_TEST_SUITE_P(Encodings, StringRules, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "VarBin" : "VarBinView"; });

TEST(StringKernels, ZipOfViewArraysRunsTheViewKernel) {
  ExecutionCtx ctx(array_library_session());
  // Row 0 is taken from the first array and row 1 from the second. Both chosen values exceed 12
  // bytes, so the result needs bytes from the buffers of both inputs.
  ArrayRef t = test::views({"true value number one", "t"}, kUtf8).into_array();
  ArrayRef f = test::views({"f", "false value number two"}, kUtf8).into_array();
  ArrayRef zip = *ScalarFnArray::try_new(make_scalar_fn<ZipFn>(), {t, f, bools({true, false})});
  // Asks only for the kernels of child 0, so the answer does not come from executing the zip
  // function.
  auto answered = test::run_parent_kernels(zip, 0, ctx);
  ASSERT_TRUE(answered.ok()) << answered.error().to_string();
  ASSERT_TRUE(answered->has_value());
  EXPECT_TRUE((*answered)->is<VarBinView>());
  EXPECT_EQ(test::strings_of(**answered), (Strings{"true value number one", "false value number two"}));
}

TEST(StringKernels, OffsetArraysExecuteToViews) {
  ExecutionCtx ctx(array_library_session());
  auto executed = execute_until_canonical(test::varbin({"a", std::nullopt}, kUtf8Null).into_array(), ctx);
  ASSERT_TRUE(executed.ok());
  EXPECT_TRUE(executed->is<VarBinView>());
  EXPECT_EQ(test::strings_of(*executed), (Strings{"a", std::nullopt}));
}

}  // namespace
}  // namespace tarnel
