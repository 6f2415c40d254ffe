// Run-end kernels over ends that are not a plain primitive array, as the
// compressor leaves them (a dictionary, a sequence for regular runs, packed
// bits, offsets from the first end in packed bits), fresh or read back from their serialized form: each kernel the
// executor meets still answers from the runs, and its answer is the
// canonical one. Before, the shortcuts declined and the whole column was
// decoded instead.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/array/scalar_fn/typed.hpp>
#include <tarnel/array/serde/serialize_options.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/fastlanes/bitpacked.hpp>
#include <tarnel/fastlanes/fastlanes_plugin.hpp>
#include <tarnel/fastlanes/for.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/sequence/sequence.hpp>
#include <tarnel/sequence/sequence_plugin.hpp>

#include "runend_test_env.hpp"
#include "tarnel/testing/serialized_bytes.hpp"

namespace tarnel::runend {
namespace {

using namespace runend_testing;

constexpr uint64_t kRuns = 10;
constexpr uint64_t kRowsPerRun = 4;
constexpr uint64_t kRows = kRuns * kRowsPerRun;

const TarnelSession& runend_and_sequence_session() {
  static const TarnelSession s = [] {
    SessionAssembly assembly;
    add_array_library_parts(assembly);
    add_runend_session_parts(assembly);
    add_sequence_session_parts(assembly);
    fastlanes::add_fastlanes_session_parts(assembly);
    return assembly.build(kDefaultSessionOrder);
  }();
  return s;
}

// The ends 4, 8, …, 40 in four encodings.
std::vector<uint32_t> plain_ends() {
  std::vector<uint32_t> ends;
  for (uint64_t r = 1; r <= kRuns; ++r) ends.push_back(static_cast<uint32_t>(r * kRowsPerRun));
  return ends;
}

struct EndsForm {
  const char* name;
  ArrayRef (*make)();
  bool read_back;  // the run-end array goes through its serialized form first
};
ArrayRef dictionary_ends() {
  std::vector<uint8_t> codes;
  std::vector<uint32_t> distinct;
  for (uint64_t r = 0; r < kRuns; ++r) {
    codes.push_back(static_cast<uint8_t>(kRuns - 1 - r));
    distinct.push_back(static_cast<uint32_t>((kRuns - r) * kRowsPerRun));
  }
  return DictArray::new_unchecked(prim<uint8_t>(codes), prim<uint32_t>(distinct));
}
ArrayRef sequence_ends() {
  return tarnel_expect(sequence::SequenceArray::try_new_typed<uint32_t>(4, 4, Nullability::NonNullable, kRuns), "ends");
}
// Six bits hold every end; the compressor's choice for such ends.
ArrayRef bitpacked_ends() {
  ExecutionCtx ctx(runend_and_sequence_session());
  const PrimitiveArray ends = *PrimitiveArray::from_array(prim<uint32_t>(plain_ends()));
  ArrayRef packed = tarnel_expect(fastlanes::bitpack_encode(ends, 6, std::nullopt, ctx), "ends");
  EXPECT_TRUE(packed.is<fastlanes::BitPacked>());
  return packed;
}
// Distances from the first end, bit-packed: what the compressor writes for
// the ends of a column's runs.
ArrayRef offset_bitpacked_ends() {
  ExecutionCtx ctx(runend_and_sequence_session());
  const ArrayRef offset = tarnel_expect(fastlanes::for_compress(*PrimitiveArray::from_array(prim<uint32_t>(plain_ends())), ctx), "ends");
  const fastlanes::FoRArray view = *fastlanes::FoRArray::from_array(offset);
  const PrimitiveArray distances = *PrimitiveArray::from_array(view.encoded());
  ArrayRef packed = tarnel_expect(fastlanes::bitpack_encode(distances, 6, std::nullopt, ctx), "distances");
  return tarnel_expect(fastlanes::FoRArray::try_new(std::move(packed), view.reference()), "ends");
}
const EndsForm kEndsForms[] = {
    {"dictionary", dictionary_ends, false},
    {"sequence", sequence_ends, false},
    {"bit-packed", bitpacked_ends, false},
    {"bit-packed, read back", bitpacked_ends, true},
    {"offsets bit-packed", offset_bitpacked_ends, false},
    {"offsets bit-packed, read back", offset_bitpacked_ends, true},
};

ArrayRef read_back(const ArrayRef& array) {
  const TarnelSession& session = runend_and_sequence_session();
  const ArrayContext context;
  const std::vector<uint8_t> bytes = test::flat(tarnel_expect(array.serialize(context, session, SerializeOptions{}), "serialize"));
  const SerializedArray read = tarnel_expect(SerializedArray::try_from_buffer(test::aligned(bytes)), "read");
  return tarnel_expect(read.decode(array.dtype(), array.len(), ReadContext(context.ids()), session), "decode");
}

// Runs of nullable values, one null run, over 40 rows from offset 2.
ArrayRef runs_over(const EndsForm& form) {
  std::vector<std::optional<int32_t>> values;
  for (uint64_t r = 0; r < kRuns; ++r) values.push_back(r == 3 ? std::nullopt : std::optional<int32_t>(10 * r));
  ExecutionCtx ctx(runend_and_sequence_session());
  const ArrayRef ends = form.make();
  ArrayRef runs = tarnel_expect(RunEndArray::try_new(ends, nullable<int32_t>(values), 2, kRows - 6, ctx), "runs");
  if (!form.read_back) return runs;
  ArrayRef back = read_back(runs);
  EXPECT_EQ(RunEndArray::from_array(back)->ends().encoding_id(), ends.encoding_id()) << "the ends read back decoded";
  return back;
}

// A parent over the run-end array, as the executor meets it.
struct Parent {
  const char* kernel;
  TarnelResult<ArrayRef> (*make)(const ArrayRef& runs);
  bool stays_runs;  // the answer keeps the runs (or is one constant run)
};
const Parent kParents[] = {
    {"slice", [](const ArrayRef& r) -> TarnelResult<ArrayRef> { return SliceArray::new_unchecked(r, 5, 23); }, true},
    {"slice inside one run",
     [](const ArrayRef& r) -> TarnelResult<ArrayRef> { return SliceArray::new_unchecked(r, 7, 9); }, true},
    {"cast", [](const ArrayRef& r) { return r.cast(DType::primitive(PType::I64, Nullability::Nullable)); }, true},
    {"fill null",
     [](const ArrayRef& r) {
       return ScalarFnArray::try_new(make_scalar_fn<FillNullFn>(), {r, ConstantArray::make(Scalar::primitive<int32_t>(-1, Nullability::NonNullable), r.len())});
     },
     true},
    {"arithmetic",
     [](const ArrayRef& r) {
       return binary_array(r, ConstantArray::make(Scalar::primitive<int32_t>(5, Nullability::Nullable), r.len()),
                           Operator::Add);
     },
     true},
    {"compare",
     [](const ArrayRef& r) {
       return binary_array(r, ConstantArray::make(Scalar::primitive<int32_t>(35, Nullability::Nullable), r.len()),
                           Operator::Gt);
     },
     false},
    {"filter", [](const ArrayRef& r) { return r.filter(Mask::from_indices(r.len(), {0, 1, 9, 20, 33})); }, false},
    {"take", [](const ArrayRef& r) { return r.take(prim<uint32_t>({33, 0, 12, 12, 5})); }, false},
};

TEST(RunEndEncodedEnds, EveryKernelAnswersFromTheRuns) {
  ExecutionCtx ctx(runend_and_sequence_session());
  for (const EndsForm& ends : kEndsForms) {
    for (const Parent& p : kParents) {
      SCOPED_TRACE(std::string(ends.name) + " ends, " + p.kernel);
      const ArrayRef runs = runs_over(ends);
      TarnelResult<ArrayRef> parent = p.make(runs);
      ASSERT_TRUE(parent.ok()) << parent.error().to_string();
      size_t slot = 0;
      while (slot < parent->slots().size() && !(parent->slots()[slot] && parent->slots()[slot].is<RunEnd>())) ++slot;
      ASSERT_LT(slot, parent->slots().size()) << "the parent no longer holds the runs";
      const TarnelResult<std::optional<ArrayRef>> answer =
          KernelSession::lookup_execute_parent(*parent, parent->slots()[slot], slot, ctx.kernels(), ctx);
      ASSERT_TRUE(answer.ok()) << answer.error().to_string();
      ASSERT_TRUE(answer->has_value()) << "no run-end kernel answered: the column would be decoded";
      if (p.stays_runs) {
        EXPECT_TRUE((*answer)->is<RunEnd>() || (*answer)->is<Constant>());
      }
      // A slice decodes the ends once rather than reading them one by one
      // for its search (each read of an encoded end may decode a page).
      if (std::string(p.kernel) == "slice") {
        ASSERT_TRUE((*answer)->is<RunEnd>());
        EXPECT_TRUE(RunEndArray::from_array(**answer)->ends().is_canonical());
      }

      // The answer's rows are those of the parent over the decoded column.
      const ArrayRef decoded = *execute_until_canonical(runs, ctx);
      const ArrayRef expected = *execute_until_canonical(*p.make(decoded), ctx);
      const ArrayRef got = *execute_until_canonical(**answer, ctx);
      ASSERT_EQ(got.len(), expected.len());
      for (uint64_t i = 0; i < got.len(); ++i) EXPECT_EQ(*got.scalar_at(i, ctx), *expected.scalar_at(i, ctx)) << i;
    }
  }
}

// A rebuild (new slots, new buffers) reads the two ends that bound the
// window whatever encodes them: ends 3, 7 under a window they do not bound
// are refused there, not first when the rows are decoded.
TEST(RunEndEncodedEnds, RebuildsCheckTheEndsThatBoundTheWindow) {
  const struct {
    const char* name;
    ArrayRef (*make)();
  } forms[] = {
      {"plain", [] { return prim<uint32_t>({3, 7}); }},
      {"sequence",
       [] {
         return tarnel_expect(sequence::SequenceArray::try_new_typed<uint32_t>(3, 4, Nullability::NonNullable, 2),
                              "ends");
       }},
      {"frame of reference",
       [] {
         return tarnel_expect(fastlanes::FoRArray::try_new(prim<uint32_t>({0, 4}),
                                                           Scalar::primitive<uint32_t>(3, Nullability::NonNullable)),
                              "ends");
       }},
  };
  const struct {
    uint64_t offset;
    uint64_t len;
    std::string error;  // empty: accepted
  } windows[] = {
      {0, 7, ""},
      {3, 4, ""},
      {0, 8, "Last run end 7 must be >= offset+length 8"},
      {4, 3, "First run end 3 must be >= offset 4"},
  };
  for (const auto& form : forms) {
    for (const auto& w : windows) {
      SCOPED_TRACE(::testing::Message() << form.name << " ends, offset " << w.offset << ", length " << w.len);
      const ArrayRef unchecked = RunEndArray::new_unchecked(form.make(), prim<int64_t>({1, 2}), w.offset, w.len);
      const TarnelResult<ArrayRef> rebuilds[] = {
          ArrayRef(unchecked).with_slots(ArraySlots{unchecked.slots()[0], unchecked.slots()[1]}),
          unchecked.vtable().with_buffers(unchecked, {}),
      };
      for (const TarnelResult<ArrayRef>& rebuilt : rebuilds) {
        if (w.error.empty()) {
          EXPECT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
        } else {
          ASSERT_FALSE(rebuilt.ok());
          EXPECT_EQ(rebuilt.error().to_string(), "Other error: " + w.error);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::runend
