/*
 * Exercises reading and writing local files through coroutines, run one at a time from the test's
 * thread by `block_on` on the handle inherited from the runtime fixture. The reading half writes a
 * file whose byte at position i is i % 251, opens it through a session tied to that handle, and
 * checks ranges, alignment, metrics and what happens as the file changes underneath. The writing
 * half creates a writer for a target, passes it buffers, and commits. Until the commit the bytes
 * belong to a temporary file beside the target, so several tests inspect that file or the folder's
 * names.
 */
#include "tarnel/io/std_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io_test_util.hpp"
#include "tarnel/io/instrumented_read_at.hpp"
#include "tarnel/testing/temp_dir.hpp"

namespace tarnel {
namespace {

// Fixture for the reading tests. The session starts empty and is given the runtime's handle in
// `SetUp`, so `open` may be called from a test body but not from a member initializer.
class LocalFileTest : public test::RuntimeTest {
 protected:
  void SetUp() override { with_runtime(session, handle); }
  std::shared_ptr<LocalFileReadAt> open(const std::string& path) {
    auto source = LocalFileReadAt::open(path, session);
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns one.
    EXPECT_TRUE(source.ok()) << source.error();
    return std::move(source).value();
  }
  TarnelSession session = TarnelSession::empty();
  test::TempDir dir;
};

TEST_F(LocalFileTest, OpeningRefusesAnythingButARegularFile) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Returns at once (no writer on the FIFO) with an error.
  for (const auto& [path, what] : std::vector<std::pair<std::string, std::string>>{
           {fifo, "is a FIFO, not a regular file"},
           {dir.path().string(), "is a directory, not a regular file"},
           {dir.file("missing"), "No such file or directory"}}) {
    // A plain blocking open of a FIFO for reading waits until a writer comes, so an open that lost
    // its early return would show here as a hang, not as a failed check.
    auto opened = LocalFile::open_read(path);
    ASSERT_FALSE(opened.ok()) << path;
    EXPECT_EQ(opened.error().kind(), ErrorKind::Io);
    EXPECT_NE(opened.error().to_string().find(what), std::string::npos) << opened.error();
  }
}

// The pattern repeats every 251 bytes, which no power of two is a multiple of, so data taken from
// a wrong block or page does not match: byte 4096 is 80, not 0. The read at 9'990 has to begin
// with 201, as 9'990 = 39 * 251 + 201.
TEST_F(LocalFileTest, ReadsExactRangesAndRefusesRangesPastTheEnd) {
  auto source = open(dir.write_pattern("data", 10'000));
  EXPECT_EQ(source->uri(), dir.file("data"));
  EXPECT_EQ(source->coalesce_window(), (CoalesceWindow{1'048'576, 4'194'304}));
  EXPECT_EQ(source->concurrency(), 32u);
  EXPECT_EQ(*block_on(handle, source->size()), 10'000u);

  struct Case {
    uint64_t offset, length;
    bool ok;
  };
  // The edges of a 10'000 byte file: an empty range exactly at the end is good, while 9'990 + 11
  // is one byte too far. UINT64_MAX - 1 plus 5 wraps round to 3, so a bounds check on the plain
  // sum would take that range for one inside the file. The length of 2^50 has to give the same
  // end-of-file error as the others, not a failed allocation.
  for (const Case& c : std::vector<Case>{{0, 0, true}, {0, 10'000, true}, {9'990, 10, true}, {10'000, 0, true},
                                        {9'990, 11, false}, {20'000, 1, false}, {UINT64_MAX - 1, 5, false},
                                        {0, uint64_t{1} << 50, false}}) {
    TarnelResult<BufferHandle> read = block_on(handle, source->read_at(c.offset, c.length, Alignment(8)));
    ASSERT_EQ(read.ok(), c.ok) << c.offset << "+" << c.length;
    if (!c.ok) {
      EXPECT_EQ(read.error().kind(), ErrorKind::Io);
      // `rfind` with position 0 matches at the start or not at all, so this is a starts-with
      // check; what follows the prefix is left open.
      EXPECT_EQ(read.error().to_string().rfind("Io: failed to fill whole buffer", 0), 0u) << read.error();
      continue;
    }
    const ByteBuffer& bytes = read->expect_host();
    ASSERT_EQ(bytes.len(), c.length);
    for (uint64_t i = 0; i < c.length; ++i) ASSERT_EQ(bytes[i], (c.offset + i) % 251);
  }
}

// A batch answers each range as `read_at` would, in order; one bad range
// fails the batch, plain or instrumented (which counts every range).
TEST_F(LocalFileTest, ABatchOfRangesReadsEachRangeInOrder) {
  // The registry and metrics see just the instrumented pass, as the plain source is given neither.
  // The totals at the end of the test therefore come from one run through the cases, though the
  // loop makes two.
  DefaultMetricsRegistry registry;
  auto metrics = ReadMetrics::registered(registry, {});
  auto plain = open(dir.write_pattern("data", 10'000));
  InstrumentedReadAt instrumented(plain, metrics);
  struct Case {
    std::vector<ReadRange> ranges;
    bool ok;
  };
  // The good batch is out of file order and holds an empty range, so answers sorted by offset or
  // with the empty one left out would fail. Its last range is longer than 251 bytes, so the
  // pattern wraps inside it. In both bad batches the first range is good, which must not rescue
  // the batch.
  const std::vector<Case> cases = {
      {{}, true},
      {{{9'000, 10}, {0, 1}, {5, 0}, {17, 300}}, true},
      {{{0, 1}, {9'995, 10}}, false},
      {{{0, 1}, {UINT64_MAX - 1, 5}}, false},
  };
  // The casts give both pointers one type, without which the braced list could not be deduced.
  for (const TarnelReadAt* source : {static_cast<const TarnelReadAt*>(plain.get()),
                                     static_cast<const TarnelReadAt*>(&instrumented)}) {
    for (const Case& c : cases) {
      TarnelResult<std::vector<BufferHandle>> read = block_on(handle, source->read_ranges(c.ranges, Alignment(8)));
      ASSERT_EQ(read.ok(), c.ok) << c.ranges.size();
      if (!c.ok) {
        EXPECT_EQ(read.error().to_string().rfind("Io: failed to fill whole buffer", 0), 0u) << read.error();
        continue;
      }
      ASSERT_EQ(read->size(), c.ranges.size());
      for (size_t k = 0; k < c.ranges.size(); ++k) {
        const ByteBuffer& bytes = (*read)[k].expect_host();
        ASSERT_EQ(bytes.len(), c.ranges[k].length);
        EXPECT_EQ(bytes.alignment(), Alignment(8));
        for (uint64_t i = 0; i < bytes.len(); ++i) ASSERT_EQ(bytes[i], (c.ranges[k].offset + i) % 251);
      }
    }
  }
  // The cases hold 0 + 4 + 2 + 2 = 8 ranges. Their requested lengths are 10 + 1 + 0 + 300 = 311,
  // then 1 + 10 = 11, then 1 + 5 = 6, together 328. Ranges of failed batches thus count with their
  // full requested length, and an empty range counts as a size of 0.
  EXPECT_EQ(metrics->sizes()->count(), 8u);
  EXPECT_EQ(metrics->total_size()->value(), 328u);
}

TEST_F(LocalFileTest, BuffersHaveTheRequestedAlignment) {
  auto source = open(dir.write_pattern("data", 5'000));
  for (uint64_t alignment : {1u, 64u, 4096u}) {
    // Offset 3 is a multiple of none of the larger alignments, so the alignment has to come from
    // the buffer's own memory and not from the position in the file. At 4096 it is also larger
    // than the 100 bytes read.
    TarnelResult<BufferHandle> read = block_on(handle, source->read_at(3, 100, Alignment(alignment)));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->expect_host().alignment(), Alignment(alignment));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(read->expect_host().data()) % alignment, 0u);
  }
}

// Another process cuts the file short in the middle of a held buffer, then
// rewrites what is left: the buffer keeps the bytes it was read with, a read
// past the new end fails, and a new read sees the new bytes.
TEST_F(LocalFileTest, HeldBuffersKeepTheirBytesWhenTheFileIsCutShortOrRewritten) {
  // The held range is 2 MiB from 4096 in a 4 MiB file. The cut at 4096 + 1 MiB falls in its
  // middle: the second half of the buffer then has no file behind it, the first half is
  // overwritten.
  const uint64_t offset = 4096, length = uint64_t{2} << 20;
  const std::string path = dir.write_pattern("data", 2 * length);
  auto source = open(path);
  TarnelResult<BufferHandle> held = block_on(handle, source->read_at(offset, length, Alignment(8)));
  ASSERT_TRUE(held.ok()) << held.error();

  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(offset + length / 2)), 0);
  {
    // Opening with `in` as well as `out` keeps the file's length, where `out` alone would empty
    // it. The block closes the stream, so its bytes are flushed before the checks below.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string ones(offset + length / 2, '\xff');
    file.write(ones.data(), static_cast<std::streamsize>(ones.size()));
  }
  // The bytes that the file lost first, then those it changed.
  const ByteBuffer& bytes = held->expect_host();
  // Tests before it decrements, so the unsigned index visits length - 1 down to 0 without
  // wrapping. Were the buffer a mapping of the file, touching the lost pages would raise SIGBUS.
  for (uint64_t i = length; i-- > 0;) ASSERT_EQ(bytes[i], (offset + i) % 251) << i;

  TarnelResult<BufferHandle> past = block_on(handle, source->read_at(offset, length, Alignment(8)));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().to_string().rfind("Io: failed to fill whole buffer", 0), 0u) << past.error();
  TarnelResult<BufferHandle> fresh = block_on(handle, source->read_at(offset, 16, Alignment(8)));
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  // The pattern has no byte above 250, so 0xff can come just from the rewrite.
  EXPECT_EQ(fresh->expect_host()[0], 0xff);
}

TEST_F(LocalFileTest, EmptyFileAndReadsThatOutliveTheirSource) {
  auto empty = open(dir.write_pattern("empty", 0));
  EXPECT_EQ(*block_on(handle, empty->size()), 0u);

  auto source = open(dir.write_pattern("data", 4'096));
  // A coroutine returning `asio::awaitable` does not run its body until awaited, so these reads
  // are still pending when the source is released below. They have to own what they need, not
  // point into the source.
  std::vector<asio::awaitable<TarnelResult<BufferHandle>>> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(source->read_at(i * 1024, 1024, Alignment(1)));
  source.reset();  // the reads keep the file open
  for (auto& read : reads) {
    TarnelResult<BufferHandle> bytes = block_on(handle, std::move(read));
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->len(), 1024u);
  }
}

TEST_F(LocalFileTest, InstrumentedReadsRecordLengthsAndDurations) {
  DefaultMetricsRegistry registry;
  auto metrics = ReadMetrics::registered(registry, {Tag{"file", "data"}});
  // Without a duration recorded there are two lines; after the reads below the report has four.
  EXPECT_EQ(metrics->report_lines(), (std::vector<std::string>{"Reads: 0", "Total read size: 0"}));
  InstrumentedReadAt source(open(dir.write_pattern("data", 100)), metrics);
  EXPECT_TRUE(block_on(handle, source.read_at(0, 10, Alignment(1))).ok());
  EXPECT_FALSE(block_on(handle, source.read_at(95, 10, Alignment(1))).ok());  // failed reads count too
  EXPECT_EQ(metrics->sizes()->count(), 2u);
  // 10 + 10: the failed read adds the length it asked for, though just 5 bytes lay past offset 95.
  EXPECT_EQ(metrics->total_size()->value(), 20u);
  EXPECT_EQ(metrics->durations()->count(), 2u);
  { auto never_awaited = source.read_at(0, 10, Alignment(1)); }
  // A read that is created and destroyed without being awaited took no time, so it must not leave
  // a third duration.
  EXPECT_EQ(metrics->durations()->count(), 2u);
  EXPECT_EQ(registry.snapshot().size(), 3u);
  EXPECT_EQ(metrics->report_lines().size(), 4u);
}

class LocalFileWriteTest : public test::RuntimeTest {
 protected:
  test::TempDir dir;
};

// Writes the pieces in order and then commits; the first error returns early, before the commit.
// `out` is a reference, so the writer must outlive the coroutine, while `pieces` is held by value
// in its frame.
asio::awaitable<TarnelResult<void>> write_pieces(LocalFileWrite& out, std::vector<std::string> pieces) {
  for (const std::string& piece : pieces) {
    auto bytes = ByteBuffer::copy_from(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
    TN_CO_ASSIGN_OR_RETURN(ByteBuffer back, co_await out.write_all(bytes));
    // Compares addresses, not contents: a writer that gave back an equal copy would fail here.
    if (back.data() != bytes.data()) co_return TarnelError::other("buffer not handed back");
  }
  auto awaited = co_await out.commit();
  co_return awaited;
}

TEST_F(LocalFileWriteTest, StagesWritesAndRenamesOnCommit) {
  const std::string target = dir.file("out.tarnel");
  auto out = LocalFileWrite::create(target, handle, /*stage_size=*/8);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(std::filesystem::exists(target));
  // Around a stage of 8 bytes: 2 + 0 + 6 fill it exactly, with an empty piece between, then 1 byte
  // begins the next and 16 overrun it, and 3 are left for the commit to write. The sum is 28.
  std::vector<std::string> pieces{"ab", "", "cdefgh", "i", "0123456789abcdef", "xyz"};
  TarnelResult<void> done = block_on(handle, write_pieces(**out, pieces));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(test::read_all(target), "abcdefghi0123456789abcdefxyz");
  EXPECT_EQ((*out)->bytes_written(), 28u);
  // Destroys the writer, so that the folder is checked after its cleanup too.
  out->reset();
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.tarnel"});
}

// Buffers of 64 KiB and more are written from where they are, smaller ones
// copied together; with a small write size many writes are under way at once.
TEST_F(LocalFileWriteTest, LargeAndSmallBuffersLandInOrder) {
  const std::string target = dir.file("out.tarnel");
  for (std::size_t stage_size : {std::size_t{1}, std::size_t{100} << 10, LocalFileWrite::kDefaultStageSize}) {
    SCOPED_TRACE(stage_size);
    auto out = LocalFileWrite::create(target, handle, stage_size);
    ASSERT_TRUE(out.ok());
    std::vector<std::string> pieces;
    std::string expected;
    for (std::size_t i = 0; i < 40; ++i) {
      // In each four, one buffer is over 64 KiB, one exactly at it, and two are far below, so both
      // ways of writing alternate. Neighbours are filled with different letters, which makes
      // swapped or overlapping writes visible.
      const std::size_t size = i % 4 == 0 ? (200u << 10) + i : i % 4 == 1 ? (64u << 10) : 1000 + i;
      pieces.emplace_back(size, static_cast<char>('a' + i % 26));
      expected += pieces.back();
    }
    TarnelResult<void> done = block_on(handle, write_pieces(**out, pieces));
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ((*out)->bytes_written(), expected.size());
    // A plain truth check, as a failed EXPECT_EQ would print both strings of about 2.7 MB.
    EXPECT_TRUE(test::read_all(target) == expected);
  }
}

// The first writes do not wait for a whole stage: by the time the third one
// starts (1, 1 and 2 MiB), the first has reached the file, long before the
// 8 MiB of a stage are gathered.
TEST_F(LocalFileWriteTest, FirstBytesReachTheFileBeforeAStageIsFull) {
  auto out = LocalFileWrite::create(dir.file("out.tarnel"), handle);
  ASSERT_TRUE(out.ok());
  const std::string piece(256u << 10, 'x');
  // The lambda is a named local because its coroutine reaches the captures through the closure,
  // which must live until `block_on` returns.
  auto write = [&]() -> asio::awaitable<TarnelResult<void>> {
    // 16 pieces of 256 KiB make 4 MiB, just enough for the writes of 1, 1 and 2 MiB. Nothing is
    // flushed or committed, so whatever the temporary file holds got there by these early writes.
    for (int i = 0; i < 16; ++i) {
      auto bytes = ByteBuffer::copy_from(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
      TN_CO_TRY(co_await (*out)->write_all(bytes));
    }
    co_return ok();
  };
  TarnelResult<void> done = block_on(handle, write());
  ASSERT_TRUE(done.ok()) << done.error();
  // Counts the bytes accepted, which may be more than the file holds yet; the size below is
  // therefore checked against the first write alone.
  EXPECT_EQ((*out)->bytes_written(), 4u << 20);
  EXPECT_GE(std::filesystem::file_size((*out)->temporary_path()), 1u << 20);
}

TEST_F(LocalFileWriteTest, AbandonedWriteLeavesTheEarlierFileIntact) {
  const std::string target = dir.file("out.tarnel");
  { std::ofstream(target) << "earlier"; }
  {
    // With a stage of 4, the 6 bytes are one full stage and a rest of 2, which the flush covers.
    // The writer then goes at the end of the block without a commit.
    auto out = LocalFileWrite::create(target, handle, 4);
    ASSERT_TRUE(out.ok());
    auto bytes = ByteBuffer::copy_from({1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(block_on(handle, (*out)->write_all(bytes)).ok());
    ASSERT_TRUE(block_on(handle, (*out)->flush()).ok());
  }
  EXPECT_EQ(test::read_all(target), "earlier");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.tarnel"});
}

// Writers hold no descriptor between their writes: far more of them than the
// process may hold open at once each write and commit their file.
TEST_F(LocalFileWriteTest, MoreWritersThanTheDescriptorLimitEachWriteTheirFile) {
  constexpr int kWriters = 200;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit lowered = saved;
  rlim_t in_use = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++in_use;
  // Room for about 40 more descriptors against 200 writers, so writers that kept theirs open would
  // run out. Just the soft limit is lowered: a process may raise it again up to the hard one
  // without privileges.
  lowered.rlim_cur = in_use + 40;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<std::unique_ptr<LocalFileWrite>> writers;
  // Errors are gathered here instead of asserted, since an ASSERT would leave the test with the
  // lowered limit still in force for the whole process. The loops stop at the first one.
  std::string failure;
  for (int i = 0; i < kWriters && failure.empty(); ++i) {
    auto out = LocalFileWrite::create(dir.file(std::to_string(i)), handle, /*stage_size=*/1);
    if (!out.ok()) failure = out.error().to_string();
    else writers.push_back(std::move(out).value());
  }
  // The second round makes each writer come back to a file it has already written to, and append:
  // writer i ends with the bytes of its number twice, 8 bytes where an int has 4.
  for (int round = 0; round < 2 && failure.empty(); ++round) {
    for (int i = 0; i < kWriters && failure.empty(); ++i) {
      auto bytes = ByteBuffer::copy_from(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&i), sizeof i));
      auto written = block_on(handle, writers[i]->write_all(bytes));
      if (!written.ok()) failure = written.error().to_string();
    }
  }
  for (int i = 0; i < kWriters && failure.empty(); ++i) {
    auto committed = block_on(handle, writers[i]->commit());
    if (!committed.ok()) failure = committed.error().to_string();
  }
  // Restored before the failure is looked at, and before the files are read back.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(failure, "");
  for (int i = 0; i < kWriters; ++i) {
    const std::string expected(reinterpret_cast<const char*>(&i), sizeof i);
    EXPECT_EQ(test::read_all(dir.file(std::to_string(i))), expected + expected) << i;
  }
}

// A temporary file renamed over between two writes is not written into: the
// write fails, and so does the commit.
TEST_F(LocalFileWriteTest, ATemporaryFileReplacedBetweenWritesFailsTheWrite) {
  auto out = LocalFileWrite::create(dir.file("out.tarnel"), handle, /*stage_size=*/1);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(block_on(handle, (*out)->write_all(ByteBuffer::copy_from({1, 2, 3}))).ok());
  ASSERT_TRUE(block_on(handle, (*out)->flush()).ok());
  const std::string other = dir.file("other");
  { std::ofstream(other) << "other"; }
  // Puts another file under the temporary's name, so the path still exists but leads to a
  // different inode than the one the first write went to.
  ASSERT_EQ(::rename(other.c_str(), (*out)->temporary_path().c_str()), 0);
  (void)block_on(handle, (*out)->write_all(ByteBuffer::copy_from({4, 5, 6})));
  // The write before it is left unchecked; the commit has to report the replacement in any case,
  // or the foreign file would be renamed onto the target.
  const TarnelResult<void> committed = block_on(handle, (*out)->commit());
  ASSERT_FALSE(committed.ok());
  EXPECT_NE(committed.error().to_string().find("the file being written was replaced"), std::string::npos)
      << committed.error();
  // Named by the target the caller gave, not by the temporary it never saw.
  EXPECT_EQ(committed.error().to_string().rfind("Io: " + dir.file("out.tarnel") + ": ", 0), 0u) << committed.error();
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.tarnel")));
  // What took the temporary's name is not the writer's to remove.
  EXPECT_EQ(test::read_all((*out)->temporary_path()), "other");
}

// A target whose name leaves no room for the temporary's suffix gets a
// temporary beside it named with a shorter part of its name, cut between
// two characters; the commit puts the file in place under the full name.
TEST_F(LocalFileWriteTest, ATargetWithTheLongestNameIsWrittenBesideIt) {
  struct Case {
    const char* label;
    std::string name;
  };
  // 127 characters of two bytes, 254 in all; the single "x" before or after brings the name to
  // 255, the longest that common Linux file systems take.
  std::string accented;
  while (accented.size() < 254) accented += "\xc3\xa9";  // é
  const Case cases[] = {
      {"short", "out.tarnel"},
      {"255 bytes", std::string(248, 'a') + ".tarnel"},
      {"240 bytes", std::string(233, 'b') + ".tarnel"},
      // Cut at either parity: one of the two would end inside a character.
      {"two-byte characters", accented + "x"},
      {"two-byte characters after one", "x" + accented},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string target = dir.file(c.name);
    auto out = LocalFileWrite::create(target, handle);
    ASSERT_TRUE(out.ok()) << out.error();
    const std::filesystem::path temporary((*out)->temporary_path());
    // The same folder, because a rename cannot cross from one file system to another.
    EXPECT_EQ(temporary.parent_path(), std::filesystem::path(target).parent_path());
    const std::string temporary_name = temporary.filename().string();
    EXPECT_LE(temporary_name.size(), 255u);
    const size_t suffix = temporary_name.rfind(".tmp-");
    ASSERT_NE(suffix, std::string::npos) << temporary_name;
    ASSERT_EQ(temporary_name[0], '.');
    // Drops the leading dot and the suffix: in ".out.tarnel.tmp-" the suffix starts at 11, so the
    // 10 characters from 1 are "out.tarnel".
    const std::string kept = temporary_name.substr(1, suffix - 1);
    EXPECT_EQ(c.name.rfind(kept, 0), 0u) << temporary_name;
    if (kept.size() < c.name.size()) {
      // In UTF-8 a byte of the form 10xxxxxx continues a character, so the first byte left out
      // must not be one. For "é", 0xC3 may follow the cut, but 0xA9 may not, as 0xA9 & 0xC0 is
      // 0x80.
      EXPECT_NE(static_cast<unsigned char>(c.name[kept.size()]) & 0xC0, 0x80) << "cut inside a character";
    }
    ASSERT_TRUE(block_on(handle, (*out)->write_all(ByteBuffer::copy_from({1, 2, 3}))).ok());
    const TarnelResult<void> committed = block_on(handle, (*out)->commit());
    ASSERT_TRUE(committed.ok()) << committed.error();
    EXPECT_EQ(dir.names(), std::vector<std::string>{c.name});
    // Clears the folder, whose names the next case compares with its own target alone.
    std::filesystem::remove(target);
  }
}

}  // namespace
}  // namespace tarnel
