// View arrays: the 16-byte view, construction and validation, value access,
// validity and equality, and the rebuild from stored parts.
#include <gtest/gtest.h>

#include <cstring>

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_plugin.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Borrows the characters without copying them, so the text has to outlive the span. The calls here
// pass literals or use the span within the same expression.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
ByteBuffer buffer_of(std::string_view s) { return ByteBuffer::copy_from(bytes_of(s)); }
// Builds the string from pointer and length, so zero bytes inside the value are kept and do not
// end it early.
std::string text_of(const ByteBuffer& b) { return {reinterpret_cast<const char*>(b.data()), b.len()}; }

const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kUtf8Null = DType::utf8(Nullability::Nullable);
const DType kBinary = DType::binary(Nullability::NonNullable);

// The span covers the initializer list's own array, which lives only as long as the call, so it is
// passed straight on and not kept.
Buffer<BinaryView> views_of(std::initializer_list<BinaryView> views) {
  return Buffer<BinaryView>::copy_from(std::span<const BinaryView>(views.begin(), views.size()));
}

TEST(BinaryView, LayoutOfInlinedAndReferenceViews) {
  // For an empty value the buffer index 7 and offset 9 must leave no trace in the view.
  EXPECT_TRUE(BinaryView::make_view({}, 7, 9).is_empty_view());

  // Twelve bytes is the longest value held in the view itself: 4 length bytes plus 12 value bytes
  // fill the 16 exactly, which leaves no room for the index or offset passed in.
  const BinaryView twelve = BinaryView::make_view(bytes_of("abcdefghijkl"), 7, 9);
  EXPECT_TRUE(twelve.is_inlined());
  EXPECT_EQ(twelve.len(), 12u);
  EXPECT_EQ(std::memcmp(twelve.bytes + 4, "abcdefghijkl", 12), 0);

  const BinaryView short_one = BinaryView::make_view(bytes_of("ab"), 7, 9);
  // The length comes first as a little-endian 32-bit number, then the value, then zeros. Comparing
  // all 16 bytes also shows that neither 7 nor 9 ends up in the padding.
  const uint8_t expected_short[16] = {2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(short_one.bytes, expected_short, 16), 0);

  const BinaryView thirteen = BinaryView::make_view(bytes_of("abcdefghijklm"), 7, 9);
  // One byte over the inline limit, the view turns into a reference of four 4-byte parts: length
  // 13, the first four value bytes as a prefix, buffer index 7 and offset 9.
  const uint8_t expected_ref[16] = {13, 0, 0, 0, 'a', 'b', 'c', 'd', 7, 0, 0, 0, 9, 0, 0, 0};
  EXPECT_FALSE(thirteen.is_inlined());
  EXPECT_EQ(std::memcmp(thirteen.bytes, expected_ref, 16), 0);
  EXPECT_EQ(thirteen.buffer_index(), 7u);
  EXPECT_EQ(thirteen.offset(), 9u);
}

TEST(VarBinViewArray, ValuesAndBuffers) {
  // The rows cover an inlined value, a null, a 26-byte value that has to go to a data buffer, and
  // an empty value that is not null.
  const std::optional<std::string_view> values[] = {"short", std::nullopt, "a value longer than twelve", ""};
  VarBinViewArray a = VarBinViewArray::from_values(values, kUtf8Null);
  EXPECT_EQ(a.len(), 4u);
  EXPECT_EQ(a.array().encoding_id().as_str(), "tarnel.varbinview");
  EXPECT_TRUE(a.array().is_canonical());
  EXPECT_EQ(text_of(a.bytes_at(0)), "short");
  EXPECT_EQ(text_of(a.bytes_at(2)), "a value longer than twelve");
  EXPECT_EQ(a.bytes_at(3).len(), 0u);
  EXPECT_EQ(a.array().scalar_at(0, test::LibraryCtx())->to_string(), "\"short\"");
  EXPECT_TRUE(a.array().scalar_at(1, test::LibraryCtx())->is_null());
  // The data buffers are listed first and the views last. The vtable's count includes the views,
  // so one data buffer gives 2.
  EXPECT_EQ(a.array().vtable().buffer_names(a.array()), (std::vector<std::string>{"buffer_0", "views"}));
  EXPECT_EQ(a.array().vtable().nbuffers(a.array()), 2u);
  EXPECT_EQ(a.array().vtable().slot_name(a.array(), 0), "validity");
}

TEST(VarBinViewArray, BytesAtSharesMemory) {
  const std::optional<std::string_view> values[] = {"0123456789abcdef", "tiny"};
  VarBinViewArray a = VarBinViewArray::from_values(values, kBinary);
  // These two checks compare addresses, not contents, so an accessor that copied would fail them.
  // The 16-byte value of row 0 is the first one stored and starts at the beginning of data buffer
  // 0.
  EXPECT_EQ(a.bytes_at(0).data(), a.data().buffer(0).data());
  // The inlined value of row 1 is served from the views buffer itself: 16 bytes skip the view of
  // row 0, and 4 more skip the length field of row 1.
  EXPECT_EQ(a.bytes_at(1).data(), a.data().views.expect_host().data() + 16 + 4);
  // A bad index stops the program and is not reported as an error result. The data-level buffer
  // accessor counts data buffers only, so index 1 is already out of range although the vtable
  // reports 2 buffers.
  EXPECT_STOPS(a.bytes_at(2), "index out of bounds: the len is 2 but the index is 2");
  EXPECT_STOPS(a.data().buffer(1), "1 buffer index out of bounds, there are 1 buffers");
}

// One row of the validation table. The buffers are kept as strings and turned into byte buffers
// inside the loop, and the error is compared as the full text.
struct ValidationCase {
  std::string name;
  std::vector<BinaryView> views;
  std::vector<std::string> buffers;
  DType dtype;
  std::string error;  // empty: valid
};

// Builds a reference view whose parts need not agree with each other, for instance a length of 19
// with the prefix "xxxx". Only a bare pointer is handed on, so the source must have at least the
// four prefix bytes.
BinaryView ref(std::string_view prefix_source, uint32_t len, uint32_t buffer, uint32_t offset) {
  return BinaryView::make_ref(len, reinterpret_cast<const uint8_t*>(prefix_source.data()), buffer, offset);
}

// Runs the check with a fresh execution context on each call, so the cases share only the library
// session.
TarnelResult<void> validate(std::span<const BinaryView> views, std::span<const ByteBuffer> buffers,
                            const DType& dtype, const Validity& validity) {
  ExecutionCtx ctx(array_library_session());
  return VarBinViewData::validate(views, buffers, dtype, validity, ctx);
}

TEST(VarBinViewArray, FullValidation) {
  const std::string data = "hello world, longer";  // 19 bytes
  // The literal is split because a hex escape takes in every hex digit that follows it, so
  // "\xffef" would swallow the e and f. The string is 4 + 1 + 10 = 15 bytes long, and the bad byte
  // at index 4 lies just past the prefix, so the prefix comparison passes and the utf-8 check is
  // what fails.
  const std::string bad_utf8 = std::string("abcd\xff") + "efghijklmn";
  // A short value whose unused view bytes are not zero: only the value counts.
  BinaryView dirty_padding = BinaryView::make_view(bytes_of("ab"), 0, 0);
  // The value "ab" takes up bytes 4 and 5 of the view, so byte 10 is padding.
  dirty_padding.bytes[10] = 0xff;
  // The offset cases sit on the edges of the 19-byte buffer. Offset 19 is reported as a bad start
  // although its end would be out of range too, while offset 1 has a good start and fails on 1 +
  // 19 = 20. The same malformed bytes appear as utf8 and as binary to show that only utf8 checks
  // the encoding.
  const ValidationCase cases[] = {
      {"valid reference", {ref(data, 19, 0, 0)}, {data}, kUtf8, ""},
      {"buffer index", {ref(data, 19, 1, 0)}, {data}, kUtf8,
       "Invalid argument error: view at index 0 references invalid buffer: 1 out of bounds for VarBinViewData with "
       "1 buffers"},
      {"start offset equal to size", {ref(data, 19, 0, 19)}, {data}, kUtf8,
       "Invalid argument error: start offset 19 out of bounds for buffer 0 with size 19"},
      {"end offset", {ref(data, 19, 0, 1)}, {data}, kUtf8,
       "Invalid argument error: end offset 20 out of bounds for buffer 0 with size 19"},
      {"prefix", {ref("xxxx", 19, 0, 0)}, {data}, kUtf8,
       "Invalid argument error: VarBinView prefix does not match full string"},
      {"outlined utf8", {ref(bad_utf8, 15, 0, 0)}, {bad_utf8}, kUtf8,
       "Invalid argument error: view at index 0: outlined bytes fails utf-8 validation"},
      {"outlined binary", {ref(bad_utf8, 15, 0, 0)}, {bad_utf8}, kBinary, ""},
      {"inlined utf8", {BinaryView::make_view(bytes_of("a\xff"), 0, 0)}, {}, kUtf8,
       "Invalid argument error: view at index 0: inlined bytes failed utf-8 validation"},
      {"inlined binary", {BinaryView::make_view(bytes_of("a\xff"), 0, 0)}, {}, kBinary, ""},
      {"inlined non-ASCII utf8", {BinaryView::make_view(bytes_of("a\xc3\xa9"), 0, 0)}, {}, kUtf8, ""},
      {"inlined with bytes past its value", {dirty_padding}, {}, kUtf8, ""},
      {"dtype", {}, {}, DType::boolean(Nullability::NonNullable),
       "Invalid argument error: invalid DType bool for `VarBinViewArray`"},
  };
  for (const ValidationCase& c : cases) {
    std::vector<ByteBuffer> buffers;
    for (const std::string& b : c.buffers) buffers.push_back(buffer_of(b));
    auto result = validate(c.views, buffers, c.dtype, Validity::non_nullable());
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a good result.
      EXPECT_TRUE(result.ok()) << c.name << ": " << result.error().to_string();
    } else {
      // This has to be an assertion, since the next line reads the error and a good result has
      // none.
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    }
  }
}

TEST(VarBinViewArray, ValidationChecksNullabilityFirstAndSkipsNullRows) {
  // Claims 20 bytes in buffer 3, while the calls below pass no buffers at all, so validation can
  // succeed only if it does not look at this view.
  const BinaryView broken = ref("abcd", 20, 3, 0);
  auto mismatch = validate({}, {}, kUtf8Null, Validity::non_nullable());
  EXPECT_EQ(mismatch.error().to_string(),
            "Invalid argument error: validity NonNullable incompatible with nullability Nullable");
  // Both the dtype and the validity are wrong here, and the message names the validity, which
  // shows the order of the two checks.
  auto all_valid = validate({}, {}, DType::boolean(Nullability::NonNullable), Validity::all_valid());
  EXPECT_EQ(all_valid.error().to_string(),
            "Invalid argument error: validity AllValid incompatible with nullability NonNullable");

  // The broken view is in row 0 and a good one in row 1. In the masks below true means valid, so
  // {false, true} hides the broken view and {true, false} exposes it.
  const BinaryView views[] = {broken, BinaryView::make_view(bytes_of("ok"), 0, 0)};
  EXPECT_TRUE(validate(views, {}, kUtf8Null, Validity::all_invalid()).ok());
  Validity some = Validity::from_array(BoolArray::from_bools({false, true}, Validity::non_nullable()).into_array());
  EXPECT_TRUE(validate(views, {}, kUtf8Null, some).ok());
  Validity first_valid =
      Validity::from_array(BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array());
  EXPECT_FALSE(validate(views, {}, kUtf8Null, first_valid).ok());
}

TEST(VarBinViewArray, ConstructorsCheckTheDtype) {
  // Even the unchecked constructor looks at the dtype, but it stops the program where the checked
  // ones return an error.
  EXPECT_STOPS(VarBinViewArray::new_unchecked({}, {}, DType::boolean(Nullability::NonNullable),
                                              Validity::non_nullable()),
               "VarBinViewArray dtype must be utf8 or binary:\n  Invalid argument error: invalid DType bool for "
               "`VarBinViewArray`");
  // The checked constructors report the same fault as an error.
  const DType kBool = DType::boolean(Nullability::NonNullable);
  ExecutionCtx ctx(array_library_session());
  EXPECT_EQ(VarBinViewData::try_new({}, {}, kBool, Validity::non_nullable(), ctx).error().to_string(),
            "Invalid argument error: invalid DType bool for `VarBinViewArray`");
  // The validity is held against the nullability before the dtype is looked at.
  EXPECT_EQ(VarBinViewData::try_new({}, {}, DType::boolean(Nullability::Nullable), Validity::non_nullable(), ctx)
                .error()
                .to_string(),
            "Invalid argument error: validity NonNullable incompatible with nullability Nullable");
  // This constructor takes the views as raw bytes. Sixteen zero bytes form one empty view, so the
  // dtype is the only thing wrong.
  EXPECT_EQ(VarBinViewData::try_new_handle(BufferHandle(ByteBuffer::zeroed(16)),
                                           make_data_buffers(std::vector<ByteBuffer>{}), kBool, Validity::non_nullable())
                .error()
                .to_string(),
            "Invalid argument error: invalid DType bool for `VarBinViewArray`");
  // 17 bytes are one whole view and one byte left over.
  auto misaligned = VarBinViewData::try_new_handle(BufferHandle(ByteBuffer::zeroed(17)), make_data_buffers(
                                                                                             std::vector<ByteBuffer>{}),
                                                   kUtf8, Validity::non_nullable());
  EXPECT_EQ(misaligned.error().to_string(), "Other error: Expected views buffer length (17) to be a multiple of 16");
  ByteBuffer padded = ByteBuffer::zeroed(48);
  // Bytes 1 to 33 are 32 bytes, a multiple of 16, so the length check passes and the shifted start
  // address is what gets refused.
  auto unaligned = VarBinViewData::try_new_handle(BufferHandle(padded.slice_unaligned(1, 33)),
                                                  make_data_buffers(std::vector<ByteBuffer>{}), kUtf8,
                                                  Validity::non_nullable());
  EXPECT_EQ(unaligned.error().to_string(), "Other error: Views on host must be 16 byte aligned");
}

TEST(VarBinViewArray, ValidityFromTheSlot) {
  Buffer<BinaryView> two = views_of({BinaryView::empty(), BinaryView::empty()});
  EXPECT_EQ(VarBinViewArray::new_unchecked(two, {}, kUtf8, Validity::non_nullable()).validity().kind(),
            Validity::Kind::NonNullable);
  EXPECT_EQ(VarBinViewArray::new_unchecked(two, {}, kUtf8Null, Validity::all_valid()).validity().kind(),
            Validity::Kind::AllValid);
  // An all-invalid validity is stored in slot 0 as a constant array, and reading it back gives the
  // same kind again.
  VarBinViewArray invalid = VarBinViewArray::new_unchecked(two, {}, kUtf8Null, Validity::all_invalid());
  EXPECT_EQ(invalid.validity().kind(), Validity::Kind::AllInvalid);
  EXPECT_TRUE(invalid.array().slots()[0].is<Constant>());
  // A constant array of true comes back as the plain all-valid kind, not as an array validity.
  VarBinViewArray constant_true =
      VarBinViewArray::new_unchecked(two, {}, kUtf8Null, Validity::from_array(ConstantArray::new_bool(true, 2)));
  EXPECT_EQ(constant_true.validity().kind(), Validity::Kind::AllValid);
}

TEST(VarBinViewArray, IdentityAndPreciseEquality) {
  const std::optional<std::string_view> values[] = {"a value longer than twelve", "x"};
  VarBinViewArray a = VarBinViewArray::from_values(values, kUtf8);
  // Reuses the handles of the first array, so it shares its memory, while the copy below is built
  // separately from the same values. With the flag false only shared memory counts as equal; with
  // true the contents are compared.
  VarBinViewArray same = VarBinViewArray::new_handle_unchecked(a.views_handle(), a.buffers(), kUtf8,
                                                               Validity::non_nullable());
  VarBinViewArray copy = VarBinViewArray::from_values(values, kUtf8);
  EXPECT_TRUE(a.data().array_eq(same.data(), false));
  EXPECT_FALSE(a.data().array_eq(copy.data(), false));
  EXPECT_TRUE(a.data().array_eq(copy.data(), true));
  // Only the last byte differs. Length and prefix are the same in both views, so the difference
  // shows only when the data buffers are read.
  const std::optional<std::string_view> other[] = {"a value longer than twelvf", "x"};
  EXPECT_FALSE(a.data().array_eq(VarBinViewArray::from_values(other, kUtf8).data(), true));
}

TEST(VarBinViewArray, EmptyArrayMayHoldDataBuffers) {
  ExecutionCtx ctx(array_library_session());
  auto a =
      VarBinViewArray::try_new({}, {buffer_of("unused"), buffer_of("bytes")}, kUtf8, Validity::non_nullable(), ctx);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->len(), 0u);
  EXPECT_EQ(a->data().nbuffers(), 2u);
}

// ---- rebuild from stored parts ------------------------------------------------

TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, std::vector<uint8_t> metadata,
                               std::vector<BufferHandle> buffers, std::vector<ArrayRef> children = {}) {
  // Rebuilds in two steps: the plugin turns the stored pieces into parts, then the array is made
  // from those parts. An error from either step is returned to the caller, so the tests see one
  // result for both.
  ArrayChildrenVec kids(std::move(children));
  auto parts = VarBinViewPlugin::build(dtype, len, metadata, buffers, kids, array_library_session());
  if (!parts.ok()) return std::move(parts).take_error();
  return try_from_parts<VarBinView>(std::move(parts).value());
}

TEST(VarBinViewPlugin, RebuildChecksTheStoredParts) {
  const std::optional<std::string_view> values[] = {"hello", "a value longer than twelve"};
  VarBinViewArray source = VarBinViewArray::from_values(values, kUtf8);
  // The handles come in stored order, data buffer first and views last, which is the order the
  // rebuild expects.
  std::vector<BufferHandle> stored = source.array().vtable().buffer_handles(source.array());

  auto ok_rebuild = rebuild(kUtf8, 2, {}, stored);
  ASSERT_TRUE(ok_rebuild.ok()) << ok_rebuild.error().to_string();
  EXPECT_TRUE(ok_rebuild->vtable().array_eq(*ok_rebuild, source.array(), EqPrecision::Value));

  EXPECT_EQ(rebuild(kUtf8, 2, {1}, stored).error().to_string(),
            "Other error: VarBinViewArray expects empty metadata, got 1 bytes");
  EXPECT_EQ(rebuild(kUtf8, 2, {}, {}).error().to_string(), "Other error: Expected at least 1 buffer, got 0");
  // Three rows need 3 * 16 = 48 bytes of views, but the stored two rows have 32.
  EXPECT_EQ(rebuild(kUtf8, 3, {}, stored).error().to_string(),
            "Other error: Expected views buffer length 48 bytes, got 32 bytes");
  // 2^61 rows of 16 bytes are 2^65 bytes, which wraps to 0 in 64 bits, so the product has to be
  // checked before it is compared with the buffer's length.
  EXPECT_EQ(rebuild(kUtf8, uint64_t{1} << 61, {}, stored).error().to_string(),
            "Other error: views byte length overflow for len=2305843009213693952");
  ArrayRef bits = BoolArray::from_bools({true, true}, Validity::non_nullable()).into_array();
  EXPECT_EQ(rebuild(kUtf8Null, 2, {}, stored, {bits, bits}).error().to_string(),
            "Other error: Expected 0 or 1 children, got 2");
  // A single child is taken as the validity. It keeps the array kind although both bits are true,
  // unlike a constant array of true.
  auto with_validity = rebuild(kUtf8Null, 2, {}, stored, {bits});
  ASSERT_TRUE(with_validity.ok());
  EXPECT_EQ(with_validity->validity()->kind(), Validity::Kind::Array);

  // A stored view that points past its buffer is an error, not a read outside it.
  std::vector<BufferHandle> truncated = stored;
  // Cuts the data buffer to 5 bytes and leaves the views alone. "hello" is inlined, so the 26-byte
  // value starts at offset 0 and its end, 26, is past the new size.
  truncated[0] = BufferHandle(truncated[0].expect_host().slice(0, 5));
  EXPECT_EQ(rebuild(kUtf8, 2, {}, truncated).error().to_string(),
            "Invalid argument error: end offset 26 out of bounds for buffer 0 with size 5");
  EXPECT_EQ(rebuild(DType::boolean(Nullability::NonNullable), 2, {}, stored).error().to_string(),
            "Invalid argument error: invalid DType bool for `VarBinViewArray`");
}

}  // namespace
}  // namespace tarnel
