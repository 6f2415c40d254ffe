// Corrupted array messages: valid messages of the built-in encodings, with
// bytes flipped, cut off or spliced in at random, are read and decoded, and
// whatever decodes is read row by row. Every outcome must be a value or an
// error; a stop or a sanitizer report fails the whole binary.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/array_message_writer.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

ArrayRef bools(std::initializer_list<bool> v) { return BoolArray::from_bools(v, Validity::non_nullable()).into_array(); }

std::vector<ArrayRef> samples() {
  const ArrayRef ints =
      PrimitiveArray::from_values<int32_t>({1, -2, 3, 40000}, Validity::from_array(bools({true, false, true, true})))
          .into_array();
  const std::optional<std::string_view> rows[] = {"tiny", "a string that does not fit inline", std::nullopt, "x"};
  const ArrayRef strings = VarBinViewArray::from_values(rows, DType::utf8(Nullability::Nullable)).into_array();
  const ArrayRef strct = tarnel_expect(
      StructArray::new_unchecked(FieldNames({"a", "b"}), {ints, strings}, 4, Validity::all_valid()), "struct");
  const ArrayRef lists =
      ListViewArray::try_new(ints, PrimitiveArray::from_values<uint8_t>({0, 1, 3}, Validity::non_nullable()).into_array(),
                             PrimitiveArray::from_values<uint16_t>({2, 2, 1}, Validity::non_nullable()).into_array(),
                             Validity::from_array(bools({true, true, false})), test::LibraryCtx())
          .value()
          .into_array();
  return {ints, bools({true, false, true, false, false, true, true, true, false}), strings, strct, lists};
}

// Reads every row of whatever was decoded; only errors may come back.
void read_all(const ArrayRef& array) {
  ExecutionCtx ctx(array_library_session());
  (void)array.validity();
  for (uint64_t i = 0; i < array.len() && i < 64; ++i) (void)array.scalar_at(i, ctx);
}

TEST(ArrayMessageMutation, CorruptMessagesGiveErrorsNeverStops) {
  const TarnelSession session = TarnelSession::empty();
  const auto arrays = session.get_or_insert_default<ArraySession>();
  std::mt19937_64 rng(0x7a2e1);
  for (const ArrayRef& sample : samples()) {
    test::ArrayMessageWriter writer(*arrays);
    const ByteBuffer message = writer.write(sample);
    const ReadContext context(writer.ids());
    TarnelResult<SerializedArray> intact = SerializedArray::try_from_buffer(message);
    ASSERT_TRUE(intact.ok()) << intact.error().to_string();
    TarnelResult<ArrayRef> decoded = intact->decode(sample.dtype(), sample.len(), context, session);
    ASSERT_TRUE(decoded.ok()) << sample.encoding_id().as_str() << ": " << decoded.error().to_string();
    EXPECT_TRUE(decoded->array_eq(sample, EqPrecision::Value)) << sample.encoding_id().as_str();

    size_t decoded_after_mutation = 0;
    for (int round = 0; round < 3000; ++round) {
      std::vector<uint8_t> bytes(message.data(), message.data() + message.len());
      const int edits = 1 + static_cast<int>(rng() % 4);
      // Every other round aims at the flatbuffer and its length, where counts and indices live.
      const size_t tail = std::min(bytes.size(), size_t{writer.flatbuffer_len()} + 4);
      const bool in_tail = round % 2 == 0;
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t span = in_tail ? std::min(tail, bytes.size()) : bytes.size();
        const size_t at = bytes.size() - span + rng() % span;
        switch (rng() % 6) {
          case 0: bytes.resize(at); break;                                                 // cut off
          case 1: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
          case 2: bytes[at] = 0xff; break;
          case 3: bytes[at] = 0; break;
          default: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;  // bit flip
        }
      }
      const ByteBuffer mutated = ByteBufferMut::copy_from_aligned(std::span<const uint8_t>(bytes), Alignment(64)).freeze();
      TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(mutated);
      if (!read.ok()) continue;
      TarnelResult<ArrayRef> array = read->decode(sample.dtype(), sample.len(), context, session);
      if (!array.ok()) continue;
      ++decoded_after_mutation;
      read_all(*array);
    }
    // Flips inside value bytes leave messages that still decode: the reads above ran.
    EXPECT_GT(decoded_after_mutation, 0u) << sample.encoding_id().as_str();
  }
}

}  // namespace
}  // namespace tarnel
