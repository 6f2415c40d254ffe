// Writing array messages: the shape of the buffer list, padding and
// alignment, encoding numbering through the context, the limits, and the
// round trip through the reader for every registered encoding.
#include <bit>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include <tarnel/flatbuffers/array.hpp>

#include "tarnel/testing/encoding_samples.hpp"
#include "tarnel/array/array/depth_first.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {
namespace {

using namespace serde_samples;
namespace fba = fb::array;

// The message as one allocation, its first byte `offset` bytes past a
// 64-byte boundary.
ByteBuffer concat(const std::vector<ByteBuffer>& parts, size_t offset = 0) {
  // The filler goes in front before the copy to a 64-byte boundary, and the slice then drops it
  // again. With offset 3 the message starts 3 bytes past the boundary, which is where a writer
  // given offset 3 assumed it would land.
  std::vector<uint8_t> bytes(offset, 0xEE);
  for (const ByteBuffer& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  const ByteBuffer whole = BufferMut<uint8_t>::copy_from_aligned(std::span<const uint8_t>(bytes), Alignment(64)).freeze();
  // The view claims alignment 1 because an offset such as 3 or 5 would not meet a larger one.
  return whole.slice_with_alignment(offset, whole.len(), Alignment(1));
}

// Joins the parts so that two serializations compare by their bytes, however these are divided
// into buffers.
std::vector<uint8_t> flat(const std::vector<ByteBuffer>& parts) {
  std::vector<uint8_t> bytes;
  for (const ByteBuffer& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// A failure is recorded without ending the test, since the fatal gtest assertions cannot be used
// in a function that returns a value. The caller then gets an empty list, so a test that indexes
// the parts has to assert their number first.
std::vector<ByteBuffer> serialize(const ArrayRef& array, const ArrayContext& context, const TarnelSession& session,
                                  SerializeOptions options = {}) {
  TarnelResult<std::vector<ByteBuffer>> parts = array.serialize(context, session, options);
  if (!parts.ok()) ADD_FAILURE() << parts.error().to_string();
  return parts.ok() ? std::move(parts).value() : std::vector<ByteBuffer>{};
}

// The `Array` table of a written message.
const fba::Array& table_of(const ByteBuffer& message, std::vector<uint8_t>& holder) {
  // The message is read from its end: the last 4 bytes hold the flatbuffer's length n, and the
  // flatbuffer lies directly before them. For a message of 100 bytes with n = 40, bytes 56..96 are
  // copied. The returned reference points into holder, not into the message, so a temporary
  // message is fine, but holder must outlive the reference and stay unchanged.
  uint32_t n = 0;
  std::memcpy(&n, message.data() + message.len() - 4, 4);
  holder.assign(message.data() + message.len() - 4 - n, message.data() + message.len() - 4);
  return *fba::GetArray(holder.data());
}

// The dtype and length are handed in from the array that was written, because decode takes them as
// arguments. The context must be the one used for writing: its ids, in order, translate the
// encoding indices of the nodes back to names.
TarnelResult<ArrayRef> read_back(const ByteBuffer& message, const ArrayRef& like, const ArrayContext& context,
                                 const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(SerializedArray parsed, SerializedArray::try_from_buffer(message));
  return parsed.decode(like.dtype(), like.len(), ReadContext(context.ids()), session);
}

TEST(ArraySerialize, EveryEncodingRoundTripsToIdenticalBytes) {
  const TarnelSession session = session_with_every_encoding();
  // Offsets 3 and 5 are odd, so buffers with an alignment above 1 do not start aligned by chance.
  // Each offset is used both for writing and for placing the message in memory, which keeps the
  // computed padding true to the real addresses.
  const SerializeOptions placements[] = {{0, true}, {3, true}, {0, false}, {5, false}};
  for (const Sample& sample : samples()) {
    for (const SerializeOptions& options : placements) {
      SCOPED_TRACE(sample.name + " at offset " + std::to_string(options.offset) +
                   (options.include_padding ? " with padding" : " without padding"));
      const ArrayRef array = sample.build();
      // A fresh context for each round starts the numbering at 0. It is used again to write the
      // decoded array, because the byte comparison holds only if both writes give an encoding the
      // same index.
      const ArrayContext context;
      const std::vector<ByteBuffer> parts = serialize(array, context, session, options);
      ASSERT_FALSE(parts.empty());
      TarnelResult<ArrayRef> decoded = read_back(concat(parts, options.offset), array, context, session);
      ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
      EXPECT_EQ(decoded->encoding_id(), array.encoding_id());
      EXPECT_TRUE(decoded->array_eq(array, EqPrecision::Value));
      EXPECT_EQ(flat(serialize(*decoded, context, session, options)), flat(parts));
    }
  }
}

TEST(ArraySerialize, SamplesCoverEveryRegisteredEncoding) {
  const TarnelSession session = session_with_every_encoding();
  std::set<std::string> sampled;
  for (const Sample& sample : samples()) {
    // Nested nodes are visited as well, so an encoding counts as sampled even if it appears only
    // as a child of another sample.
    DepthFirstArrayIterator nodes(sample.build());
    while (std::optional<ArrayRef> node = nodes.next()) sampled.insert(std::string(node->encoding_id().as_str()));
  }
  // The plug-ins of the array library's registry (src/array/default_plugins.cpp) and the experimental one.
  for (const char* name : {"tarnel.null", "tarnel.bool", "tarnel.primitive", "tarnel.decimal", "tarnel.varbinview",
                           "tarnel.listview", "tarnel.fixed_size_list", "tarnel.struct", "tarnel.variant",
                           "tarnel.ext", "tarnel.chunked", "tarnel.constant", "tarnel.dict", "tarnel.list",
                           "tarnel.masked", "tarnel.varbin", "tarnel.patched"}) {
    EXPECT_TRUE(array_registry(session).find(Id(name)).has_value()) << name;
    EXPECT_TRUE(sampled.contains(name)) << name << " has no sample";
  }
  // The opposite direction: a sample whose tree contains an encoding without a plug-in is reported
  // here by name, besides failing in the round trip.
  for (const std::string& name : sampled) {
    EXPECT_TRUE(array_registry(session).find(Id(name)).has_value()) << name << " is not registered";
  }
}

TEST(ArraySerialize, TreeWithoutBuffersIsFlatbufferAndLength) {
  const TarnelSession session = TarnelSession::empty();
  const std::vector<ByteBuffer> parts = serialize(NullArray::make(3), ArrayContext(), session);
  // Without data the list still opens with an empty buffer of alignment 8, which tells whoever
  // joins the parts how the message start is to be aligned. The flatbuffer and its 4-byte length
  // follow.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].len(), 0u);
  EXPECT_EQ(parts[0].alignment().bytes(), 8u);
  uint32_t n = 0;
  ASSERT_EQ(parts[2].len(), 4u);
  std::memcpy(&n, parts[2].data(), 4);
  EXPECT_EQ(n, parts[1].len());
  std::vector<uint8_t> holder;
  const fba::Array& table = table_of(concat(parts), holder);
  ASSERT_NE(table.buffers(), nullptr);
  EXPECT_EQ(table.buffers()->size(), 0u);
  // Every node carries metadata, children, buffers and statistics, possibly empty.
  const fba::ArrayNode& root = *table.root();
  ASSERT_NE(root.metadata(), nullptr);
  ASSERT_NE(root.children(), nullptr);
  ASSERT_NE(root.buffers(), nullptr);
  ASSERT_NE(root.stats(), nullptr);
}

TEST(ArraySerialize, OneTwelveByteBufferWithPadding) {
  const TarnelSession session = TarnelSession::empty();
  const ArrayRef array = ints({1, 2, 3});
  const std::vector<ByteBuffer> parts = serialize(array, ArrayContext(), session);
  // The parts are the empty aligned buffer, the 12 data bytes, 4 zero bytes, the flatbuffer and
  // its length. The zeros bring the position from 12 to 16, a multiple of 8, so that the
  // flatbuffer starts aligned.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].len(), 0u);
  EXPECT_EQ(parts[0].alignment().bytes(), 8u);
  EXPECT_EQ(parts[1].len(), 12u);
  EXPECT_EQ(parts[1].data(), array.vtable().host_buffers(array)[0].data());  // shared, not copied
  EXPECT_EQ(parts[1].alignment().bytes(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(parts[2].begin(), parts[2].end()), std::vector<uint8_t>(4, 0));
  std::vector<uint8_t> holder;
  const fba::Array& table = table_of(concat(parts), holder);
  ASSERT_EQ(table.buffers()->size(), 1u);
  const fba::BufferDescriptor& d = *table.buffers()->Get(0);
  // The 4 zero bytes appear in no descriptor: a descriptor's padding counts the bytes before its
  // own buffer, and this buffer starts at 0. Exponent 2 stands for 2^2 = 4 bytes, the alignment of
  // i32, although the part itself is handed out with alignment 1.
  EXPECT_EQ(d.padding(), 0u);
  EXPECT_EQ(d.alignment_exponent(), 2u);
  EXPECT_EQ(d.length(), 12u);
  uint32_t n = 0;
  std::memcpy(&n, parts[4].data(), 4);
  EXPECT_EQ(n, parts[3].len());
}

// Padding before each buffer at `offset`, read from the descriptors.
std::vector<uint16_t> paddings(const ArrayRef& array, SerializeOptions options) {
  // The options' offset shapes the descriptors at writing time. The parts can therefore be joined
  // at offset 0 here, as the data bytes are not read.
  const std::vector<ByteBuffer> parts = serialize(array, ArrayContext(), TarnelSession::empty(), options);
  std::vector<uint8_t> holder;
  const fba::Array& table = table_of(concat(parts), holder);
  std::vector<uint16_t> out;
  for (const fba::BufferDescriptor* d : *table.buffers()) out.push_back(d->padding());
  return out;
}

TEST(ArraySerialize, PaddingFollowsOffsetAndAlignment) {
  const ArrayRef i64s = values<int64_t>({1, 2});
  // From offset 3 the next multiple of 8 is 8, hence 5 bytes of padding. Offset 16 is already a
  // multiple of 8 and needs none.
  EXPECT_EQ(paddings(i64s, {3, true}), std::vector<uint16_t>{5});
  EXPECT_EQ(paddings(i64s, {3, false}), std::vector<uint16_t>{0});
  EXPECT_EQ(paddings(i64s, {16, true}), std::vector<uint16_t>{0});
  // Bytes of alignment 1 never get padding.
  EXPECT_EQ(paddings(values<uint8_t>({1, 2, 3}), {3, true}), std::vector<uint16_t>{0});
  // A 3-byte u8 buffer leaves the following i32 values 1 byte short of 4.
  const ArrayRef mixed = tarnel_expect(
      StructArray::new_unchecked(FieldNames{"a", "b"}, {values<uint8_t>({1, 2, 3}), ints({4, 5, 6})}, 3,
                                 Validity::non_nullable()),
      "struct");
  EXPECT_EQ(paddings(mixed, {0, true}), (std::vector<uint16_t>{0, 1}));

  // With padding every buffer and the flatbuffer start aligned.
  const std::vector<ByteBuffer> parts = serialize(mixed, ArrayContext(), TarnelSession::empty(), {3, true});
  // The sum leaves out the last two parts, the flatbuffer and its length, and so ends where the
  // flatbuffer begins. From 3 the u8 values reach 6, 2 bytes of padding reach 8, the i32 values
  // reach 20, and 4 more bytes reach 24, a multiple of 8.
  uint64_t pos = 3;
  for (size_t i = 0; i + 2 < parts.size(); ++i) pos += parts[i].len();
  EXPECT_EQ(pos % 8, 0u);
}

TEST(ArraySerialize, OneContextNumbersEncodingsOnce) {
  const TarnelSession session = TarnelSession::empty();
  // Index 0 is taken by the bool encoding from the start, so primitive gets index 1 on first use.
  // The second message finds it there and adds nothing.
  const ArrayContext context({Id("tarnel.bool")});
  const std::vector<ByteBuffer> first = serialize(ints({1}), context, session);
  const std::vector<ByteBuffer> second = serialize(ints({2, 3}), context, session);
  EXPECT_EQ(context.ids(), (std::vector<Id>{Id("tarnel.bool"), Id("tarnel.primitive")}));
  std::vector<uint8_t> h1, h2;
  EXPECT_EQ(table_of(concat(first), h1).root()->encoding(), 1u);
  EXPECT_EQ(table_of(concat(second), h2).root()->encoding(), 1u);

  // Index 0 is the table's default and is not written.
  const std::vector<ByteBuffer> zero = serialize(BoolArray::from_bools({true}, Validity::non_nullable()).into_array(),
                                                 context, session);
  std::vector<uint8_t> h3;
  const fba::ArrayNode* root = table_of(concat(zero), h3).root();
  // The generated accessor returns the default 0 for a missing field, so it cannot tell a written
  // 0 from an absent one. Checking the field on the raw table can.
  const auto* fields = reinterpret_cast<const flatbuffers::Table*>(root);
  EXPECT_FALSE(fields->CheckField(fba::ArrayNode::VT_ENCODING));
  EXPECT_TRUE(fields->CheckField(fba::ArrayNode::VT_BUFFERS));
}

TEST(ArraySerialize, RefusesEncodingsItCannotWrite) {
  const TarnelSession session = TarnelSession::empty();
  // A lazy slice has no plug-in; its identifier is numbered all the same.
  const ArrayRef slice = SliceArray::new_unchecked(ints({1, 2, 3}), 1, 3);
  const ArrayContext context;
  TarnelResult<std::vector<ByteBuffer>> unregistered = slice.serialize(context, session, {});
  ASSERT_FALSE(unregistered.ok());
  EXPECT_EQ(unregistered.error().to_string(), "Other error: Array tarnel.slice is not registered for serializations");
  // The identifier is entered into the context before the plug-in is looked up. A failed write can
  // therefore leave an entry behind in a context that is used again.
  EXPECT_EQ(context.ids(), std::vector<Id>{Id("tarnel.slice")});

  // A context restricted to a registry takes nothing else.
  ArrayRegistry only_bool;
  // The bool plug-in is borrowed from the session's registry. The session itself can write
  // primitive arrays, so the refusal below comes from the context alone.
  only_bool.register_plugin(Id("tarnel.bool"), *array_registry(session).find(Id("tarnel.bool")));
  const ArrayContext restricted(std::vector<Id>{}, only_bool);
  TarnelResult<std::vector<ByteBuffer>> refused = ints({1}).serialize(restricted, session, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: Array encoding tarnel.primitive not permitted by ctx");
  // Unlike the unregistered slice above, an encoding the context refuses leaves no entry.
  EXPECT_TRUE(restricted.ids().empty());
}

// A chunked array of `chunks` one-value chunks: one buffer for its offsets
// and one per chunk.
ArrayRef chunked_of(size_t chunks) {
  std::vector<ArrayRef> parts(chunks, values<uint8_t>({1}));
  return *ChunkedArray::try_new(std::move(parts), DType::primitive(PType::U8, Nullability::NonNullable));
}

TEST(ArraySerialize, AtMost65535BuffersPerMessage) {
  const TarnelSession session = TarnelSession::empty();
  // 65534 chunk buffers and one for the offsets make 65535, the largest u16 value. One more chunk
  // makes 65536 and is refused with that total in the error.
  const ArrayRef largest = chunked_of(65534);
  ASSERT_EQ(largest.nbuffers_recursive(), 65535u);
  const ArrayContext context;
  TarnelResult<std::vector<ByteBuffer>> parts = largest.serialize(context, session, {});
  ASSERT_TRUE(parts.ok()) << parts.error().to_string();
  // Reading the largest message back shows that the highest buffer index, 65534, survives the trip
  // through the u16 fields.
  TarnelResult<ArrayRef> decoded = read_back(concat(*parts), largest, context, session);
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  EXPECT_EQ(decoded->nbuffers_recursive(), 65535u);

  TarnelResult<std::vector<ByteBuffer>> too_many = chunked_of(65535).serialize(context, session, {});
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().to_string(),
            "Other error: Array and all descendent arrays can have at most u16::MAX buffers: 65536");
}

TEST(ArrayNodeWriter, ChildBuffersAreNumberedAfterTheParents) {
  const TarnelSession session = TarnelSession::empty();
  // Bool array with validity: its bits, then its validity child's bits.
  const ArrayRef array = BoolArray::from_bools({true, false}, bits({true, false})).into_array();
  const ArrayContext context;
  flatbuffers::FlatBufferBuilder builder;
  // The writer is used here without the data buffers: it yields only the node tree, and the test
  // wraps that in an Array table to read it.
  TarnelResult<ArrayNodeWriter> writer = ArrayNodeWriter::try_new(context, session, array);
  ASSERT_TRUE(writer.ok());
  auto root = writer->write(builder);
  ASSERT_TRUE(root.ok()) << root.error().to_string();
  builder.Finish(fba::CreateArray(builder, *root));
  const fba::ArrayNode& node = *fba::GetArray(builder.GetBufferPointer())->root();
  // Indices follow the tree from the parent down: the root's one buffer takes 0, so its validity
  // child starts at 1.
  EXPECT_EQ(std::vector<uint16_t>(node.buffers()->begin(), node.buffers()->end()), std::vector<uint16_t>{0});
  const fba::ArrayNode& child = *node.children()->Get(0);
  EXPECT_EQ(std::vector<uint16_t>(child.buffers()->begin(), child.buffers()->end()), std::vector<uint16_t>{1});

  // A child written on its own at a given index.
  flatbuffers::FlatBufferBuilder again;
  // The third argument is the index of the child's first buffer. It is taken as given, with no
  // relation to the tree the writer was made for.
  auto at_seven = writer->write_child(again, ints({1}), 7);
  ASSERT_TRUE(at_seven.ok());
  again.Finish(fba::CreateArray(again, *at_seven));
  const fba::ArrayNode& seven = *fba::GetArray(again.GetBufferPointer())->root();
  EXPECT_EQ(std::vector<uint16_t>(seven.buffers()->begin(), seven.buffers()->end()), std::vector<uint16_t>{7});
  // One buffer starting at index 65535 would end at 65536, beyond u16. With at most 65535 buffers
  // the last index in use is 65534.
  EXPECT_FALSE(writer->write_child(again, ints({1}), 65535).ok());
}

}  // namespace
}  // namespace tarnel
