/*
 * Exercises buffer handles over host memory and over a device simulated in ordinary memory. Host
 * tests compare addresses to show that nothing is copied, while device tests compare contents and
 * require copies aligned to 256. The simulated device can refuse to copy, which separates the
 * calls that return an error from those that stop the process. For the asynchronous route, a
 * helper drives the copy on a private event loop until it ends, so those tests read like
 * synchronous ones.
 */
#include "tarnel/buffer/buffer_handle.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "tarnel/buffer/host_copy.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

// A device allocation kept in ordinary memory; its copy can be made to fail.
class FakeDevice final : public DeviceBuffer {
 public:
  FakeDevice(std::vector<uint8_t> bytes, bool fail_copy = false) : bytes_(std::move(bytes)), fail_copy_(fail_copy) {}

  // Another kind of device fails the cast and compares unequal. The failure switch takes no part
  // in equality or in the hash, so equal devices also hash alike.
  bool eq_device(const DeviceBuffer& other) const override {
    const auto* fake = dynamic_cast<const FakeDevice*>(&other);
    return fake != nullptr && fake->bytes_ == bytes_;
  }
  void hash_device(Hasher& hasher) const override { hasher.write_bytes(std::span<const uint8_t>(bytes_)); }
  size_t len() const override { return bytes_.size(); }
  // Copies bytes `start` up to but not including `end` into a new allocation, so `start <= end <=
  // len()` must hold. The failure switch goes along, and a slice of a failing device fails too.
  DeviceBufferRef slice(size_t start, size_t end) const override {
    return std::make_shared<FakeDevice>(std::vector<uint8_t>(bytes_.begin() + start, bytes_.begin() + end), fail_copy_);
  }
  TarnelResult<ByteBuffer> copy_to_host(Alignment alignment) const override {
    // The failure is decided before any memory is allocated and comes back as a value, leaving the
    // caller to return it or stop.
    if (fail_copy_) return TarnelError::other("device lost");
    return ByteBufferMut::copy_from_aligned(std::span<const uint8_t>(bytes_), alignment).freeze();
  }
  TarnelResult<DeviceBufferRef> aligned(Alignment) const override { return std::make_shared<FakeDevice>(bytes_, fail_copy_); }

 private:
  std::vector<uint8_t> bytes_;
  bool fail_copy_;
};

BufferHandle device_handle(std::vector<uint8_t> bytes, bool fail_copy = false) {
  return BufferHandle(std::make_shared<FakeDevice>(std::move(bytes), fail_copy));
}

TEST(BufferHandleHost, SharesMemoryThroughEveryOperation) {
  ByteBuffer bytes = ByteBuffer::copy_from({1, 2, 3, 4});
  BufferHandle h(bytes);
  ASSERT_TRUE(h.is_on_host());
  EXPECT_EQ(h.len(), 4u);
  EXPECT_EQ(h.as_host()->data(), bytes.data());
  EXPECT_EQ(h.as_device(), nullptr);
  EXPECT_EQ(h.expect_host().data(), bytes.data());
  EXPECT_EQ(h.to_host().data(), bytes.data());
  // The slice begins one byte into the same allocation, so its address shows that it is a window
  // and not a copy.
  EXPECT_EQ(h.slice(1, 3).as_host()->data(), bytes.data() + 1);
  EXPECT_EQ(h.slice(1, 3).len(), 2u);

  std::vector<BufferHandle> handles{h, BufferHandle(ByteBuffer::copy_from({9}))};
  std::vector<BufferHandle> clones = BufferHandle::clone_vec(handles);
  ASSERT_EQ(clones.size(), 2u);
  EXPECT_EQ(clones[0].as_host()->data(), bytes.data());
  // The second buffer was built in place and has no name of its own, so the clone is compared with
  // the handle it came from.
  EXPECT_EQ(clones[1].as_host()->data(), handles[1].as_host()->data());

  // The conversions use up a handle, so they are given a copy; `h` stays valid and still points at
  // the same bytes.
  EXPECT_EQ(BufferHandle(h).into_host().data(), bytes.data());
  EXPECT_EQ(BufferHandle(h).unwrap_host().data(), bytes.data());
  EXPECT_EQ(std::move(h.aligned(Alignment(256))).value().as_host()->data(), bytes.data());
}

TEST(BufferHandleDevice, CopiesToTheHostAtAlignment256) {
  BufferHandle h = device_handle({5, 6, 7});
  ASSERT_FALSE(h.is_on_host());
  EXPECT_EQ(h.as_host(), nullptr);
  EXPECT_EQ(h.len(), 3u);
  EXPECT_EQ(h.slice(1, 3).len(), 2u);
  EXPECT_FALSE(h.slice(1, 3).is_on_host());
  // Three routes to host memory are held to one result. The last consumes its handle and therefore
  // gets a copy of `h`.
  for (const ByteBuffer& host : {h.to_host(), std::move(h.try_to_host()).value(), BufferHandle(h).into_host()}) {
    EXPECT_EQ(host, ByteBuffer::copy_from({5, 6, 7}));
    EXPECT_EQ(host.alignment(), Alignment(256));
    // Checks the real address as well, since the recorded alignment alone would not show where the
    // bytes landed.
    EXPECT_TRUE(test::is_multiple(host.data(), 256));
  }
}

TEST(BufferHandleDevice, CloneKeepsTheAllocationAliveUntilBothAreReleased) {
  auto device = std::make_shared<FakeDevice>(std::vector<uint8_t>{1});
  std::weak_ptr<FakeDevice> watch = device;
  // Moving `device` in leaves this handle as the sole owner, and the unique pointers let the test
  // end each handle at a chosen moment.
  auto first = std::make_unique<BufferHandle>(std::move(device));
  // Copying the handle shares the allocation instead of duplicating it, which is why the first
  // release must not free it.
  auto second = std::make_unique<BufferHandle>(*first);
  first.reset();
  EXPECT_FALSE(watch.expired());
  second.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(BufferHandleDevice, FailedCopyIsAnErrorOrAStop) {
  BufferHandle h = device_handle({1}, /*fail_copy=*/true);
  TarnelResult<ByteBuffer> r = h.try_to_host();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Other error: device lost");
  // The same device error that `try_to_host` returns as a value ends the process here, prefixed
  // with the name of the method called.
  EXPECT_STOPS((void)h.to_host(), "to_host: copy from device to host failed:\n  Other error: device lost");
  EXPECT_STOPS((void)BufferHandle(h).into_host(), "into_host: copy from device to host failed:\n  Other error: device lost");
}

TEST(BufferHandleDevice, HostOnlyAccessStops) {
  BufferHandle h = device_handle({1});
  // This device is able to copy, so the stop comes from where the bytes live and not from a failed
  // transfer.
  EXPECT_STOPS((void)BufferHandle(h).unwrap_host(), "unwrap_host called for Device allocation");
  EXPECT_STOPS((void)h.expect_host(), "Assertion failed error: expected host buffer");
}

// The awaited copy runs on a runtime of its own here.
asio::awaitable<void> await_copy(HostCopy::Awaitable copy, std::optional<TarnelResult<ByteBuffer>>& out) {
  // `out` refers to a local of the caller, which must keep it alive until the coroutine has
  // finished.
  out.emplace(co_await std::move(copy));
}

TarnelResult<ByteBuffer> awaited(HostCopy copy) {
  std::optional<TarnelResult<ByteBuffer>> out;
  asio::io_context io;
  // Spawning just queues the coroutine; it makes progress once the loop runs.
  asio::co_spawn(io, await_copy(std::move(copy).into_awaitable(), out), asio::detached);
  // Returns when no work is left, so the result has been stored before it is read on the next
  // line.
  io.run();
  return std::move(*out);
}

// Into host memory by awaiting: a host buffer's own bytes, without a copy; a
// device's copy at alignment 256, its failure an error once awaited.
TEST(BufferHandleIntoHostAsync, HandsOverHostBytesAndAwaitsDeviceCopies) {
  const ByteBuffer bytes = ByteBuffer::copy_from({1, 2, 3});
  TarnelResult<ByteBuffer> host = awaited(BufferHandle(bytes).into_host_async().value());
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host->data(), bytes.data());
  // Host bytes keep the alignment they had; the 256 applies to copies made from a device.
  EXPECT_EQ(host->alignment(), bytes.alignment());

  TarnelResult<ByteBuffer> device = awaited(device_handle({5, 6, 7}).into_host_async().value());
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(*device, ByteBuffer::copy_from({5, 6, 7}));
  EXPECT_TRUE(test::is_multiple(device->data(), 256));

  // Starting the copy succeeds even on a failing device. The error appears when the copy is
  // awaited, so callers have two results to check.
  TarnelResult<HostCopy> lost = device_handle({1}, /*fail_copy=*/true).into_host_async();
  ASSERT_TRUE(lost.ok());
  TarnelResult<ByteBuffer> failed = awaited(std::move(lost).value());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "Other error: device lost");
}

TEST(BufferHandleIntoHostAsync, ACopyIsAwaitedOnce) {
  HostCopy copy = BufferHandle(ByteBuffer::copy_from({1})).into_host_async().value();
  // Taking the awaitable is what uses the copy up: `first` is never awaited, yet the second
  // request still stops.
  HostCopy::Awaitable first = std::move(copy).into_awaitable();
  // NOLINTNEXTLINE(bugprone-use-after-move): a second await is the fault under test
  EXPECT_STOPS((void)std::move(copy).into_awaitable(), "HostCopy awaited twice");
}

}  // namespace
}  // namespace tarnel
