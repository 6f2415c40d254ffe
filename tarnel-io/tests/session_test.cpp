/*
 * Checks the two parts a session supplies to the io code: the runtime handle and the host
 * allocator. Both tests of missing or duplicate parts expect the program to stop with an exact
 * message, so rewording a message breaks them.
 */
#include "tarnel/io/session.hpp"

#include <gtest/gtest.h>
#include <tarnel/testing/stops.hpp>

namespace tarnel {
namespace {

TEST(RuntimeSessionTest, MissingHandleStopsAndWithRuntimeSetsIt) {
  TarnelSession session = TarnelSession::empty();
  // The child runs a fresh copy of the program: forking while runtime threads
  // hold locks can hang it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_STOPS((void)runtime_handle(session),
               "Assertion failed error: Runtime handle not configured in Tarnel session. Please setup a "
               "`CurrentThreadRuntime`, or configure the session for `with_process_runtime`.");
  Runtime a(RuntimeOptions{1, 1});
  Runtime b(RuntimeOptions{1, 1});
  // with_runtime changes the session in place and returns the same object. Replacing the handle
  // later also shows through the copy taken before the change, so copies share their parts: copy
  // answers b although it was made while a was set.
  const TarnelSession& same = with_runtime(session, a.handle());
  EXPECT_EQ(&same, &session);
  EXPECT_TRUE(runtime_handle(session) == a.handle());
  TarnelSession copy = session;
  with_runtime(session, b.handle());
  EXPECT_TRUE(runtime_handle(copy) == b.handle());
}

TEST(MemorySessionTest, DefaultAllocatorHonoursAlignmentAndRefusesAbsurdLengths) {
  TarnelSession session = TarnelSession::empty();
  HostAllocatorRef allocator = session_allocator(session);
  // Exponents 0, 3 and 12 ask for alignments of 1, 8 and 4096 bytes; the length 100 is no multiple
  // of the last two, so it must come back unrounded.
  for (uint8_t exponent : {0, 3, 12}) {
    Alignment alignment = *Alignment::from_exponent(exponent);
    TarnelResult<HostAllocation> allocation = allocator->allocate(100, alignment);
    ASSERT_TRUE(allocation.ok());
    EXPECT_EQ(allocation->len(), 100u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(allocation->as_mut_bytes().data()) % alignment.bytes(), 0u);
  }
  // A request of 2^62 bytes must come back as a failed result.
  EXPECT_FALSE(allocator->allocate(uint64_t{1} << 62, Alignment(1)).ok());
}

// The part's name is what a second insertion reports.
TEST(MemorySessionTest, ASecondOneIsRefusedByName) {
  TarnelSession session = TarnelSession::empty();
  (void)session.with(MemorySession());
  EXPECT_STOPS((void)session.with(MemorySession()),
               "Other error: Session variable of type tarnel_array::memory::MemorySession already exists");
}

}  // namespace
}  // namespace tarnel
