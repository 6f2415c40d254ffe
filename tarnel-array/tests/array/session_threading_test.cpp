// Operations that are given an execution context read arrays with it, not with
// the library's default session: a validity array that only the caller's
// session can execute must come out right through every reshaping operation,
// and must fail when read with the default session.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/test_encodings.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

// "101" as booleans.
std::vector<bool> bits_of(std::string_view text) {
  std::vector<bool> out;
  for (const char c : text) out.push_back(c == '1');
  return out;
}

BoolArray bools(std::string_view text) {
  return BoolArray::from_bit_buffer(BitBufferMut::from_iter(bits_of(text)).freeze());
}

using test::caller_session;

// A boolean leaf holding `bits` that only the caller's session can read.
ArrayRef session_bound(std::string_view bits) { return test::SessionBound::make(bools(bits).into_array()); }

Mask mask_of(std::string_view text) { return Mask::from_buffer(bools(text).bit_buffer()); }

// The rows of `v` (of `len` rows) as booleans, read with `ctx`.
TarnelResult<std::vector<bool>> rows(const Validity& v, uint64_t len, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Mask m, v.to_logical(len, ctx));
  if (m.all_true()) return std::vector<bool>(len, true);
  if (m.all_false()) return std::vector<bool>(len, false);
  std::vector<bool> out;
  for (const bool b : m.values()->bit_buffer().iter()) out.push_back(b);
  return out;
}

// A nullable boolean array whose validity is the session-bound leaf.
ArrayRef bools_with_bound_validity() {
  return BoolArray::make(BitBuffer::new_set(6), Validity::from_array(session_bound("101101")))
      .into_array();
}

TEST(SessionThreading, ReshapedValidityIsReadWithTheCallersContext) {
  struct Case {
    std::string name;
    // Reshapes the validity with rows 1 0 1 1 0 1 and reads the result's rows with `ctx`.
    std::function<TarnelResult<std::vector<bool>>(Validity, ExecutionCtx&)> run;
    std::string_view expected;
  };
  const ArrayRef indices = PrimitiveArray::from_values<uint32_t>({5, 0, 1}, Validity::non_nullable()).into_array();
  const ArrayRef patch_at = PrimitiveArray::from_values<uint32_t>({1}, Validity::non_nullable()).into_array();
  const std::vector<Case> cases = {
      {"and",
       [](Validity v, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         ArrayRef other = bools("111001").into_array();
         TN_ASSIGN_OR_RETURN(Validity both, Validity::and_(std::move(v), Validity::from_array(other)));
         return rows(both, 6, ctx);
       },
       "101001"},
      {"filter",
       [](Validity v, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         TN_ASSIGN_OR_RETURN(Validity kept, v.filter(mask_of("110101"), ctx));
         return rows(kept, 4, ctx);
       },
       "1011"},
      {"take",
       [&](Validity v, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         TN_ASSIGN_OR_RETURN(Validity taken, v.take(indices, ctx));
         return rows(taken, 3, ctx);
       },
       "110"},
      // Without a context the take is left for the reader.
      {"lazy take",
       [&](Validity v, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         TN_ASSIGN_OR_RETURN(Validity taken, v.take(indices));
         return rows(taken, 3, ctx);
       },
       "110"},
      // A function's validity: its own rule (both sides valid), or without a
      // rule (zip) its computed values.
      {"function with a validity rule",
       [](Validity v, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         const ArrayRef lhs = BoolArray::make(BitBuffer::new_set(6), std::move(v)).into_array();
         TN_ASSIGN_OR_RETURN(ArrayRef eq, ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{Operator::Eq}),
                                                                 {lhs, bools("110111").into_array()}));
         TN_ASSIGN_OR_RETURN(Validity valid, eq.validity());
         return rows(valid, 6, ctx);
       },
       "101101"},
      {"function without a validity rule",
       [](Validity v, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         const ArrayRef if_true = BoolArray::make(BitBuffer::new_set(6), std::move(v)).into_array();
         const ArrayRef if_false = BoolArray::make(BitBuffer::new_set(6), Validity::all_valid()).into_array();
         TN_ASSIGN_OR_RETURN(ArrayRef zip, ScalarFnArray::try_new(make_scalar_fn<ZipFn>(),
                                                                  {if_true, if_false, bools("110001").into_array()}));
         TN_ASSIGN_OR_RETURN(Validity valid, zip.validity());
         return rows(valid, 6, ctx);
       },
       "101111"},
      {"patch",
       [&](Validity v, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         TN_ASSIGN_OR_RETURN(Validity patched, std::move(v).patch(6, 0, patch_at, Validity::all_valid(), ctx));
         return rows(patched, 6, ctx);
       },
       "111101"},
      // Through the optimizer's fold of a filter into a boolean array.
      {"bool array filter",
       [](Validity, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         TN_ASSIGN_OR_RETURN(ArrayRef kept, bools_with_bound_validity().filter(mask_of("011110")));
         TN_ASSIGN_OR_RETURN(Validity v, kept.validity());
         return rows(v, 4, ctx);
       },
       "0110"},
      // Through the optimizer's fold of a slice into a boolean array.
      {"bool array slice",
       [](Validity, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         TN_ASSIGN_OR_RETURN(ArrayRef cut, bools_with_bound_validity().slice(1, 4));
         TN_ASSIGN_OR_RETURN(Validity v, cut.validity());
         return rows(v, 3, ctx);
       },
       "011"},
      // A mask with nulls is folded into the validity without being read.
      {"bool mask with a nullable mask",
       [](Validity v, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         const ArrayRef mask = BoolArray::make(bools("110111").bit_buffer(), std::move(v)).into_array();
         TN_ASSIGN_OR_RETURN(ArrayRef masked, bools("111111").mask(mask));
         TN_ASSIGN_OR_RETURN(Validity kept, masked.validity());
         return rows(kept, 6, ctx);
       },
       "100101"},
      // A take of a masked array leaves the taken validity for the reader.
      {"masked take",
       [&](Validity v, ExecutionCtx& ctx) -> TarnelResult<std::vector<bool>> {
         const ArrayRef child = PrimitiveArray::from_values<int32_t>({0, 1, 2, 3, 4, 5}, Validity::non_nullable())
                                    .into_array();
         TN_ASSIGN_OR_RETURN(ArrayRef masked, MaskedArray::try_new(child, std::move(v), ctx));
         TN_ASSIGN_OR_RETURN(ArrayRef taken, MaskedArray::from_array(masked)->take(indices));
         TN_ASSIGN_OR_RETURN(Validity kept, taken.validity());
         return rows(kept, 3, ctx);
       },
       "110"},
  };
  ExecutionCtx caller(caller_session());
  ExecutionCtx library(array_library_session());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Validity bound = Validity::from_array(session_bound("101101"));
    TarnelResult<std::vector<bool>> got = c.run(bound, caller);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(*got, bits_of(c.expected));
    // The fixture only works in the caller's session.
    TarnelResult<std::vector<bool>> elsewhere = c.run(bound, library);
    ASSERT_FALSE(elsewhere.ok());
    EXPECT_EQ(elsewhere.error().to_string(), "Other error: executed outside the caller's session");
  }
}

TEST(SessionThreading, BoolToMaskReadsTheValidityWithTheGivenContext) {
  const BoolArray masked = BoolArray::make(bools("101").bit_buffer(), Validity::from_array(session_bound("111")));
  ExecutionCtx caller(caller_session());
  EXPECT_EQ(masked.to_mask(caller).true_count(), 2u);
  ExecutionCtx library(array_library_session());
  EXPECT_STOPS((void)masked.to_mask(library),
               "Assertion failed error: cannot convert nullable boolean array to mask");
}

// The validating list constructors read the offsets and sizes with the context given.
TEST(SessionThreading, ListConstructorsValidateWithTheGivenContext) {
  const ArrayRef elements = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable()).into_array();
  const auto bound = [](std::vector<uint32_t> v) {
    return test::SessionBound::make(
        PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(v), Validity::non_nullable()).into_array());
  };
  const std::function<TarnelResult<ArrayRef>(ExecutionCtx&)> builds[] = {
      [&](ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
        TN_ASSIGN_OR_RETURN(ListArray list, ListArray::try_new(elements, bound({0, 1, 3}), Validity::non_nullable(), ctx));
        return std::move(list).into_array();
      },
      [&](ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
        TN_ASSIGN_OR_RETURN(ListViewArray list, ListViewArray::try_new(elements, bound({0, 1}), bound({1, 2}),
                                                                       Validity::non_nullable(), ctx));
        return std::move(list).into_array();
      },
  };
  ExecutionCtx caller(caller_session());
  ExecutionCtx library(array_library_session());
  for (const auto& build : builds) {
    TarnelResult<ArrayRef> built = build(caller);
    ASSERT_TRUE(built.ok()) << built.error().to_string();
    EXPECT_EQ(built->len(), 2u);
    EXPECT_FALSE(build(library).ok());
  }
}

// Readers check offsets and sizes that come from a file by reading them; a
// child of any encoding must be read with the reader's session.
TEST(SessionThreading, PluginsValidateChildrenWithTheReadersSession) {
  const ArrayRef elements = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable()).into_array();
  const auto offsets = [](std::vector<uint32_t> v) {
    return test::SessionBound::make(
        PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(v), Validity::non_nullable()).into_array());
  };
  const ArrayRef list = ListArray::new_unchecked(elements, offsets({0, 1, 3}), Validity::non_nullable()).into_array();
  const ArrayRef list_view =
      ListViewArray::new_unchecked(elements, offsets({0, 1}), offsets({1, 2}), Validity::non_nullable()).into_array();
  const ArrayRef strings = VarBinArray::make(offsets({0, 1, 3}), ByteBuffer::copy_from({'a', 'b', 'c'}),
                                             DType::utf8(Nullability::NonNullable), Validity::non_nullable())
                               .into_array();
  for (const ArrayRef& array : {list, list_view, strings}) {
    SCOPED_TRACE(array.encoding_id().as_str());
    const ArrayPluginRef plugin = *array_registry(array_library_session()).find(array.encoding_id());
    const std::vector<uint8_t> metadata = *plugin.serialize_metadata(array);
    const std::vector<BufferHandle> buffers = array.vtable().buffer_handles(array);
    const ArrayChildrenVec children(array.children());
    auto rebuilt = plugin.deserialize(array.dtype(), array.len(), metadata, buffers, children, caller_session());
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
    // Read with the library's session the offsets give nothing (each reader
    // reports that in its own words).
    auto elsewhere = plugin.deserialize(array.dtype(), array.len(), metadata, buffers, children, array_library_session());
    EXPECT_FALSE(elsewhere.ok());
  }
}

}  // namespace
}  // namespace tarnel
