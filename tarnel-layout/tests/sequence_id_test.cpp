/*
 * These tests check an ordering of ids by path, where a wait on an id completes once no earlier id
 * is alive. Ids are compared by their paths, so [0, 0, 0] comes before [0, 1], which comes before
 * [1]. Splitting, advancing and descending make new ids without losing their place in the order,
 * and destroying an id is what lets later ones proceed. Waits run as coroutines on an io_context
 * that the tests poll by hand.
 */
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "tarnel/layout/sequence_id.hpp"

namespace tarnel {
namespace {

std::vector<uint64_t> path_of(const SequenceId& id) { return {id.path().begin(), id.path().end()}; }

// Starts a wait on `id` and reports through `done` when it completes.
asio::awaitable<void> wait(const SequenceId* id, int* done) {
  auto result = co_await id->wait_for_turn();
  *done = result.ok() ? 1 : -1;
}

// The coroutine holds pointers to the id and to the result, so both must outlive the wait.
void spawn_wait(asio::io_context& io, const SequenceId& id, int& done, asio::cancellation_signal* cancel = nullptr) {
  if (cancel) {
    asio::co_spawn(io, wait(&id, &done), asio::bind_cancellation_slot(cancel->slot(), asio::detached));
  } else {
    asio::co_spawn(io, wait(&id, &done), asio::detached);
  }
  // Runs the coroutine up to its first suspension or its end, without blocking, so callers can
  // check the result right away.
  io.poll();
}

TEST(SequenceId, RootSplitAdvanceDescendPaths) {
  SequenceId root = SequenceId::root();
  EXPECT_EQ(path_of(root), std::vector<uint64_t>{0});
  auto [first, next] = SequenceId::split(std::move(root));
  EXPECT_EQ(path_of(first), (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(path_of(next), std::vector<uint64_t>{1});

  SequenceId child = SequenceId::descend(std::move(next));
  EXPECT_EQ(path_of(child), (std::vector<uint64_t>{1, 0}));
  // Advancing returns an id at the old place and moves the object itself on to the next sibling.
  SequenceId previous = child.advance();
  EXPECT_EQ(path_of(previous), (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(path_of(child), (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(child.to_string(), "[1, 1]");
}

TEST(SequenceId, WaitCompletesOnlyAfterEveryEarlierIdIsDropped) {
  asio::io_context io;
  auto [first, next] = SequenceId::split(SequenceId::root());
  std::optional<SequenceId> early(std::move(first));
  std::optional<SequenceId> grandchild(SequenceId::descend(early->advance()));  // [0, 0, 0]; early is [0, 1]
  int done = 0;
  spawn_wait(io, next, done);
  EXPECT_EQ(done, 0);
  early.reset();  // not the first live id: nobody is woken
  io.poll();
  EXPECT_EQ(done, 0);
  // [0, 0, 0] was the last id before [1], so dropping it wakes the waiter.
  grandchild.reset();
  io.poll();
  EXPECT_EQ(done, 1);
}

TEST(SequenceId, DescendKeepsThePlaceAndWaitsForTheEarlierId) {
  asio::io_context io;
  SequenceId root = SequenceId::root();
  std::optional<SequenceId> one(root.advance());  // root is now [1], `one` holds [0]
  SequenceId two = SequenceId::descend(root.advance());  // [1, 0]; root is [2]
  int done = 0;
  // Only [0] holds this wait back. The root, now at [2], stays alive throughout but comes later.
  spawn_wait(io, two, done);
  EXPECT_EQ(done, 0);
  one.reset();
  io.poll();
  EXPECT_EQ(done, 1);
}

TEST(SequenceId, FirstLiveIdCompletesAtOnce) {
  asio::io_context io;
  SequenceId root = SequenceId::root();
  int done = 0;
  spawn_wait(io, root, done);
  EXPECT_EQ(done, 1);
}

TEST(SequenceId, CancelledWaitEndsAndLeavesNoWaiter) {
  asio::io_context io;
  SequenceId root = SequenceId::root();
  std::optional<SequenceId> early(root.advance());
  asio::cancellation_signal cancel;
  int done = 0;
  spawn_wait(io, root, done, &cancel);
  // The earlier id is still alive, so the wait can end only through the cancellation, which is
  // reported as -1.
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(done, -1);
  // Dropping everything afterwards finds no stale waiter.
  early.reset();
  io.poll();
}

}  // namespace
}  // namespace tarnel
