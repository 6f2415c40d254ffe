// A stored node whose type admits no nulls but which carries a validity
// child, read through the program's array registry as a file reaches it.
// Each encoding checks the node in its own order and words, and some of them
// judge the validity against the type themselves; the shared refusal ("validity
// … incompatible with nullability NonNullable") comes only after all of them,
// for what they would accept: under it a row would read as valid to one
// reader and as null to another. Every node also gets a fault that its
// encoding checks first, which must be the answer. A point lookup, which
// reads some rows of a node by parts, gets no rows from any of them.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tarnel/encodings/family_samples.hpp>

#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/executor/settings.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/testing/array_message_writer.hpp"
#include "tarnel/testing/encoding_samples.hpp"
#include "tarnel/testing/row_fetch_checks.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel {
namespace {

// The shared sample or the family sample of that name, built in `session`.
std::optional<ArrayRef> sample_named(const std::string& name, const TarnelSession& session) {
  for (const serde_samples::Sample& s : serde_samples::samples()) {
    if (s.name == name) return s.build();
  }
  for (const conformance::Sample& s : encoding_family_samples()) {
    ExecutionCtx ctx(session);
    if (s.name == name) return tarnel_expect(s.build(ctx), "family sample");
  }
  return std::nullopt;
}

// The message of `array` with `edits`, read back under `dtype`.
TarnelResult<ArrayRef> read_as(const ArrayRef& array, const DType& dtype, test::MessageEdits edits,
                               const TarnelSession& session) {
  test::ArrayMessageWriter writer(*session.get_or_insert_default<ArraySession>(), {}, std::move(edits));
  const ByteBuffer message = writer.write(array);
  TN_ASSIGN_OR_RETURN(SerializedArray read, SerializedArray::try_from_buffer(message));
  return read.decode(dtype, array.len(), ReadContext(writer.ids()), session);
}

// ---- faults --------------------------------------------------------------------------------

test::MessageEdits none() { return {}; }

// Buffer `index` (in message order) cut to `size` bytes.
test::MessageEdits cut_buffer(size_t index, size_t size) {
  return {.buffer = [=](size_t i, std::vector<uint8_t>& bytes) {
    if (i == index) bytes.resize(size);
  }};
}

// Buffer `index` with its bytes from `at` on replaced by `bytes`.
test::MessageEdits overwrite_buffer(size_t index, size_t at, std::vector<uint8_t> bytes) {
  return {.buffer = [=](size_t i, std::vector<uint8_t>& buffer) {
    if (i == index) std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<long>(at));
  }};
}

// The root's metadata replaced by `bytes`.
test::MessageEdits root_metadata(std::vector<uint8_t> bytes) {
  return {.metadata = [=](size_t node, std::vector<uint8_t>& metadata) {
    if (node == 0) metadata = bytes;
  }};
}

// One empty buffer more on the root.
test::MessageEdits extra_root_buffer() {
  return {.node_buffers = [](size_t node, std::vector<std::vector<uint8_t>>& buffers) {
    if (node == 0) buffers.emplace_back();
  }};
}

// `array` with its validity child replaced by a constant `value` of its
// length (a writer stores nulls only as a constant false child).
ArrayRef with_constant_validity(const ArrayRef& array, const ArrayRef& child, bool value) {
  ArraySlots slots = array.slots();
  for (ArrayRef& slot : slots) {
    if (slot && slot.ptr_eq(child)) slot = ConstantArray::new_bool(value, array.len());
  }
  return tarnel_expect(ArrayRef(array).with_slots(std::move(slots)), "constant validity child");
}

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

TEST(StoredValidity, UnderANonNullableTypeItsEncodingsChecksComeFirst) {
  struct Case {
    std::string sample;  // nullable, its root storing its validity as a child
    std::string fault;   // what else is wrong with the node, beside the validity child
    test::MessageEdits edits;
    std::optional<DType> dtype;  // read under it; the sample's type made non-nullable when absent
    std::string expected;        // empty: the shared refusal of the sample's validity
    bool patched_switch = false;  // the session's experimental patched array on
    std::optional<bool> constant_validity = std::nullopt;  // the validity child made a constant of this value
  };
  const std::vector<Case> cases = {
      // The built-in encodings whose checks accept the child.
      {"bool with validity", "none", none(), {}, ""},
      {"bool with validity", "bits shorter than the rows", cut_buffer(0, 0), {},
       "Other error: provided BufferHandle with offset 0 len 3 had size 0 bits"},
      {"bool with validity", "not a boolean type", none(), kI32,
       "Other error: Expected bool dtype, got Primitive(I32, NonNullable)"},
      {"primitive i32 with validity", "none", none(), {}, ""},
      {"primitive i32 with validity", "values shorter than the rows", cut_buffer(0, 12), {},
       "Other error: Buffer length 12 does not match expected length 16 for 4, 4"},
      {"decimal i32", "none", none(), {}, ""},
      {"decimal i32", "values for fewer rows", cut_buffer(0, 8), {},
       "Invalid argument error: DecimalArray length 2 does not match outer length 3"},
      {"list", "none", none(), {}, ""},
      {"list", "an offset past the elements", overwrite_buffer(1, 8, {9, 0, 0, 0}), {},
       "Invalid argument error: Max offset 9 is beyond the length of the elements array 3"},
      {"listview", "none", none(), {}, ""},
      {"listview", "a size past the elements", overwrite_buffer(2, 2, {9, 0}), {},
       "Other error: offset[1] + size[1] = 1 + 9 = 10 exceeds elements length 3"},
      {"fixed_size_list", "none", none(), {}, ""},
      {"fixed_size_list", "metadata", root_metadata({1}), {},
       "Other error: FixedSizeListArray expects empty metadata, got 1 bytes"},
      // Varbin: its validation judges the validity against the type.
      {"varbin", "none", none(), {},
       "Invalid argument error: incorrect validity SomeValid([true, false]) for dtype utf8"},
      {"varbin", "float offsets", root_metadata({0x08, 0x09}), {},
       "Mismatched types error: expected type: non nullable int but instead got f32"},
      // Varbinview: so does its validation of views on the host.
      {"varbinview", "none", none(), {},
       "Invalid argument error: validity SomeValid([true, true, false, true]) incompatible with nullability "
       "NonNullable"},
      {"varbinview", "views for one row", cut_buffer(1, 16), {},
       "Other error: Expected views buffer length 64 bytes, got 16 bytes"},
      // A struct would ignore the child; it is refused all the same.
      {"struct", "none", none(), {}, ""},
      {"struct", "a field shorter than the rows", cut_buffer(1, 4), {},
       "Other error: Buffer length 4 does not match expected length 8 for 4, 2"},
      // Masked: its validation compares its type with its child's made nullable.
      {"masked", "none", none(), {}, "Other error: MaskedArray dtype does not match child and validity"},
      {"masked", "metadata", root_metadata({1}), {}, "Other error: MaskedArray expects empty metadata, got 1 bytes"},
      // Byte-bool: its validation compares its type with the one its validity gives.
      {"nullable", "none", none(), {}, "Other error: expected dtype bool?, got bool"},
      {"nullable", "two buffers", extra_root_buffer(), {}, "Other error: Expected 1 buffer, got 2"},
      // FSST, bit-packed (with either plug-in table) and zstd accept the child.
      {"urls with nulls", "none", none(), {}, ""},
      {"urls with nulls", "a symbol length of 9", overwrite_buffer(1, 0, {9}), {},
       "Invalid argument error: symbol length at index 0 must be between 1 and 8, found 9"},
      {"bitpacked u16 width 1 nullable", "none", none(), {}, ""},
      {"bitpacked u16 width 1 nullable", "packed bytes for no block", cut_buffer(0, 0), {},
       "Other error: Expected 128 packed bytes, got 0"},
      {"bitpacked u16 width 1 nullable", "none", none(), {}, "", true},
      {"bitpacked u16 width 1 nullable", "packed bytes for no block", cut_buffer(0, 0), {},
       "Other error: BitPacked plugin should only deserialize fastlanes.bitpacked", true},
      {"utf8 with nulls in frames of 8", "none", none(), {}, ""},
      {"utf8 with nulls in frames of 8", "a boolean type", none(), DType::boolean(Nullability::NonNullable),
       "Other error: Unsupported dtype for Zstd array: bool"},
      // Pcodec: its validation judges the validity's nullability against the type's.
      {"i32 with nulls in pages of 7", "none", none(), {}, "Other error: expected nullability ?, got "},
      {"i32 with nulls in pages of 7", "not a primitive type", none(), DType::utf8(Nullability::NonNullable),
       "Other error: PcoArray needs a primitive dtype, got utf8"},
      // A constant validity child is named as the rebuild reads it, an array,
      // by the shared refusal as by the encodings' own checks.
      {"primitive i32 with validity", "none", none(), {},
       "Invalid argument error: validity SomeValid([true, true, true, true]) incompatible with nullability NonNullable",
       false, true},
      {"primitive i32 with validity", "none", none(), {},
       "Invalid argument error: validity SomeValid([false, false, false, false]) incompatible with nullability "
       "NonNullable",
       false, false},
      {"list", "none", none(), {},
       "Invalid argument error: validity SomeValid([false, false]) incompatible with nullability NonNullable", false,
       false},
      {"varbinview", "none", none(), {},
       "Invalid argument error: validity SomeValid([true, true, true, true]) incompatible with nullability NonNullable",
       false, true},
      {"varbin", "none", none(), {}, "Invalid argument error: incorrect validity SomeValid([false, false]) for dtype utf8",
       false, false},
      {"nullable", "none", none(), {}, "Other error: expected dtype bool?, got bool", false, false},
  };
  const TarnelSession program = tui::make_program_session();
  const TarnelSession switched = tui::make_program_session();
  apply_executor_settings(switched, ExecutorSettings{.experimental_patched_array = true});
  for (const Case& c : cases) {
    const TarnelSession& session = c.patched_switch ? switched : program;
    SCOPED_TRACE(c.sample + ", fault: " + c.fault + (c.patched_switch ? ", patched array on" : "") +
                 (c.constant_validity ? ", constant validity child" : ""));
    const std::optional<ArrayRef> sample = sample_named(c.sample, session);
    ASSERT_TRUE(sample.has_value()) << "no such sample";
    ASSERT_TRUE(sample->dtype().is_nullable());
    const TarnelResult<Validity> validity = sample->validity();
    ASSERT_TRUE(validity.ok() && validity->is_array()) << "the sample stores no validity child";
    const ArrayRef array =
        c.constant_validity ? with_constant_validity(*sample, validity->array(), *c.constant_validity) : *sample;
    // Under its own type the node reads back.
    const TarnelResult<ArrayRef> as_written = read_as(array, array.dtype(), {}, session);
    EXPECT_TRUE(as_written.ok()) << as_written.error().to_string();

    const std::string expected =
        c.expected.empty()
            ? "Invalid argument error: validity " + validity->to_string() + " incompatible with nullability NonNullable"
            : c.expected;
    const DType read_dtype = c.dtype.value_or(array.dtype().as_nonnullable());
    const TarnelResult<ArrayRef> read = read_as(array, read_dtype, c.edits, session);
    EXPECT_EQ(read.ok() ? "ok" : read.error().to_string(), expected);

    const test::SerializedParts parts = test::edited_parts(array, session, c.edits);
    const test::RowFetchResult by_parts =
        test::fetch_serialized_rows(parts, parts.region, read_dtype, array.len(), {0}, session);
    EXPECT_FALSE(by_parts.rows.ok() && by_parts.rows->has_value()) << "row 0 read by parts";
  }
}

}  // namespace
}  // namespace tarnel
