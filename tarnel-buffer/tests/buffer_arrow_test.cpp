/*
 * Checks that buffers can be built over Arrow memory and handed back to Arrow without copying. The
 * fixture keeps a vector under a shared pointer and exposes parts of it as Arrow buffers that own
 * a share, so a weak pointer can tell when the last holder lets go. Import is tried for lifetime,
 * alignment and null addresses, and export for keeping the region alive. Sharing is judged by
 * comparing addresses, because equal contents would not rule out a copy.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/testing/stops.hpp"
#include "tarnel/buffer/buffer.hpp"

namespace tarnel {
namespace {

// Foreign memory as the Arrow importer hands it over: a keep-alive we can watch.
struct Foreign {
  std::shared_ptr<std::vector<uint8_t>> memory;
  // The range is not checked, so callers must keep `offset + len` within the vector. The result
  // carries its own share of the memory and outlives this object.
  ArrowBuffer buffer(size_t offset, size_t len) const { return ArrowBuffer{memory->data() + offset, len, memory}; }
};

Foreign foreign(size_t n) {
  auto memory = std::make_shared<std::vector<uint8_t>>(n);
  for (size_t i = 0; i < n; ++i) (*memory)[i] = static_cast<uint8_t>(i);
  return Foreign{memory};
}

TEST(BufferArrow, WrapsWithoutCopyingAndDropsTrailingBytes) {
  Foreign f = foreign(24);
  // A weak pointer observes the vector without counting as a holder.
  std::weak_ptr<std::vector<uint8_t>> watch = f.memory;
  TarnelResult<Buffer<uint64_t>> wrapped = Buffer<uint64_t>::from_arrow_buffer(f.buffer(0, 20));
  ASSERT_TRUE(wrapped.ok());
  Buffer<uint64_t> words = std::move(wrapped).value();
  // Twenty bytes hold two whole 8-byte elements; the 4 left over don't count as an element but
  // stay visible through `bytes()`.
  EXPECT_EQ(words.len(), 2u);
  EXPECT_EQ(words.bytes().len(), 20u);
  EXPECT_EQ(words.alignment(), Alignment(8));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(words.data()), f.memory->data());

  // Dropping the test's own share leaves the imported buffer as the only holder, so what follows
  // depends on that buffer alone.
  f.memory.reset();
  Buffer<uint64_t> slice = words.slice(1, 2);
  words = Buffer<uint64_t>();
  EXPECT_FALSE(watch.expired());  // the slice still holds the Arrow memory
  slice = Buffer<uint64_t>();
  EXPECT_TRUE(watch.expired());
}

TEST(BufferArrow, MisalignedOrMissingAddressIsAnError) {
  Foreign f = foreign(16);
  // An even base address is a precondition: it makes the address at offset 1 odd, and so surely
  // misaligned for 2.
  ASSERT_TRUE(test::is_multiple(f.memory->data(), 2));
  TarnelResult<ByteBuffer> odd = ByteBuffer::from_arrow_buffer(f.buffer(1, 8), Alignment(2));
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().to_string(), "Other error: Arrow buffer is not aligned to the requested alignment: 2");
  EXPECT_FALSE(Buffer<uint32_t>::from_arrow_buffer(f.buffer(2, 8)).ok());
  EXPECT_TRUE(ByteBuffer::from_arrow_buffer(f.buffer(1, 8), Alignment(1)).ok());

  // A null address is refused because 8 bytes are claimed behind it; with length 0 the same null
  // is accepted below.
  TarnelResult<ByteBuffer> null = ByteBuffer::from_arrow_buffer(ArrowBuffer{nullptr, 8, nullptr});
  ASSERT_FALSE(null.ok());
  EXPECT_EQ(null.error().to_string(), "Other error: Arrow buffer of 8 bytes has no data address");
  // Arrow may leave the address of an empty buffer null.
  TarnelResult<ByteBuffer> empty = ByteBuffer::from_arrow_buffer(ArrowBuffer{nullptr, 0, nullptr});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->is_empty());
}

TEST(BufferArrow, ExportSharesTheRegionUntilArrowReleasesIt) {
  ByteBuffer bytes = ByteBuffer::copy_from({5, 6, 7});
  // Noted before the export consumes the handle, to compare addresses later.
  const uint8_t* data = bytes.data();
  ArrowBuffer exported = std::move(bytes).into_arrow();
  EXPECT_EQ(exported.data, data);
  EXPECT_EQ(exported.len, 3u);
  ASSERT_NE(exported.owner, nullptr);
  bytes = ByteBuffer();
  EXPECT_EQ(exported.data[2], 7);  // still alive: Arrow holds the region

  // Back again: the same memory.
  ByteBuffer imported = std::move(ByteBuffer::from_arrow_buffer(exported, Alignment(1))).value();
  // Clearing the exported struct leaves `imported` as the last holder, so the read of its first
  // byte shows that the import took a share of its own.
  exported = ArrowBuffer();
  EXPECT_EQ(imported.data(), data);
  EXPECT_EQ(imported[0], 5);
}

TEST(BufferArrow, EmptyExportHasARealAddress) {
  ArrowBuffer exported = ByteBuffer::empty_aligned(Alignment(64)).into_arrow();
  ASSERT_NE(exported.data, nullptr);
  // Neither null nor this address will do for an export, because the last check reads a byte
  // through the pointer. The alignment of 64 has to survive as well.
  EXPECT_NE(reinterpret_cast<uintptr_t>(exported.data), SharedBytes::EMPTY_ADDRESS);
  EXPECT_TRUE(test::is_multiple(exported.data, 64));
  EXPECT_EQ(exported.len, 0u);
  EXPECT_EQ(exported.data[0], 0);  // readable, though it holds no bytes
}

}  // namespace
}  // namespace tarnel
