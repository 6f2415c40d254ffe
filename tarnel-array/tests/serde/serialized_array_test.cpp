// Reading array messages: the split into flatbuffer and buffers, node buffer
// resolution, and decoding through the registry. The bytes are hostile input:
// every bad count, range or index must come back as an error.
#include <cstring>

#include <gtest/gtest.h>

#include <tarnel/flatbuffers/array.hpp>

#include "array/device_buffer_fake.hpp"
#include "tarnel/array/array/foreign.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

namespace fba = fb::array;
using NodeOffset = flatbuffers::Offset<fba::ArrayNode>;

// Describes a node to be written, including malformed ones. An empty optional leaves the vector
// out of the table, while an engaged but empty one writes a vector of length 0, and the reader has
// to cope with both. A default Node has encoding index 0 and neither buffers nor children.
struct Node {
  uint16_t encoding = 0;
  std::optional<std::vector<uint16_t>> buffers;
  std::optional<std::vector<Node>> children;
  std::vector<uint8_t> metadata;
};

Node node(uint16_t encoding, std::optional<std::vector<uint16_t>> buffers,
          std::optional<std::vector<Node>> children = std::nullopt, std::vector<uint8_t> metadata = {}) {
  return Node{encoding, std::move(buffers), std::move(children), std::move(metadata)};
}

NodeOffset write_node(flatbuffers::FlatBufferBuilder& fbb, const Node& node) {
  // Children are written before their parent because a FlatBufferBuilder cannot start one table
  // inside another. The recursion returns their offsets, from which the parent's vector is made.
  std::vector<NodeOffset> children;
  if (node.children) {
    for (const Node& child : *node.children) children.push_back(write_node(fbb, child));
  }
  // A null pointer leaves the field out of the table. Empty metadata is written as absent, whereas
  // empty children or buffers are written as empty vectors.
  return fba::CreateArrayNodeDirect(fbb, node.encoding, node.metadata.empty() ? nullptr : &node.metadata,
                                    node.children ? &children : nullptr, node.buffers ? &*node.buffers : nullptr);
}

ByteBuffer flatbuffer(const std::optional<Node>& root, const std::optional<std::vector<fba::BufferDescriptor>>& buffers) {
  flatbuffers::FlatBufferBuilder fbb;
  // A null offset leaves the root field out, which gives a well-formed flatbuffer without a root
  // node.
  const NodeOffset root_offset = root ? write_node(fbb, *root) : NodeOffset();
  const auto buffers_offset = buffers ? fbb.CreateVectorOfStructs(*buffers) : 0;
  fbb.Finish(fba::CreateArray(fbb, root_offset, buffers_offset));
  return ByteBuffer::copy_from(std::span<const uint8_t>(fbb.GetBufferPointer(), fbb.GetSize()));
}

fba::BufferDescriptor descriptor(uint16_t padding, uint8_t exponent, uint32_t length) {
  return fba::BufferDescriptor(padding, exponent, 0, length);
}

// A data region starting on a 64-byte boundary, filled with 0, 1, 2, ...
ByteBuffer region(size_t n) {
  BufferMut<uint8_t> bytes = BufferMut<uint8_t>::with_capacity_aligned(n, Alignment(64));
  // Each byte holds its own offset, modulo 256, so the first byte of a buffer tells where in the
  // region it was cut.
  for (size_t i = 0; i < n; ++i) bytes.push(static_cast<uint8_t>(i));
  return std::move(bytes).freeze();
}

// Goes straight to the split, with the flatbuffer and the data region apart. Message framing plays
// no part in the tests that use it.
TarnelResult<SerializedArray> split(const ByteBuffer& fb, const ByteBuffer& data) {
  return SerializedArray::split_buffers(fb, BufferHandle(data));
}

TEST(SerializedArray, SplitsBuffersAtTheirOffsetsAndAlignments) {
  const ByteBuffer data = region(16);
  // The first buffer takes bytes 0..3. Then 5 bytes of padding lead from 3 to 8, where the second
  // takes 8..16, up to the very end of the region, which must still be accepted.
  auto message = split(flatbuffer(Node{}, {{descriptor(0, 0, 3), descriptor(5, 3, 8)}}), data);
  ASSERT_TRUE(message.ok()) << message.error().to_string();
  ASSERT_EQ(message->buffers().size(), 2u);
  const ByteBuffer& first = *message->buffers()[0].as_host();
  const ByteBuffer& second = *message->buffers()[1].as_host();
  EXPECT_EQ(first.data(), data.data());
  EXPECT_EQ(first.len(), 3u);
  EXPECT_EQ(second.data(), data.data() + 8);  // shared, not copied
  EXPECT_EQ(second.alignment().bytes(), 8u);

  // The stored exponent is taken modulo 64: 67 places a buffer as 3 does.
  auto wrapped = split(flatbuffer(Node{}, {{descriptor(0, 0, 3), descriptor(5, 67, 8)}}), data);
  ASSERT_TRUE(wrapped.ok()) << wrapped.error().to_string();
  EXPECT_EQ(wrapped->buffers()[1].as_host()->data(), data.data() + 8);
  EXPECT_EQ(wrapped->buffers()[1].as_host()->alignment().bytes(), 8u);

  // A buffer that does not start at its alignment is copied to it.
  auto shifted = split(flatbuffer(Node{}, {{descriptor(1, 3, 8)}}), data);
  ASSERT_TRUE(shifted.ok());
  // The region starts on a 64-byte boundary, so after 1 byte of padding the buffer begins at an
  // address that is no multiple of 8. The bytes must be the same after the move, and the
  // descriptor's alignment must hold.
  const ByteBuffer& copy = *shifted->buffers()[0].as_host();
  EXPECT_TRUE(test::is_multiple(copy.data(), 8));
  EXPECT_EQ(copy.alignment().bytes(), 8u);
  EXPECT_EQ(std::memcmp(copy.data(), data.data() + 1, 8), 0);

  auto none = split(flatbuffer(Node{}, std::nullopt), data);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->buffers().empty());
  // The lengths come from the flatbuffer alone, without a data region, and leave the padding out:
  // 3 and 8, not 3 and 13.
  EXPECT_EQ(SerializedArray::buffer_lengths(flatbuffer(Node{}, {{descriptor(0, 0, 3), descriptor(5, 3, 8)}})).value(),
            (std::vector<uint64_t>{3, 8}));
}

TEST(SerializedArray, RefusesDescriptorsThatDoNotFit) {
  const ByteBuffer data = region(16);
  struct Case {
    std::string name;
    std::vector<fba::BufferDescriptor> buffers;
    std::string error;
  };
  // Positions add up across descriptors, padding included. In the second case the first buffer
  // ends at 8 + 4 = 12 and 20 bytes of padding lead to 32, so even an empty buffer is refused when
  // it starts outside. In the third, 1 + 4294967295 = 4294967296 would wrap to 0 in 32 bits and
  // seem to fit, so the sum needs a wider type. In the last, exponent 81 modulo 64 is 17, one
  // above the limit of 16.
  const Case cases[] = {
      {"past the end", {descriptor(0, 0, 17)}, "Other error: Buffer 0 at bytes 0..17 runs past the data region of 16 bytes"},
      {"padding past the end", {descriptor(8, 0, 4), descriptor(20, 0, 0)},
       "Other error: Buffer 1 at bytes 32..32 runs past the data region of 16 bytes"},
      {"huge length", {descriptor(1, 0, UINT32_MAX)},
       "Other error: Buffer 0 at bytes 1..4294967296 runs past the data region of 16 bytes"},
      {"absurd alignment", {descriptor(0, 81, 1)},
       "Serde error: Alignment exponent 17 exceeds the largest supported exponent 16"},
  };
  for (const Case& c : cases) {
    auto result = split(flatbuffer(Node{}, c.buffers), data);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().to_string(), c.error) << c.name;
  }
  // A missing root passes as a valid flatbuffer, since the field is optional there, so it needs an
  // error of its own.
  EXPECT_EQ(split(flatbuffer(std::nullopt, std::nullopt), data).error().to_string(),
            "Other error: Array must have a root node");
  // Bytes that are no flatbuffer must be caught before a field is read from them, both in the
  // split and when just asking for the lengths.
  const ByteBuffer garbage = ByteBuffer::copy_from({1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(split(garbage, data).error().kind(), ErrorKind::FlatBuffers);
  EXPECT_EQ(SerializedArray::buffer_lengths(garbage).error().kind(), ErrorKind::FlatBuffers);
}

TEST(SerializedArray, MessageFraming) {
  // Three bytes cannot hold the 4-byte length. In the second message the length reads 5, but only
  // 3 of its 7 bytes lie before it.
  EXPECT_EQ(SerializedArray::try_from_buffer(ByteBuffer::copy_from({1, 2, 3})).error().to_string(),
            "Other error: SerializedArray buffer is too short");
  EXPECT_EQ(SerializedArray::try_from_buffer(ByteBuffer::copy_from({1, 2, 3, 5, 0, 0, 0})).error().to_string(),
            "Other error: SerializedArray buffer is too short for flatbuffer");

  const ByteBuffer fb = flatbuffer(Node{}, {{descriptor(0, 0, 2)}});
  // The message is put together by hand in the order of the format: two data bytes, the
  // flatbuffer, then the flatbuffer's length in 4 bytes. The writer is not involved, so a mistake
  // shared by writer and reader cannot hide here.
  std::vector<uint8_t> message = {7, 9};
  message.insert(message.end(), fb.begin(), fb.end());
  const uint32_t n = static_cast<uint32_t>(fb.len());
  message.insert(message.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
  auto parsed = SerializedArray::try_from_buffer(ByteBuffer::copy_from(message));
  ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
  ASSERT_EQ(parsed->buffers().size(), 1u);
  EXPECT_EQ(parsed->buffers()[0].as_host()->as_slice()[1], 9);

  // A message in device memory is read from a host copy; a failed copy is returned.
  const ByteBuffer bytes = ByteBuffer::copy_from(message);
  auto from_device = SerializedArray::try_from_handle(test::FakeDevice::handle(bytes));
  ASSERT_TRUE(from_device.ok()) << from_device.error().to_string();
  EXPECT_EQ(from_device->buffers()[0].to_host().as_slice()[1], 9);
  // The second argument makes the fake device fail its copy to the host.
  EXPECT_EQ(SerializedArray::try_from_handle(test::FakeDevice::handle(bytes, true)).error().to_string(),
            "Other error: device unreachable");
  EXPECT_TRUE(SerializedArray::try_from_handle(BufferHandle(bytes)).ok());
}

// A message with four one-byte buffers and the given root.
SerializedArray four_buffers(Node root, uint32_t count = 4) {
  // Each buffer is one byte long without padding, so buffer i holds the value i. The tests can
  // then tell from a value which buffer was resolved.
  std::vector<fba::BufferDescriptor> buffers(count, descriptor(0, 0, 1));
  return tarnel_expect(split(flatbuffer(root, buffers), region(count)), "message");
}

// The context has a single entry, so encoding index 0 is the one index that can be resolved
// through it.
ArrayNodeView view(const SerializedArray& message) {
  return message.root(ReadContext({Id("tarnel.primitive")}), TarnelSession::empty());
}

TEST(ArrayNodeView, ResolvesBufferIndices) {
  // Indices 2 and 3 are consecutive, so the result can be a span over the message's own list. The
  // message is a named variable because that span points into it.
  const SerializedArray run = four_buffers(node(0, std::vector<uint16_t>{2, 3}));
  auto borrowed = view(run).buffers();
  ASSERT_TRUE(borrowed.ok());
  ASSERT_EQ(borrowed->span().size(), 2u);
  EXPECT_EQ(borrowed->span()[0].as_host()->as_slice()[0], 2);
  EXPECT_EQ(borrowed->span().data(), run.buffers().data() + 2);  // the message's own list

  // The run starts at 2 and has two entries, so it would end at 4, while the message has 3
  // buffers.
  EXPECT_EQ(view(four_buffers(node(0, std::vector<uint16_t>{2, 3}), 3)).buffers().error().to_string(),
            "Other error: buffer indices 2..4 out of range for 3 buffers");

  // Indices 3 and 1 form no run, so no single span of the message's list fits them. The result
  // must keep the node's order, 3 before 1, and not sort them.
  auto scattered = view(four_buffers(node(0, std::vector<uint16_t>{3, 1}))).buffers();
  ASSERT_TRUE(scattered.ok());
  EXPECT_EQ(scattered->span()[0].as_host()->as_slice()[0], 3);
  EXPECT_EQ(scattered->span()[1].as_host()->as_slice()[0], 1);
  // The 2 in the error is the number of indices the node lists. The message itself has four
  // buffers.
  EXPECT_EQ(view(four_buffers(node(0, std::vector<uint16_t>{1, 9}))).buffers().error().to_string(),
            "Other error: Invalid buffer index 9 for array with 2 buffers");
  EXPECT_TRUE(view(four_buffers(Node{})).buffers()->span().empty());

  // One buffer at a time, as a node's rebuild may ask for them.
  const ArrayNodeView scattered_view = view(four_buffers(node(0, std::vector<uint16_t>{3, 1})));
  EXPECT_EQ(scattered_view.nbuffers(), 2u);
  EXPECT_EQ(scattered_view.buffer(1)->as_host()->as_slice()[0], 1);
  EXPECT_EQ(view(four_buffers(node(0, std::vector<uint16_t>{1, 9}))).buffer(1).error().to_string(),
            "Other error: Invalid buffer index 9 for array with 2 buffers");
  // Asking for one buffer of a node without a buffer vector is an error, whereas asking for the
  // whole list, as above, gives an empty one.
  EXPECT_EQ(view(four_buffers(Node{})).buffer(0).error().to_string(), "Other error: Array has no buffers");
}

// Both forms count as having no children, yet asking for child 0 gives different errors: one says
// the vector is missing, the other that index 0 is beyond its length of 0.
TEST(ArrayNodeView, ChildrenVectorMayBeAbsentOrEmpty) {
  const ArrayNodeView absent = view(four_buffers(Node{}));
  EXPECT_TRUE(absent.has_no_children());
  EXPECT_EQ(absent.child(0).error().to_string(), "Other error: Expected array to have children");
  const ArrayNodeView empty = view(four_buffers(node(0, std::nullopt, std::vector<Node>{})));
  EXPECT_TRUE(empty.has_no_children());
  EXPECT_EQ(empty.child(0).error().to_string(),
            "Other error: Invalid child index 0 for array with 0 children");
}

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// A message of one primitive i32 node over `values`.
SerializedArray primitive_message(std::vector<int32_t> values, Node root = node(0, std::vector<uint16_t>{0})) {
  // The values' bytes serve as the whole data region, described by a single buffer with alignment
  // exponent 2, which is 4 bytes, as i32 needs. A test passes another root to make the node
  // disagree with that one buffer.
  ByteBuffer data = Buffer<int32_t>::copy_from(std::span<const int32_t>(values)).into_byte_buffer();
  const uint32_t n = static_cast<uint32_t>(data.len());
  return tarnel_expect(split(flatbuffer(root, {{descriptor(0, 2, n)}}), data), "message");
}

TEST(ArrayNodeView, DecodesRegisteredEncodings) {
  const TarnelSession session = TarnelSession::empty();
  const ReadContext context({Id("tarnel.primitive")});
  auto array = primitive_message({4, 5, 6}).decode(kI32, 3, context, session);
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  EXPECT_TRUE(array->is<Primitive>());
  EXPECT_EQ(array->scalar_at(2, test::LibraryCtx())->to_string(), "6i32");

  // The encoding's own checks decide what the parts may be.
  EXPECT_EQ(primitive_message({4, 5, 6}).decode(kI32, 4, context, session).error().to_string(),
            "Other error: Buffer length 12 does not match expected length 16 for 4, 4");
  EXPECT_EQ(primitive_message({4}, node(3, std::nullopt)).decode(kI32, 1, context, session).error().to_string(),
            "Other error: Unknown encoding index: 3");
  // A node whose run of buffers passes the message's is refused before its plug-in sees it.
  EXPECT_EQ(primitive_message({4, 5}, node(0, std::vector<uint16_t>{0, 1})).decode(kI32, 2, context, session)
                .error()
                .to_string(),
            "Other error: buffer indices 0..2 out of range for 1 buffers");
}

// A plug-in that answers with whatever array it was given, whatever was asked.
ArrayRef g_answer;
// The plug-in registers under the id test.lying but returns an array of another encoding, so the
// checks made after a plug-in has answered can be tested apart from the plug-in's own.
struct LyingPlugin {
  using Encoding = Primitive;
  static constexpr std::string_view name = "Lying";
  static Id id() { return Id("test.lying"); }
  static bool is(Id id) { return id == Id("test.lying"); }
  static TarnelResult<ArrayRef> deserialize(const DType&, uint64_t, std::span<const uint8_t>,
                                            std::span<const BufferHandle>, const ArrayChildren&, const TarnelSession&) {
    return g_answer;
  }
};

TEST(ArrayNodeView, RefusesAnAnswerOfAnotherShape) {
  const TarnelSession session = TarnelSession::empty();
  // The plug-in has to be registered in the same session that decode is given, since the lookup
  // goes through that session.
  register_array_plugin(session, array_plugin<LyingPlugin>());
  const ReadContext context({Id("test.lying")});
  const SerializedArray message = primitive_message({1, 2});
  // Sets the answer, decodes, then clears the global, so that no array stays in it after the call
  // or is taken for the answer of a later one. The message is the same each time and asks for two
  // i32 values.
  auto decode = [&](ArrayRef answer) {
    g_answer = std::move(answer);
    auto result = message.decode(kI32, 2, context, session);
    g_answer = ArrayRef();
    return result;
  };
  auto ints = [](std::initializer_list<int32_t> v) {
    return PrimitiveArray::from_values<int32_t>(v, Validity::non_nullable()).into_array();
  };
  // This answer has the wrong length and also the wrong encoding, and the length is reported. The
  // next one has the right length but the wrong dtype and encoding, and the dtype is reported. The
  // encoding is therefore compared last, and the third answer, right in both other respects, is
  // what reaches that check.
  EXPECT_EQ(decode(ints({1})).error().to_string(),
            "Other error: Array decoded from test.lying has incorrect length 1, expected 2");
  EXPECT_EQ(decode(PrimitiveArray::from_values<int64_t>({1, 2}, Validity::non_nullable()).into_array())
                .error()
                .to_string(),
            "Other error: Array decoded from test.lying has incorrect dtype i64, expected i32");
  EXPECT_EQ(decode(ints({1, 2})).error().to_string(),
            "Other error: Array decoded from test.lying has incorrect encoding tarnel.primitive");
}

TEST(ArrayNodeView, UnknownEncodingsBecomeForeignWhenAllowed) {
  const ReadContext context({Id("acme.outer"), Id("tarnel.primitive")});
  // The outer node has index 0, an id without a plug-in, and its child index 1, a registered one.
  // Both refer to buffer 0, which shows that nodes may share a buffer, and the outer one carries
  // two bytes of metadata.
  const Node root = node(0, std::vector<uint16_t>{0}, std::vector<Node>{node(1, std::vector<uint16_t>{0})}, {1, 2});
  const SerializedArray message = primitive_message({1, 2, 3}, root);
  const DType dtype = kI32.as_nullable();

  // By default a session refuses the unknown id, and the error names it, since the context can
  // still translate index 0.
  EXPECT_EQ(message.decode(dtype, 3, context, TarnelSession::empty()).error().to_string(),
            "Other error: Unknown encoding: acme.outer");

  const TarnelSession lenient = TarnelSession::empty();
  // The setting belongs to the session, so the same message and context that failed above now
  // decode.
  lenient.set_allow_unknown();
  auto array = message.decode(dtype, 3, context, lenient);
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  std::optional<ForeignArray> outer = ForeignArray::from_array(*array);
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(array->encoding_id().as_str(), "acme.outer");
  // The metadata and buffers must come through as they were read, since no plug-in is there to
  // interpret them.
  EXPECT_EQ(std::vector<uint8_t>(outer->metadata().begin(), outer->metadata().end()), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(outer->buffers().size(), 1u);
  // Nothing is known of a foreign node's children: they stay foreign, with the parent's type and length.
  ASSERT_EQ(array->nchildren(), 1u);
  const ArrayRef child = *array->nth_child(0);
  // The child stays foreign although its encoding has a plug-in in this session: that plug-in
  // would need the child's real dtype and length, which only the unknown parent's encoding could
  // tell.
  EXPECT_TRUE(ForeignArray::from_array(child).has_value());
  EXPECT_EQ(child.encoding_id().as_str(), "tarnel.primitive");
  EXPECT_EQ(child.dtype(), dtype);
  EXPECT_EQ(child.len(), 3u);
}

}  // namespace
}  // namespace tarnel
