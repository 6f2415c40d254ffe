// Local readers hold at most the pool's descriptors, however many files are
// open, and a reopened descriptor is of the version of the file first opened.
#include "tarnel/io/file_pool.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "io_test_util.hpp"
#include "tarnel/testing/temp_dir.hpp"

namespace tarnel {
namespace {

size_t descriptors_in_use() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class FilePoolTest : public test::RuntimeTest {
 protected:
  std::shared_ptr<LocalFileReadAt> open(const LocalFilePool& pool, const std::string& path) {
    auto file = pool.open(path);
    EXPECT_TRUE(file.ok()) << file.error();
    return std::make_shared<LocalFileReadAt>(path, std::move(file).value(), handle,
                                             std::make_shared<DefaultHostAllocator>());
  }
  TarnelResult<std::string> read_whole(const LocalFileReadAt& source) {
    TN_ASSIGN_OR_RETURN(uint64_t size, block_on(handle, source.size()));
    TN_ASSIGN_OR_RETURN(BufferHandle bytes, block_on(handle, source.read_at(0, size, Alignment(1))));
    const ByteBuffer& host = bytes.expect_host();
    return std::string(reinterpret_cast<const char*>(host.data()), host.len());
  }
  static std::string text_of(size_t i) { return "file " + std::to_string(i) + std::string(i * 10, 'x'); }

  test::TempDir dir;
};

TEST_F(FilePoolTest, ManyOpenFilesHoldAtMostThePoolsDescriptors) {
  const LocalFilePool pool(3);
  const size_t before = descriptors_in_use();
  std::vector<std::shared_ptr<LocalFileReadAt>> sources;
  for (size_t i = 0; i < 40; ++i) {
    write_text(dir.file("f" + std::to_string(i)), text_of(i));
    sources.push_back(open(pool, dir.file("f" + std::to_string(i))));
  }
  EXPECT_LE(descriptors_in_use(), before + 3);
  // Read again in turn, every file is reopened on demand and reads whole.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < sources.size(); ++i) {
      TarnelResult<std::string> read = read_whole(*sources[i]);
      ASSERT_TRUE(read.ok()) << i << ": " << read.error();
      EXPECT_EQ(*read, text_of(i));
    }
    EXPECT_EQ(pool.open_descriptors(), 3u);
    EXPECT_LE(descriptors_in_use(), before + 3);
  }
  sources.clear();
  // The last read's job may let go of its source on a blocking thread just after.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool.open_descriptors() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pool.open_descriptors(), 0u);
  EXPECT_EQ(descriptors_in_use(), before);
}

TEST_F(FilePoolTest, AReaderReadsTheVersionItOpenedOrFails) {
  const LocalFilePool pool(1);
  write_text(dir.file("a"), "the first version of a");
  write_text(dir.file("b"), "the first version of b");
  auto a = open(pool, dir.file("a"));
  auto b = open(pool, dir.file("b"));  // closes a's descriptor
  // b's descriptor is open: renamed over, b still reads what it opened.
  write_text(dir.file("new"), "another b, longer than the first one");
  std::filesystem::rename(dir.file("new"), dir.file("b"));
  EXPECT_EQ(*read_whole(*b), "the first version of b");
  // a's descriptor was closed: its path names another file now, which a
  // must not read as its own.
  write_text(dir.file("new"), "another a");
  std::filesystem::rename(dir.file("new"), dir.file("a"));
  TarnelResult<std::string> changed = read_whole(*a);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().kind(), ErrorKind::Io);
  EXPECT_NE(changed.error().to_string().find(dir.file("a") + ": the file changed while it was read"),
            std::string::npos)
      << changed.error();
  // Nor does a file gone from its path read.
  std::filesystem::remove(dir.file("a"));
  EXPECT_FALSE(read_whole(*a).ok());
}

// A held file keeps its descriptor while the pool opens and reads more
// files than it holds descriptors: renamed over meanwhile, it still reads the
// version it opened. Let go, it is closed like any other, and a hold of a
// closed file whose path names another file fails.
TEST_F(FilePoolTest, AHeldFileReadsTheVersionItOpenedHoweverManyOthersOpen) {
  const LocalFilePool pool(2);
  write_text(dir.file("a"), "the first version of a");
  auto pooled = pool.open(dir.file("a"));
  ASSERT_TRUE(pooled.ok()) << pooled.error();
  const auto a = std::make_shared<LocalFileReadAt>(dir.file("a"), *pooled, handle,
                                                   std::make_shared<DefaultHostAllocator>());
  TarnelResult<FileHold> hold = FileHold::of(*pooled);
  ASSERT_TRUE(hold.ok()) << hold.error();
  EXPECT_TRUE(hold->holds());
  std::vector<std::shared_ptr<LocalFileReadAt>> others;
  for (size_t i = 0; i < 10; ++i) {
    write_text(dir.file("f" + std::to_string(i)), text_of(i));
    others.push_back(open(pool, dir.file("f" + std::to_string(i))));
    EXPECT_EQ(*read_whole(*others.back()), text_of(i));
    EXPECT_LE(pool.open_descriptors(), 2u);
  }
  write_text(dir.file("new"), "another a");
  std::filesystem::rename(dir.file("new"), dir.file("a"));
  EXPECT_EQ(*read_whole(*a), "the first version of a");

  *hold = FileHold();
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(*read_whole(*others[i]), text_of(i));  // the second closes a
  EXPECT_EQ(pool.open_descriptors(), 2u);
  TarnelResult<FileHold> again = FileHold::of(*pooled);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(is_file_changed(again.error())) << again.error();
}

// Held files count towards the pool's descriptors; with every one held, the
// pool goes past its bound until holds end. A holder's share is half the
// pool.
TEST_F(FilePoolTest, HeldFilesCountTowardsThePoolUntilTheirHoldsEnd) {
  const LocalFilePool pool(4);
  EXPECT_EQ(pool.hold_share(), 2u);
  std::vector<PooledFileRef> files;
  std::vector<FileHold> holds;
  for (size_t i = 0; i < 6; ++i) {
    write_text(dir.file("f" + std::to_string(i)), text_of(i));
    files.push_back(*pool.open(dir.file("f" + std::to_string(i))));
  }
  EXPECT_EQ(pool.open_descriptors(), 4u);
  for (size_t i = 0; i < 4; ++i) holds.push_back(*FileHold::of(files[i]));
  EXPECT_EQ(pool.open_descriptors(), 4u);
  holds.push_back(*FileHold::of(files[4]));
  EXPECT_EQ(pool.open_descriptors(), 5u);
  holds.clear();
  EXPECT_EQ(pool.open_descriptors(), 4u);
}

TEST_F(FilePoolTest, ThePoolLeavesMostOfALowDescriptorLimitToTheRest) {
  const LocalFilePool pool(1000);
  std::vector<std::string> paths;
  for (size_t i = 0; i < 60; ++i) {
    paths.push_back(dir.file("f" + std::to_string(i)));
    write_text(paths.back(), text_of(i));
  }
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = descriptors_in_use() + 40;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<std::shared_ptr<LocalFileReadAt>> sources;
  std::vector<TarnelResult<std::string>> reads;
  for (const std::string& path : paths) sources.push_back(open(pool, path));
  for (const auto& source : sources) reads.push_back(read_whole(*source));
  const size_t held = pool.open_descriptors();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LE(held, lowered.rlim_cur / 4);
  for (size_t i = 0; i < reads.size(); ++i) {
    ASSERT_TRUE(reads[i].ok()) << i << ": " << reads[i].error();
    EXPECT_EQ(*reads[i], text_of(i));
  }
}

// Out of descriptors, an open is served by one the pool holds: an idle one
// is closed for it at once, one in use by a read once that read ends.
TEST_F(FilePoolTest, AnOpenOutOfDescriptorsIsServedByOneThePoolHolds) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' check of an object's type probes memory through a pipe
  // of their own: with no descriptor left they call every object invalid.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  const LocalFilePool pool(8);
  std::vector<std::string> paths;
  for (size_t i = 0; i < 8; ++i) {
    paths.push_back(dir.file("f" + std::to_string(i)));
    write_text(paths.back(), text_of(i));
  }
  std::vector<PooledFileRef> held;
  for (size_t i = 0; i < 3; ++i) held.push_back(*pool.open(paths[i]));

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Room for the pool's three and one more (a quarter of the limit), no
  // more: the rest of the process's descriptors are taken below.
  struct rlimit lowered = saved;
  lowered.rlim_cur = std::max<rlim_t>(descriptors_in_use() + 4, 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  auto take_the_rest = [&] {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  };
  auto give_back = [&] {
    for (int fd : taken) ::close(fd);
    taken.clear();
  };

  take_the_rest();
  TarnelResult<PooledFileRef> beside_idle = pool.open(paths[3]);
  give_back();

  // Every descriptor of the pool in use by a read, until the reads end.
  std::vector<LocalFileRef> reading;
  for (const PooledFileRef& file : held) reading.push_back(*file->acquire());
  if (beside_idle.ok()) reading.push_back(*(*beside_idle)->acquire());
  take_the_rest();
  std::thread reads_end([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reading.clear();
  });
  TarnelResult<PooledFileRef> beside_busy = pool.open(paths[4]);
  reads_end.join();
  give_back();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(beside_idle.ok()) << beside_idle.error();
  ASSERT_TRUE(beside_busy.ok()) << beside_busy.error();
  for (size_t i = 0; i < 5; ++i) {
    const PooledFileRef& file = i < 3 ? held[i] : i == 3 ? *beside_idle : *beside_busy;
    auto source = std::make_shared<LocalFileReadAt>(paths[i], file, handle, std::make_shared<DefaultHostAllocator>());
    TarnelResult<std::string> read = read_whole(*source);
    ASSERT_TRUE(read.ok()) << i << ": " << read.error();
    EXPECT_EQ(*read, text_of(i));
  }
}

}  // namespace
}  // namespace tarnel
