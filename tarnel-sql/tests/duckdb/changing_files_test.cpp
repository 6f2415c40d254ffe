// Files replaced while queries open them, and globs over more files than the
// process may hold open: a query reads one version of each file, whole, and
// never fewer files.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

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
// the same bounds, summing to 1,001 and 2,000: a sum over 120 of them tells
// how many of each it read, and a sum no mix gives, a file read half in
// one version and half in another, or a file not read at all. The process
// keeps 50 descriptors of the files it reads, fewer than the glob names.
TEST_F(ChangingFilesTest, AGlobOfMoreFilesThanHaveDescriptorsReadsEachFileRenamedOverInOneVersion) {
  const FewDescriptors few(200);
  ASSERT_TRUE(few.ok());
  const std::string old_version = write_file("old", "SELECT * FROM (VALUES (0::BIGINT), (1000), (1)) t(v)");
  const std::string new_version = write_file("new", "SELECT * FROM (VALUES (0::BIGINT), (1000), (1000)) t(v)");
  constexpr int kFiles = 120;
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
  const FewDescriptors few(200);
  ASSERT_TRUE(few.ok());
  // Versions of the first file: too long for the open's first read, so its
  // rows are read from the file; `v` from 0 to `greatest`.
  const auto version = [](const char* column, int rows, int salt, int greatest) {
    return fmt::format("SELECT (CASE WHEN range = 0 THEN 0 WHEN range = 1 THEN {} ELSE hash(range + {}) % 999999 "
                       "END)::BIGINT AS {} FROM range({})",
                       greatest, salt, column, rows);
  };
  const std::string small = "SELECT * FROM (VALUES (0::BIGINT), (999999)) t(v)";
  const std::string small_file = write_file("small", small);
  const std::string changed =
      ": the file changed while it was read (it was replaced, rewritten or cut short), and ";
  struct Case {
    const char* name;
    std::optional<std::string> rows;  // put in place of the first file's; none: it is removed
    std::string error;                // after the file's path; none: the answer is over those rows
  };
  const Case cases[] = {
      {"alike", version("v", 40000, 7, 999999), ""},
      {"fewer_rows", version("v", 30000, 7, 999999), ""},
      {"more_rows", version("v", 40001, 0, 999999), changed + "it has 40001 rows where it was planned with 40000"},
      {"values_outside", version("v", 40000, 0, 1000000),
       changed + "its values of column v lie outside the statistics it was planned with"},
      {"other_columns", version("w", 40000, 0, 999999),
       changed + "its columns {w=i64?} are not those it was planned with, {v=i64?}"},
      {"removed", std::nullopt, ": No such file or directory (os error 2)"},
  };
  const auto sum_of = [](const std::string& rows) {
    return "SELECT count(*)::VARCHAR || ' ' || sum(v)::VARCHAR FROM " + rows;
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(dir_ + "/" + c.name);
    const std::string first = write_file(std::string(c.name) + "/f000", version("v", 40000, 0, 999999));
    write_file(std::string(c.name) + "/f001", small);
    ASSERT_GT(std::filesystem::file_size(first), 65535u);
    const std::string others = copies(std::string(c.name) + "_others", small_file, 60);
    auto prepared = con_->Prepare(sum_of("read_tarnel('" + dir_ + "/" + c.name + "/f*.tarnel')"));
    ASSERT_FALSE(prepared->HasError()) << prepared->GetError();
    // Between the plan and its run, a statement over more files than the
    // process keeps descriptors of closes the first file's.
    ASSERT_FALSE(con_->Query(sum_of("read_tarnel('" + others + "/f*.tarnel')"))->HasError());
    if (c.rows) {
      rename_over(write_file(std::string(c.name) + "_version", *c.rows), first);
    } else {
      std::filesystem::remove(first);
    }
    duckdb::vector<duckdb::Value> no_parameters;
    auto result = prepared->Execute(no_parameters, /*allow_stream_result=*/false);
    const std::string answer = result->HasError()
                                   ? result->GetError()
                                   : result->Cast<duckdb::MaterializedQueryResult>().GetValue(0, 0).ToString();
    if (c.error.empty()) {
      auto expected = con_->Query(sum_of("(" + *c.rows + " UNION ALL " + small + ")"));
      ASSERT_FALSE(expected->HasError()) << expected->GetError();
      EXPECT_EQ(answer, expected->GetValue(0, 0).ToString()) << c.name;
    } else {
      EXPECT_NE(answer.find("Failed to read Tarnel file: " + first + ":\n  Io: " + first + c.error),
                std::string::npos)
          << c.name << ": " << answer;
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
