// The read driver: which requests one read serves, in which order reads are
// handed out, and how a read's bytes go back to each requester.

#include <gtest/gtest.h>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/file/read/driver.hpp"
#include <tarnel/testing/trace_recorder.hpp>

namespace tarnel {
namespace {

// Plays both sides of the read driver by hand, with no real I/O. Requests go in through
// handle_event, each with a callback that writes into a shared answer slot, and next_io_request
// hands out the next read, single or merged. A read needs a polled request to start it, but with a
// window it can carry along nearby requests that were registered and not polled. The tests then
// resolve the read with bytes or an error and look into the slots; setting a slot's closed flag
// stands for a requester that went away.
struct Answer {
  bool closed = false;
  std::optional<TarnelResult<BufferHandle>> result;
};

// The driver owns the callback through its request, while the test keeps the slot; sharing the
// slot lets the test read the result after the callback is gone.
class RecordingCallback final : public ReadCallback {
 public:
  explicit RecordingCallback(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  bool is_closed() const override { return answer_->closed; }
  bool resolve(TarnelResult<BufferHandle> result) override {
    // Returning false without storing anything tells the caller that nobody took the result.
    if (answer_->closed) return false;
    answer_->result = std::move(result);
    return true;
  }

 private:
  std::shared_ptr<Answer> answer_;
};

class DriverTest : public ::testing::Test {
 protected:
  ReadDriver make(std::optional<CoalesceWindow> window, Alignment alignment = Alignment(1)) {
    // Metrics go to the fixture's registry, so several drivers made within one test add to the
    // same counters.
    return ReadDriver(window, RequestMetrics::create(registry, {}), alignment);
  }

  // Registers a request (and polls it unless told otherwise); returns its answer slot.
  std::shared_ptr<Answer> add(ReadDriver& d, uint64_t id, uint64_t offset, uint64_t length, bool poll = true,
                              Alignment alignment = Alignment(1)) {
    auto answer = std::make_shared<Answer>();
    d.handle_event(ReadEvent::make_request(
        ReadRequest{std::make_unique<RecordingCallback>(answer), id, offset, length, alignment}));
    // The poll must follow the registration, since it names the request by id alone.
    if (poll) d.handle_event(ReadEvent::polled(id));
    return answer;
  }

  uint64_t counter(const char* name) {
    for (const Metric& m : registry.snapshot()) {
      if (m.name.view() == name && m.value.counter()) return m.value.counter()->value();
    }
    // An unknown name reads as 0, the same as a counter that never moved.
    return 0;
  }

  DefaultMetricsRegistry registry;
};

// The ids come in the order in which the read holds its requests, which lets tests check sorting
// as well as membership.
std::vector<uint64_t> ids_of(const IoRequest& io) {
  std::vector<uint64_t> ids;
  if (const auto* s = io.as_single()) ids.push_back(s->id);
  if (const auto* c = io.as_coalesced()) {
    for (const ReadRequest& r : c->requests) ids.push_back(r.id);
  }
  return ids;
}

TEST_F(DriverTest, WithoutWindowOldestPolledRequestFirst) {
  ReadDriver d = make(std::nullopt);
  // Registered first but polled last, and at the highest offset. It is still served first, so
  // neither poll time nor offset decides the order.
  add(d, 0, 100, 10, /*poll=*/false);
  add(d, 1, 0, 10);
  add(d, 2, 20, 10);
  d.handle_event(ReadEvent::polled(0));
  for (uint64_t expected : {0, 1, 2}) {
    auto io = d.next_io_request();
    ASSERT_TRUE(io && io->is_single());
    EXPECT_EQ(ids_of(*io), std::vector<uint64_t>{expected});
  }
  EXPECT_FALSE(d.next_io_request());
  EXPECT_EQ(counter("io.requests.individual"), 3u);
}

TEST_F(DriverTest, CoalescesAtExactlyTheGapButNotOnePast) {
  struct Case {
    uint64_t second_offset;
    size_t reads;
  };
  // First request 0..100; max_gap 50: a request at 150 is merged, at 151 not.
  for (const Case& c : {Case{150, 1}, Case{151, 2}}) {
    ReadDriver d = make(CoalesceWindow{50, 1 << 20});
    add(d, 0, 0, 100);
    // Left unpolled, so it can be read only by being merged into the first request's read.
    add(d, 1, c.second_offset, 10, /*poll=*/false);
    auto io = d.next_io_request();
    ASSERT_TRUE(io);
    // One read means both ids are in it (3 - 1 = 2); two reads mean the first holds a single id (3
    // - 2 = 1).
    EXPECT_EQ(ids_of(*io).size(), 3 - c.reads) << c.second_offset;
    if (c.reads == 1) {
      EXPECT_EQ(io->offset(), 0u);
      EXPECT_EQ(io->len(), c.second_offset + 10);
    }
  }
}

TEST_F(DriverTest, MaxSizeCountsFromTheAlignedStart) {
  // Alignment 64: a read from 10 starts at 0, so 10..110 spans 110 bytes.
  for (auto [max_size, merged] : {std::pair{uint64_t{110}, true}, {uint64_t{109}, false}}) {
    ReadDriver d = make(CoalesceWindow{1000, max_size}, Alignment(64));
    // The two requests cover just 100 bytes, yet a limit of 109 keeps them apart because the 10
    // bytes from the aligned start count too.
    add(d, 0, 10, 50);
    add(d, 1, 60, 50);
    auto io = d.next_io_request();
    ASSERT_TRUE(io);
    EXPECT_EQ(ids_of(*io).size(), merged ? 2u : 1u);
    EXPECT_EQ(io->offset(), 0u);
    EXPECT_FALSE(io->is_single());  // with a window every read is merged form
  }
}

TEST_F(DriverTest, MergesTransitivelyAcrossPassesAndSortsByOffset) {
  ReadDriver d = make(CoalesceWindow{10, 1 << 20});
  // The seed 100..110 with gap 10 reaches offsets 90 to 120 and takes in 1 and 3. The range is
  // then 92..125, reaching 82 to 135, which takes in 2 on a later pass.
  add(d, 0, 100, 10);
  add(d, 1, 115, 10, false);  // within reach of 0
  add(d, 2, 130, 10, false);  // within reach once 1 is merged
  add(d, 3, 92, 5, false);    // before the seed
  // Its offset 80 is below the reach of 82, although its end at 95 overlaps the merged range.
  add(d, 5, 80, 15, false);   // ends within reach, but only offsets are compared
  add(d, 4, 200, 10);         // too far
  auto io = d.next_io_request();
  ASSERT_TRUE(io);
  EXPECT_EQ(ids_of(*io), (std::vector<uint64_t>{3, 0, 1, 2}));
  EXPECT_EQ(io->offset(), 92u);
  // From 92, the start of request 3, to 140, the end of request 2.
  EXPECT_EQ(io->len(), 48u);
  EXPECT_EQ(counter("io.requests.coalesced"), 1u);
  // Request 4 was polled, so it seeds a read of its own; request 5 is too far away to be carried
  // along.
  auto next = d.next_io_request();
  ASSERT_TRUE(next);
  EXPECT_EQ(ids_of(*next), std::vector<uint64_t>{4});
  EXPECT_EQ(d.pending_requests(), 1u);  // 5 was never polled
  EXPECT_FALSE(d.next_io_request());
}

TEST_F(DriverTest, ClosedAndDroppedRequestsAreNeverRead) {
  ReadDriver d = make(CoalesceWindow{100, 1 << 20});
  auto gone = add(d, 0, 0, 10, false);
  add(d, 1, 20, 10, false);
  add(d, 2, 40, 10);
  // No event announces this closing. The driver has to ask the callback when it considers the
  // request for the merge, though it lies within the window.
  gone->closed = true;
  d.handle_event(ReadEvent::dropped(1));
  auto io = d.next_io_request();
  ASSERT_TRUE(io);
  EXPECT_EQ(ids_of(*io), std::vector<uint64_t>{2});
  // The closed request has been removed as well, not just passed over.
  EXPECT_EQ(d.pending_requests(), 0u);

  // Closed before registration: never registered.
  auto early = std::make_shared<Answer>();
  early->closed = true;
  d.handle_event(ReadEvent::make_request(ReadRequest{std::make_unique<RecordingCallback>(early), 5, 0, 1, Alignment(1)}));
  EXPECT_EQ(d.pending_requests(), 0u);
  // A polled request that is then dropped is not a seed.
  add(d, 6, 0, 1);
  d.handle_event(ReadEvent::dropped(6));
  EXPECT_FALSE(d.next_io_request());
}

// Each event the driver receives, and each request it drops unread, is a
// trace event of the driver's target; so is every merged read.
TEST_F(DriverTest, TraceEventsTellWhatTheDriverDid) {
  ReadDriver d = make(CoalesceWindow{100, 1 << 20}, Alignment(8));
  // Created before the first event, since the expected list starts with the very first one
  // received.
  testing::TraceRecorder recorder;
  auto early = std::make_shared<Answer>();
  early->closed = true;
  d.handle_event(ReadEvent::make_request(ReadRequest{std::make_unique<RecordingCallback>(early), 0, 0, 1, Alignment(1)}));
  auto unpolled = add(d, 1, 20, 10, false);
  d.handle_event(ReadEvent::dropped(1));
  add(d, 2, 40, 10);
  d.handle_event(ReadEvent::dropped(2));
  auto closing = add(d, 3, 60, 10, false);
  // Closed between registration and poll: the poll event finds it closed and drops it, reported as
  // dropped before poll.
  closing->closed = true;
  d.handle_event(ReadEvent::polled(3));
  auto canceled = add(d, 4, 0, 5);
  // Closed after its poll with no further event, so the driver notices only when asked for a read,
  // and then has none to give.
  canceled->closed = true;
  EXPECT_FALSE(d.next_io_request());
  add(d, 5, 10, 5);
  add(d, 6, 30, 5);
  // The requests cover 10..15 and 30..35. The start is rounded down to 8 by the driver's
  // alignment, while the end stays at 35, giving 27 bytes.
  ASSERT_TRUE(d.next_io_request());

  const std::vector<std::string> expected = {
      "Received ReadEvent", "ReadRequest dropped before registration",
      "Received ReadEvent",  // request 1
      "Received ReadEvent", "ReadRequest dropped before poll",
      "Received ReadEvent", "Received ReadEvent",  // request 2, polled
      "Received ReadEvent", "ReadRequest dropped after poll",
      "Received ReadEvent",  // request 3
      "Received ReadEvent", "ReadRequest dropped before poll",
      "Received ReadEvent", "Received ReadEvent",  // request 4, polled
      "Dropping canceled request",
      "Received ReadEvent", "Received ReadEvent", "Received ReadEvent", "Received ReadEvent",
      "Coalesced 2 requests into range 8..35 (len=27)",
  };
  std::vector<std::string> messages;
  for (const testing::TraceRecorder::Event& e : recorder.events()) {
    EXPECT_EQ(e.target, "tarnel_file::read::driver");
    messages.push_back(e.message);
  }
  EXPECT_EQ(messages, expected);
  const testing::TraceRecorder::Event first = recorder.events().at(0);
  ASSERT_EQ(first.fields.size(), 1u);
  EXPECT_EQ(first.fields[0].name, "event");
  EXPECT_EQ(std::get<std::string>(first.fields[0].value),
            "Request(ReadRequest { id: 0, offset: 0, length: 1, alignment: Alignment(1), is_closed: true })");
  const testing::TraceRecorder::Event dropped = recorder.events().at(1);
  ASSERT_EQ(dropped.fields.size(), 1u);
  EXPECT_EQ(dropped.fields[0].name, "req");
  // Index 3 is the drop of request 1: it follows two events for request 0 and one for the
  // registration of request 1.
  EXPECT_EQ(std::get<std::string>(recorder.events().at(3).fields.at(0).value), "Dropped(1)");
}

ByteBuffer bytes_from(uint64_t start, uint64_t len) {
  BufferMut<uint8_t> out = BufferMut<uint8_t>::with_capacity_aligned(len, Alignment(1));
  // Each byte is its own file offset, cut to 8 bits, so a slice's first byte shows where it was
  // taken from.
  for (uint64_t i = 0; i < len; ++i) out.push(static_cast<uint8_t>(start + i));
  return std::move(out).freeze();
}

TEST_F(DriverTest, MergedReadIsSlicedPerRequestWithItsAlignment) {
  ReadDriver d = make(CoalesceWindow{100, 1 << 20}, Alignment(8));
  auto a = add(d, 0, 8, 8, true, Alignment(8));
  // Starts 11 bytes into the merged read, which is no multiple of 4. The aligned pointer checked
  // below must therefore come from how the driver prepares the slice, not from its position.
  auto b = add(d, 1, 19, 5, false, Alignment(4));
  auto io = d.next_io_request();
  ASSERT_TRUE(io);
  EXPECT_EQ(io->offset(), 8u);
  // The read runs from 8 to 24, the end of the second request, and includes the unwanted bytes
  // 16..19 between them.
  EXPECT_EQ(io->len(), 16u);
  // Resolving consumes the read, hence the move.
  std::move(*io).resolve(BufferHandle(bytes_from(8, 16)));
  ASSERT_TRUE(a->result && a->result->ok());
  ASSERT_TRUE(b->result && b->result->ok());
  const ByteBuffer& bb = b->result->value().expect_host();
  EXPECT_EQ(bb.len(), 5u);
  EXPECT_EQ(bb[0], 19);
  EXPECT_TRUE(Alignment(4).is_aligned(bb.data()));
  EXPECT_EQ(a->result->value().expect_host()[0], 8);
}

// A requester gone by the time its bytes arrive is told of under the
// request's own target.
TEST_F(DriverTest, AnAnswerWithoutItsRequesterIsTraced) {
  ReadDriver d = make(std::nullopt);
  auto gone = add(d, 7, 0, 4);
  auto io = d.next_io_request();
  ASSERT_TRUE(io);
  // Closed only after the read was handed out, so the driver can no longer drop the request and
  // the loss shows up on resolving.
  gone->closed = true;
  // Installed this late so that the events of registering and polling are not recorded and exactly
  // one remains.
  testing::TraceRecorder recorder;
  std::move(*io).resolve(BufferHandle(bytes_from(0, 4)));
  const std::vector<testing::TraceRecorder::Event> events = recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "tarnel_file::read::request");
  EXPECT_EQ(events[0].message, "ReadRequest 7 dropped before resolving: the receiver is gone");
}

TEST_F(DriverTest, AFailedMergedReadGivesEveryRequestTheSharedError) {
  ReadDriver d = make(CoalesceWindow{100, 1 << 20});
  auto a = add(d, 0, 0, 8);
  // Never polled, but merged into the failing read, so it must receive the error too rather than
  // stay unanswered.
  auto b = add(d, 1, 10, 8, false);
  auto io = d.next_io_request();
  ASSERT_TRUE(io);
  std::move(*io).resolve(TarnelError::other("disk on fire"));
  for (const auto& answer : {a, b}) {
    ASSERT_TRUE(answer->result && !answer->result->ok());
    // A single error goes to several requesters, so each gets the shared kind and not the original
    // one.
    EXPECT_EQ(answer->result->error().kind(), ErrorKind::Shared);
  }
}

TEST(ReadRequestTypes, DebugForms) {
  // With no callback there is nobody to answer, so the request prints as closed.
  ReadRequest r{nullptr, 1, 2, 3, Alignment(8)};
  EXPECT_EQ(to_debug_string(r), "ReadRequest { id: 1, offset: 2, length: 3, alignment: Alignment(8), is_closed: true }");
  // An empty list of requests is accepted as long as the range itself is valid.
  auto c = CoalescedRequest::try_new({}, 0, 100, Alignment(1));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(to_debug_string(c.value()), "CoalescedRequest { #: 0, length: 100, range: 0..100, alignment: Alignment(1) }");
  EXPECT_EQ(to_debug_string(ReadEvent::polled(4)), "Polled(4)");
  // Comes last because it moves the request away.
  EXPECT_EQ(to_debug_string(IoRequest(std::move(r))),
            "IoRequest(Single(ReadRequest { id: 1, offset: 2, length: 3, alignment: Alignment(8), is_closed: true }))");
}

TEST(ReadRequestTypes, CoalescedRequestChecksItsRange) {
  auto bad = CoalescedRequest::try_new({}, 10, 5, Alignment(1));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "CoalescedRequest: range.start, 10, must be less than or equal to range.end, 5.");
  std::vector<ReadRequest> one;
  // Ends at 15, past the range end of 12, although it starts inside.
  one.push_back(ReadRequest{nullptr, 1, 5, 10, Alignment(1)});
  auto past = CoalescedRequest::try_new(std::move(one), 0, 12, Alignment(1));
  ASSERT_FALSE(past.ok());
  // Only the beginning is compared, as the message continues after the range.
  EXPECT_TRUE(std::string(past.error().message()).starts_with(
      "CoalescedRequest: sub-request for length 10 at file offset 5 exceeds the coalesced range: 0..12. "));
}

}  // namespace
}  // namespace tarnel
