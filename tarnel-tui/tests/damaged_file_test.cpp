// Files damaged after they were written, and types no file can hold: every
// command ends in one clear error, never a crash, a hang or wrong rows.
#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/file/footer/format.hpp"
#include "tarnel/flatbuffers/footer.hpp"
#include "tarnel/flatbuffers/layout.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void overwrite(const std::string& path, uint64_t offset, std::span<const uint8_t> bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

// `bytes[offset, offset + length)` copied to storage aligned for flatbuffer reads.
std::vector<uint64_t> aligned_copy(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t length) {
  std::vector<uint64_t> out((length + 7) / 8);
  std::memcpy(out.data(), bytes.data() + offset, length);
  return out;
}

// Where the file stores its root layout's row count: the trailer names the
// postscript, the postscript the layout tree, whose root table holds it.
uint64_t root_row_count_offset(const std::vector<uint8_t>& file) {
  const size_t trailer = file.size() - 8;
  const uint16_t postscript_len = static_cast<uint16_t>(file[trailer + 2] | (file[trailer + 3] << 8));
  const uint64_t postscript_at = trailer - postscript_len;
  const std::vector<uint64_t> postscript = aligned_copy(file, postscript_at, postscript_len);
  auto table = fb::root_as_postscript({reinterpret_cast<const uint8_t*>(postscript.data()), postscript_len});
  EXPECT_TRUE(table.ok()) << table.error().to_string();
  auto parsed = read_postscript(**table);
  EXPECT_TRUE(parsed.ok()) << parsed.error().to_string();
  const PostscriptSegment layout = parsed->layout;
  const std::vector<uint64_t> tree = aligned_copy(file, layout.offset, layout.length);
  const auto* base = reinterpret_cast<const uint8_t*>(tree.data());
  const auto* root = ::flatbuffers::GetRoot<fb::layout::Layout>(base);
  // The generated table hides its base; the row count is field slot VT_ROW_COUNT of it.
  const uint8_t* field =
      reinterpret_cast<const ::flatbuffers::Table*>(root)->GetAddressOf(fb::layout::Layout::VT_ROW_COUNT);
  EXPECT_NE(field, nullptr);
  return layout.offset + static_cast<uint64_t>(field - base);
}

class DamagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_scratch_dir("damaged"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // `name`.tarnel converted from the rows of `select_sql`.
  void convert(const std::string& name, const std::string& select_sql) {
    write_parquet(path(name + ".parquet"), select_sql);
    const TnRun run = run_tn({"convert", "-q", name + ".parquet"}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
  }

  TnRun query(const std::string& file, const std::string& sql) const {
    return run_tn({"query", file, "-s", sql}, dir_);
  }

  // The segment `name` of column `column` of `file`, as `tn segments` lists it.
  Json segment_of(const std::string& file, size_t column, const std::string& name) const {
    const TnRun segments = run_tn({"segments", file}, dir_);
    EXPECT_EQ(segments.status, 0) << segments.err;
    const Json doc = Json::parse(segments.out);
    for (const Json& segment : doc["columns"][column]["segments"]) {
      if (segment["name"] == name) return segment;
    }
    ADD_FAILURE() << "no segment " << name << " in " << segments.out;
    return Json();
  }

  // The queries that read every row, each by another road through DuckDB.
  static std::vector<std::string> every_road() {
    return {"SELECT * FROM data",
            "SELECT s, count(*) FROM data GROUP BY s",
            "SELECT DISTINCT * FROM data",
            "SELECT count(*) FROM data WHERE s = 'city_1'"};
  }

  std::string dir_;
};

// Codes past the dictionary's end reach no consumer: the projection, the
// grouping and the distinct (which take the column as a dictionary) fail as
// the filter does.
TEST_F(DamagedFileTest, DictionaryCodesPastTheValuesFailEveryRoad) {
  convert("city", "SELECT 'city_' || (i % 200) AS s FROM range(100000) t(i)");
  const Json codes = segment_of("city.tarnel", 0, "data.codes");
  ASSERT_FALSE(codes.is_null());
  const uint64_t middle = codes["byte_offset"].get<uint64_t>() + codes["byte_length"].get<uint64_t>() / 2;
  const std::vector<uint8_t> damage(16, 0xff);
  overwrite(path("city.tarnel"), middle, damage);

  for (const std::string& sql : every_road()) {
    SCOPED_TRACE(sql);
    const TnRun run = query("city.tarnel", sql);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find("index 255 out of bounds from 0 to 200"), std::string::npos) << run.err;
  }
}

// Damage met while a file's rows are handed to DuckDB (an encoding no
// session knows, executed there; codes offsets that fall, checked there)
// names the file, as every other failure of one file of a scan does: read
// alone, and in a glob between intact files, where the first file's stream
// exports the rows of them all.
TEST_F(DamagedFileTest, DamageMetWhileRowsGoToTheEngineNamesTheFile) {
  convert("intact", "SELECT i AS id, 'origin airport number ' || (hash(i) % 5000)::VARCHAR || ' of the long list' "
                    "AS origin FROM range(10000) t(i)");
  const std::vector<uint8_t> intact = read_bytes(path("intact.tarnel"));
  // The strings are FSST-compressed, and the file lists the encoding's id.
  const std::string fsst = "tarnel.fsst";
  const auto fsst_at = std::search(intact.begin(), intact.end(), fsst.begin(), fsst.end());
  ASSERT_NE(fsst_at, intact.end());
  // The strings' segment ends with its array tree and the tree's length;
  // the buffer before the tree is the codes offsets' (the last, depth first).
  const Json origin = segment_of("intact.tarnel", 1, "data");
  ASSERT_FALSE(origin.is_null());
  const uint64_t end = origin["byte_offset"].get<uint64_t>() + origin["byte_length"].get<uint64_t>();
  uint32_t tree_len = 0;
  std::memcpy(&tree_len, intact.data() + end - 4, 4);
  const uint64_t in_offsets = end - 4 - tree_len - 100;
  struct Damage {
    std::string name;
    uint64_t at;
    uint8_t byte;       // written there
    std::string cause;  // how the failure begins
  };
  const Damage damages[] = {
      {"encoding_id", static_cast<uint64_t>(fsst_at - intact.begin()) + 5, 'L',
       "Other error: Cannot execute unknown array encoding 'tarneL.fsst'\n"},
      {"codes_offsets", in_offsets, static_cast<uint8_t>(~intact[in_offsets]),
       "Invalid argument error: Codes offsets fall from "},
  };
  for (const Damage& damage : damages) {
    const std::string name = damage.name + ".tarnel";
    fs::copy_file(path("intact.tarnel"), path(name));
    overwrite(path(name), damage.at, {&damage.byte, 1});
    const std::string glob = "glob_" + damage.name;
    fs::create_directories(path(glob));
    for (const char* beside : {"/a.tarnel", "/c.tarnel"}) fs::copy_file(path("intact.tarnel"), path(glob + beside));
    fs::copy_file(path(name), path(glob + "/b.tarnel"));
    struct Read {
      std::string file;   // the one `tn query` is given
      std::string table;  // the statement reads
      std::string named;  // in the error
    };
    const Read reads[] = {{name, "data", fs::canonical(path(name)).string()},
                          {"intact.tarnel", "read_tarnel('" + glob + "/*.tarnel')", glob + "/b.tarnel"}};
    for (const Read& read : reads) {
      // A distinct, a grouping and every column: each road to DuckDB.
      const std::string statements[] = {"SELECT count(DISTINCT origin) AS n FROM " + read.table,
                                        "SELECT origin, count(*) AS n FROM " + read.table + " GROUP BY origin",
                                        "SELECT * FROM " + read.table};
      for (const std::string& statement : statements) {
        SCOPED_TRACE(statement);
        const TnRun run = query(read.file, statement);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(run.err.starts_with("Error: Other error: Query execution error: IO Error: Failed to read Tarnel "
                                        "file: " + read.named + ": Failed to convert to Arrow: " + damage.cause))
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      }
    }
  }
}

// A root that claims more or fewer rows than its columns hold is refused when
// the file is opened: no count from the footer, no scan cut short.
TEST_F(DamagedFileTest, ARootRowCountUnlikeItsColumnsFailsTheOpen) {
  convert("rows", "SELECT i AS a, 'city_' || (i % 7) AS s FROM range(1000) t(i)");
  const uint64_t at = root_row_count_offset(read_bytes(path("rows.tarnel")));
  for (const uint64_t claimed : {uint64_t{5000}, uint64_t{999}}) {
    const std::string name = "rows_" + std::to_string(claimed) + ".tarnel";
    fs::copy_file(path("rows.tarnel"), path(name));
    std::array<uint8_t, 8> le{};
    for (size_t i = 0; i < le.size(); ++i) le[i] = static_cast<uint8_t>(claimed >> (8 * i));
    overwrite(path(name), at, le);
    for (const std::string& sql : {std::string("SELECT count(*) FROM data"), std::string("SELECT * FROM data")}) {
      SCOPED_TRACE(name + ": " + sql);
      const TnRun run = query(name, sql);
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.err.find("Layout row count mismatch: 1000 != " + std::to_string(claimed)), std::string::npos)
          << run.err;
    }
  }
  const TnRun intact = query("rows.tarnel", "SELECT count(*) AS n FROM data");
  ASSERT_EQ(intact.status, 0) << intact.err;
  EXPECT_NE(intact.out.find("1000"), std::string::npos) << intact.out;
}

// A struct nested deeper than the stored type can be is refused before
// anything is written, in one line; the deepest type that fits reads back
// as DuckDB reads the Parquet.
TEST_F(DamagedFileTest, StructsNestedPastTheStoredTypesLimitAreRefusedBeforeWriting) {
  auto nested = [](int levels) {
    std::string value = "i";
    for (int level = 0; level < levels; ++level) value = "{'a': " + value + "}";
    return value;
  };
  write_parquet(path("deep.parquet"), "SELECT " + nested(60) + " AS s FROM range(10) t(i)");
  const TnRun refused = run_tn({"convert", "-q", "deep.parquet"}, dir_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: Invalid argument error: The type nests deeper than a file can hold: at most 31 levels of "
            "structs, lists and extensions\n");
  EXPECT_FALSE(fs::exists(path("deep.tarnel")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary file

  // The root row struct is one level, so 30 more fit.
  convert("fits", "SELECT " + nested(30) + " AS s FROM range(10) t(i)");
  std::string leaf = "s";
  for (int level = 0; level < 30; ++level) leaf += ".a";
  const std::string sql = "SELECT sum(" + leaf + ") AS total FROM ";
  const TnRun read = query("fits.tarnel", sql + "data");
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("45"), std::string::npos) << read.out;
  EXPECT_EQ(run_duckdb("CREATE TABLE t AS " + sql + "'" + path("fits.parquet") + "'; "
                       "SELECT CASE WHEN total = 45 THEN 1 ELSE error('sum ' || total) END FROM t"),
            "");
}

// Lists nested as deep as the stored type allows are written and read back,
// each level's builder reserving for what its rows hold rather than a
// multiple of the level above (23 levels asked for 64 GiB for five rows, 30
// for 8 TiB, and the stop left the temporary file). Through `convert` at 23
// levels (DuckDB's Parquet reader takes twice as long for every level more)
// and through `COPY … (FORMAT tarnel)` at 30, with the row 31 levels.
TEST_F(DamagedFileTest, ListsNestedUpToTheStoredTypesLimitAreWrittenAndReadBack) {
  convert("rows", "SELECT 1 AS one");
  for (const int levels : {23, 30}) {
    SCOPED_TRACE(std::to_string(levels) + " levels");
    std::string value = "i", leaf = "l";
    for (int level = 0; level < levels; ++level) {
      value = "[" + value + "]";
      leaf += "[1]";
    }
    const std::string name = "lists" + std::to_string(levels);
    const std::string rows = "SELECT " + value + " AS l FROM range(5) t(i)";
    if (levels == 23) {
      convert(name, rows);
    } else {
      const TnRun copied = query("rows.tarnel", "COPY (" + rows + ") TO '" + name + ".tarnel' (FORMAT tarnel)");
      ASSERT_EQ(copied.status, 0) << copied.err;
    }
    const TnRun read = query(name + ".tarnel", "SELECT sum(" + leaf + ") AS total, count(*) AS n FROM data");
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(Json::parse(read.out)["rows"], Json::parse(R"([{"n": 5, "total": "10"}])")) << read.out;
  }
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

// A verification failure deep in a buffer names its cause once, with the
// steps nearest to it and to the root, not one line per level: through the
// SQL engine's error and in the program's own report, on one line.
TEST_F(DamagedFileTest, AVerificationFailureDeepInTheLayoutPrintsItsCauseOnce) {
  std::string value = "i";
  for (int level = 0; level < 30; ++level) value = "{'a': " + value + "}";
  convert("deep", "SELECT " + value + " AS s FROM range(10) t(i)");
  ASSERT_EQ(setenv("TARNEL_MAX_LAYOUT_DEPTH", "20", 1), 0);
  const TnRun runs[] = {query("deep.tarnel", "SELECT count(*) FROM data"),
                        run_tn({"tree", "layout", "deep.tarnel"}, dir_)};
  ASSERT_EQ(unsetenv("TARNEL_MAX_LAYOUT_DEPTH"), 0);
  for (const TnRun& run : runs) {
    EXPECT_EQ(run.status, 1);
    const std::string cause = "Nested table depth limit reached.";
    EXPECT_NE(run.err.find("Flat buffers error: " + cause), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(cause), run.err.rfind(cause)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(": ... 34 more steps: "), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
