/*
 * Checks that a name has one key however it is interned: through a static cell, from a runtime
 * string or by several threads at once. Further tests cover the lifetime of names, their order,
 * their printed forms and the stop on an unknown key. The interner lasts for the whole process, so
 * a test about first interning needs a name that no other test uses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tarnel/session/id.hpp"

namespace tarnel {
namespace {

TEST(Id, CellsOfOneNameShareTheKeyOfThatName) {
  static constinit IdCell layout_dict{"tarnel.dict"};
  static constinit IdCell array_dict{"tarnel.dict"};
  // Each cell interns separately; the second finds the name already known and stores the same key.
  const Id from_layout = Id::intern_static(layout_dict);
  EXPECT_EQ(from_layout, Id::intern_static(array_dict));
  EXPECT_EQ(from_layout.as_str(), "tarnel.dict");
  EXPECT_NE(from_layout.key(), 0u);
  // Later calls hand out the cell's own stored key.
  EXPECT_EQ(&Id::intern_static(layout_dict), &Id::intern_static(layout_dict));
}

TEST(Id, CellAndRuntimeNameAgreeInEitherOrder) {
  static constinit IdCell primitive{"tarnel.primitive"};
  const Id cell_first = Id::intern_static(primitive);
  EXPECT_EQ(Id("tarnel.primitive"), cell_first);

  // The opposite order: the name is copied in first, and the cell then takes over that key.
  const Id runtime_first{std::string("tarnel.sequence")};
  static constinit IdCell sequence{"tarnel.sequence"};
  EXPECT_EQ(Id::intern_static(sequence), runtime_first);
}

TEST(Id, CopiedNamesOutliveTheirSource) {
  // The temporary string is destroyed at the end of this statement, so the text compared below
  // must come from the interner's own copy.
  Id id{std::string("tarnel.copied.") + std::string(40, 'x')};
  EXPECT_EQ(id.as_str(), "tarnel.copied." + std::string(40, 'x'));
  EXPECT_NE(Id("tarnel.copied"), id);
}

TEST(Id, AnyTextInterns) {
  // The explicit length keeps the zero byte; without it the string would end after the first
  // letter.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(Id(with_nul).as_str(), with_nul);
  EXPECT_EQ(Id("").as_str(), "");
  EXPECT_NE(Id(""), Id(with_nul));
}

TEST(Id, OrdersByNameNotByKey) {
  // Interned in reverse so that key order disagrees with name order.
  const Id rprefix{"tarnel.alprd"}, prefix{"tarnel.alp"}, fast{"fastlanes.rle"};
  // Where char is signed, a plain char comparison would read 0xff as -1 and put it before 0x01.
  const Id high{"\xff"}, low{"\x01"};
  struct Case {
    Id a, b;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {prefix, rprefix, std::strong_ordering::less},    // a prefix is less
      {rprefix, prefix, std::strong_ordering::greater},
      {fast, prefix, std::strong_ordering::less},
      {prefix, prefix, std::strong_ordering::equal},
      {low, high, std::strong_ordering::less},          // bytes compare unsigned
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.cmp(c.b), c.expected) << c.a << " vs " << c.b;

  std::vector<Id> ids = {rprefix, fast, prefix};
  // Sorting uses the less-than operator, which must give the same order as cmp.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<Id>{fast, prefix, rprefix}));
}

TEST(Id, DisplayIgnoresFormatSpecs) {
  const Id zstd{"tarnel.zstd"};
  EXPECT_EQ(fmt::format("{}", zstd), "tarnel.zstd");
  EXPECT_EQ(fmt::format("{:20}", zstd), "tarnel.zstd");
  // If the spec were applied, the result would be 17 stars followed by "tar".
  EXPECT_EQ(fmt::format("{:*>20.3}", zstd), "tarnel.zstd");
}

TEST(Id, DebugFormIsUnescaped) {
  EXPECT_EQ(to_debug_string(Id("tarnel.zstd")), "Id(\"tarnel.zstd\")");
  // The inner quote and backslash come out as they are.
  EXPECT_EQ(to_debug_string(Id("we\"ird\\name")), "Id(\"we\"ird\\name\")");
  EXPECT_EQ(to_debug_string(std::vector<Id>{Id("a.b")}), "[Id(\"a.b\")]");
}

TEST(Id, ConcurrentFirstUseOfOneCellInternsOnce) {
  static constinit IdCell cell{"tarnel.test.concurrent_cell"};
  constexpr int kThreads = 16;
  // Sized in advance so that each thread writes its own element without a lock.
  std::vector<std::uint32_t> keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&keys, i] { keys[i] = Id::intern_static(cell).key(); });
  }
  for (auto& t : threads) t.join();
  for (std::uint32_t k : keys) EXPECT_EQ(k, keys[0]);
  // Keys are handed out in order of first interning: only one key was used.
  EXPECT_EQ(Id("tarnel.test.after_concurrent_cell").key(), keys[0] + 1);
}

TEST(Id, ConcurrentInterningOfNewNamesAgrees) {
  constexpr int kThreads = 8;
  constexpr int kNames = 2000;
  std::vector<std::vector<Id>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      // All threads go through the same names in the same order, so a name can be new to several
      // at once; the second lookup under the exclusive lock gives them one key.
      for (int i = 0; i < kNames; ++i) seen[t].emplace_back(fmt::format("race.{}", i));
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  for (int i = 0; i < kNames; ++i) EXPECT_EQ(seen[0][i].as_str(), fmt::format("race.{}", i));
}

TEST(IdDeathTest, ResolvingAKeyNeverHandedOutStops) {
  // Only a corrupted Id can carry such a key; build one by hand.
  const std::uint32_t bogus = 0xFFFFFFF0u;
  Id id{"tarnel.test.bogus"};
  // Overwrites the first four bytes of the Id, where its key lies.
  std::memcpy(static_cast<void*>(&id), &bogus, sizeof bogus);
  // This key falls in segment 24, the last one, which the few names interned here never reach, so
  // find_entry returns null and resolve stops.
  EXPECT_EXIT((void)id.as_str(), ::testing::ExitedWithCode(101), "key 4294967280 was never handed out");
}

}  // namespace
}  // namespace tarnel
