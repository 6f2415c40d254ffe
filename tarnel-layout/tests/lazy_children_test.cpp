/*
 * These tests check that child readers are made lazily: a child's reader is built on the first
 * request for its index, kept, and handed out again on later requests. A shared fixture supplies
 * two in-memory layouts that count the readers made from them, and the tests compare those counts
 * and the reader pointers. They also cover an index past the end, a first request made by several
 * threads at once, and a child whose requested type does not match.
 */
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "tarnel/layout/lazy_children.hpp"
#include "test_env.hpp"

namespace tarnel {
namespace {

using testing::i32_array;
using testing::MemoryLayout;
using testing::TestEnv;

struct LazyFixture {
  TestEnv env;
  Ref<const MemoryLayout> a = MemoryLayout::make(i32_array({1, 2}));
  Ref<const MemoryLayout> b = MemoryLayout::make(i32_array({3, 4}));

  // Child 1 is asked for with a type it does not have, so it never decodes.
  LazyReaderChildren make(std::vector<LayoutRef> layouts) const {
    std::vector<DType> dtypes;
    std::vector<std::string> names;
    // Every index but 1 asks for the layout's own type, so a fixture with a single child never
    // meets the mismatch.
    for (size_t i = 0; i < layouts.size(); ++i) {
      dtypes.push_back(i == 1 ? DType::boolean(Nullability::NonNullable) : layouts[i]->dtype());
      names.push_back(fmt::format("child{}", i));
    }
    return LazyReaderChildren(OwnedLayoutChildren::make(std::move(layouts)), std::move(dtypes), std::move(names),
                              nullptr, env.session, empty_reader_map());
  }
};

TEST(LazyReaderChildren, AnIndexPastTheChildrenIsAnError) {
  LazyFixture f;
  // Both cases use index == count, the first index past the end: 0 of an empty list and 3 of three
  // children.
  for (auto [count, index] : {std::pair<size_t, size_t>{0, 0}, {3, 3}}) {
    std::vector<LayoutRef> layouts(count, f.a);
    auto reader = f.make(std::move(layouts)).get(index);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().message(), fmt::format("Child index out of bounds: {} of {}", index, count));
  }
}

TEST(LazyReaderChildren, AChildReaderIsMadeOnceAndKept) {
  LazyFixture f;
  LazyReaderChildren children = f.make({f.a, f.b, f.b});
  EXPECT_EQ(f.a->readers_made.load(), 0);
  auto first = children.get(0);
  auto second = children.get(0);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->name(), "child0");
  EXPECT_EQ(f.a->readers_made.load(), 1);
}

TEST(LazyReaderChildren, ConcurrentFirstRequestsMakeOneReader) {
  LazyFixture f;
  LazyReaderChildren children = f.make({f.a});
  // Sized before the threads start, so each thread writes its own slot and the vector never
  // reallocates under them.
  std::vector<const LayoutReader*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] { seen[t] = children.get(0)->get(); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(f.a->readers_made.load(), 1);
  for (const LayoutReader* reader : seen) EXPECT_EQ(reader, seen.front());
}

TEST(LazyReaderChildren, AChildThatCannotBeDecodedFailsEachTimeAndSparesItsSiblings) {
  LazyFixture f;
  LazyReaderChildren children = f.make({f.a, f.b, f.b});
  // The second attempt shows that the failure is reported again, not replaced by a kept reader.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = children.get(1);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Child dtype mismatch: i32 != bool");
  }
  EXPECT_TRUE(children.get(0).ok());
  EXPECT_TRUE(children.get(2).ok());
}

}  // namespace
}  // namespace tarnel
