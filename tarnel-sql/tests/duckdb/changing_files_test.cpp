// Files replaced while queries open them, and globs over more files than the
// process may hold open: a query reads one version of each file, whole, and
// never fewer files.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "persistent/footer_cache.hpp"

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

class ChangingFilesTest : public ReadTarnelTest {
 protected:
  // `count` copies of `file` in the folder `name`, as f000.tarnel, f001.tarnel, …
  std::string copies(const std::string& name, const std::string& file, int count) {
    const std::string folder = dir_ + "/" + name;
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) std::filesystem::copy_file(file, numbered(folder, i));
    return folder;
  }
  static std::string numbered(const std::string& folder, int i) { return fmt::format("{}/f{:03}.tarnel", folder, i); }
  // `version` put at `target` as a writer does: a new name renamed over it.
  void rename_over(const std::string& version, const std::string& target) {
    const std::string staged = dir_ + "/staged.tarnel";
    std::filesystem::copy_file(version, staged, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(staged, target);
  }
};

// Lowers the process's limit on descriptors while it lives, so that the
// pool keeps only a few dozen of them open.
class FewDescriptors {
 public:
  explicit FewDescriptors(rlim_t limit) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    struct rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~FewDescriptors() {
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  bool ok_ = false;
};

TEST_F(ChangingFilesTest, AFileRenamedOverDuringOpensIsReadWholeInOneVersion) {
  // Two versions of different sizes, put in place by turns as `tn convert`
  // does: a new name renamed over the path.
  const std::string small = write_file("small", "SELECT range AS i FROM range(1000)");
  const std::string large = write_file("large", "SELECT range * 3 AS i FROM range(50000)");
  const std::string target = dir_ + "/target.tarnel";
  std::filesystem::copy_file(small, target);
  std::atomic<bool> done = false;
  std::thread renamer([&] {
    const std::string staged = dir_ + "/staged.tarnel";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (size_t turn = 0; !done.load() && turn < 200'000 && std::chrono::steady_clock::now() < until; ++turn) {
      if (::link((turn % 2 == 0 ? large : small).c_str(), staged.c_str()) != 0) continue;
      std::filesystem::rename(staged, target);
    }
  });
  const std::string sum_small = "499500";
  const std::string sum_large = std::to_string(uint64_t{3} * 49999 * 50000 / 2);
  size_t failures = 0;
  std::string first_failure;
  for (int open = 0; open < 300; ++open) {
    auto result = con_->Query("SELECT sum(i)::VARCHAR FROM read_tarnel('" + target + "')");
    if (result->HasError()) {
      if (failures++ == 0) first_failure = result->GetError();
      continue;
    }
    const std::string sum = result->GetValue(0, 0).ToString();
    EXPECT_TRUE(sum == sum_small || sum == sum_large) << sum;
  }
  done = true;
  renamer.join();
  EXPECT_EQ(failures, 0u) << first_failure;
}

// Versions of one file as a writer puts them in place, each of 3 rows with
// the same bounds, summing to 1,001 and 2,000: a sum over 300 of them tells
// how many of each it read, and a sum no mix gives, a file read half in
// one version and half in another, or a file not read at all.
TEST_F(ChangingFilesTest, AGlobOfMoreFilesThanAreKeptOpenReadsEachFileRenamedOverInOneVersion) {
  const std::string old_version = write_file("old", "SELECT * FROM (VALUES (0::BIGINT), (1000), (1)) t(v)");
  const std::string new_version = write_file("new", "SELECT * FROM (VALUES (0::BIGINT), (1000), (1000)) t(v)");
  constexpr int kFiles = 300;
  const std::string folder = copies("glob", old_version, kFiles);
  std::atomic<bool> done = false;
  std::thread renamer([&] {
    for (int turn = 0; !done.load(); ++turn) {
      const std::string staged = dir_ + "/staged_link.tarnel";
      if (::link((turn % 2 == 0 ? new_version : old_version).c_str(), staged.c_str()) != 0) continue;
      std::filesystem::rename(staged, numbered(folder, turn * 7 % kFiles));
    }
  });
  std::vector<std::string> answers;
  for (int query = 0; query < 8; ++query) {
    auto result = con_->Query("SELECT count(*), sum(v) FROM read_tarnel('" + folder + "/f*.tarnel')");
    if (result->HasError()) {
      answers.push_back(result->GetError());
      continue;
    }
    const auto count = result->GetValue(0, 0).GetValue<int64_t>();
    const auto sum = result->GetValue(1, 0).GetValue<int64_t>();
    const int64_t renamed = (sum - int64_t{kFiles} * 1001) / 999;
    const bool a_mix = count == 3 * kFiles && renamed >= 0 && renamed <= kFiles &&
                       sum == int64_t{kFiles} * 1001 + renamed * 999;
    if (!a_mix) answers.push_back(std::to_string(count) + " rows summing to " + std::to_string(sum));
  }
  done = true;
  renamer.join();
  EXPECT_TRUE(answers.empty()) << answers.front();
}

// A file renamed over after the statement was planned, whose descriptor was
// closed meanwhile: it is read whole in the version its path names, when
// that version agrees with what the statement was planned with, and
// otherwise the statement fails naming the file.
TEST_F(ChangingFilesTest, AFileRenamedOverAfterPlanningIsReadAnewOrNamedInTheError) {
  const std::string bound = write_file("bound", "SELECT * FROM (VALUES (0::BIGINT), (1000), (1)) t(v)");
  struct Case {
    const char* name;
    const char* version;  // the rows put in place of the first file's; none: it is removed
    std::string answer;   // the count and the sum, or what the error says after the file's path
  };
  const std::string changed =
      ": the file changed while it was read (it was replaced, rewritten or cut short), and ";
  const Case cases[] = {
      {"alike", "SELECT * FROM (VALUES (0::BIGINT), (1000), (7)) t(v)", "1068 356362"},
      {"fewer_rows", "SELECT 500::BIGINT AS v", "1066 355855"},
      {"more_rows", "SELECT * FROM (VALUES (0::BIGINT), (1000), (1), (1)) t(v)",
       changed + "it has 4 rows where it was planned with 3"},
      {"values_outside", "SELECT * FROM (VALUES (0::BIGINT), (1000), (5000)) t(v)",
       changed + "its values of column v lie outside the statistics it was planned with"},
      {"other_columns", "SELECT * FROM (VALUES (0::BIGINT), (1000), (1)) t(w)",
       changed + "its columns {w=i64?} are not those it was planned with, {v=i64?}"},
      {"removed", nullptr, ": No such file or directory (os error 2)"},
  };
  // More files than the footer cache keeps open: the first one's next open
  // is from its cached footer, and reads the file for its rows. The process
  // keeps 50 descriptors of the files it reads, and a statement over 60
  // other files between the plan and its run closes the first one's.
  const int files = static_cast<int>(kFilesKeptOpen) + 100;
  const FewDescriptors few(200);
  ASSERT_TRUE(few.ok());
  const auto sum_of = [](const std::string& folder) {
    return "SELECT count(*)::VARCHAR || ' ' || sum(v)::VARCHAR FROM read_tarnel('" + folder + "/f*.tarnel')";
  };
  for (const Case& c : cases) {
    const std::string folder = copies(c.name, bound, files);
    const std::string others = copies(std::string(c.name) + "_others", bound, 60);
    const std::string first = numbered(folder, 0);
    ASSERT_FALSE(con_->Query(sum_of(folder))->HasError());  // caches the footers
    auto prepared = con_->Prepare(sum_of(folder));
    ASSERT_FALSE(prepared->HasError()) << prepared->GetError();
    ASSERT_FALSE(con_->Query(sum_of(others))->HasError());
    if (c.version) {
      rename_over(write_file(std::string(c.name) + "_version", c.version), first);
    } else {
      std::filesystem::remove(first);
    }
    duckdb::vector<duckdb::Value> no_parameters;
    auto result = prepared->Execute(no_parameters, /*allow_stream_result=*/false);
    const std::string answer = result->HasError()
                                   ? result->GetError()
                                   : result->Cast<duckdb::MaterializedQueryResult>().GetValue(0, 0).ToString();
    if (c.answer.front() == ':') {
      EXPECT_NE(answer.find("Failed to read Tarnel file: " + first + ":\n  Io: " + first + c.answer),
                std::string::npos)
          << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.name;
    }
  }
}

TEST_F(ChangingFilesTest, AGlobOverMoreFilesThanTheDescriptorLimitReadsThemAll) {
  const std::string one = write_file("one", "SELECT range AS i FROM range(100)");
  constexpr size_t kFiles = 400;
  for (size_t i = 0; i < kFiles; ++i) std::filesystem::copy_file(one, dir_ + "/many_" + std::to_string(i) + ".tarnel");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::string answers;
  for (int query = 0; query < 2; ++query) {  // the second over the cached footers
    auto result = con_->Query("SELECT (count(*) || ' ' || sum(i) || ' ' || count(DISTINCT filename))::VARCHAR FROM "
                              "read_tarnel('" + dir_ + "/many_*.tarnel')");
    answers += result->HasError() ? result->GetError() : result->GetValue(0, 0).ToString();
    answers += "\n";
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  const std::string expected = std::to_string(kFiles * 100) + " " + std::to_string(kFiles * 4950) + " " +
                               std::to_string(kFiles) + "\n";
  EXPECT_EQ(answers, expected + expected);
}

}  // namespace
}  // namespace tarnel::sql
