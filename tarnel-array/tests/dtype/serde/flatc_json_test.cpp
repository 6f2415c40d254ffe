// The bytes we write are a plain FlatBuffers message of the published schema:
// the schema compiler's own JSON view of them shows the expected table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <flatbuffers/flatbuffers.h>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/flatbuffers/generated/dtype/dtype_generated.h"

namespace tarnel {
namespace {

// A file that cannot be opened gives an empty string and no exception, so the JSON comparison is
// what then fails.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DTypeFlatbufferJson, FlatcShowsTheWrittenTable) {
  // Without flatc on the path the command returns a non-zero status, and the test is skipped, not
  // failed.
  if (std::system("command -v flatc >/dev/null 2>&1") != 0) GTEST_SKIP() << "flatc is not installed";
  const DType dtype = DType::struct_(
      StructFields::from_dtypes(FieldNames{"id", "tags"}, {DType::primitive(PType::I64, Nullability::NonNullable),
                                                           DType::list(DType::utf8(Nullability::Nullable),
                                                                       Nullability::Nullable)}),
      Nullability::NonNullable);
  ::flatbuffers::FlatBufferBuilder fbb;
  auto root = dtype.write_flatbuffer(fbb);
  ASSERT_TRUE(root.ok()) << root.error();
  fbb.Finish(*root);

  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("tarnel-flatc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The enclosing block closes the stream, so the bytes are flushed to disk before flatc opens
    // the file.
    std::ofstream out(dir / "dtype.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
  }
  // The raw-binary option is needed because the buffer was finished without a file identifier. The
  // double dash separates the schema from the binary, and the output takes its name, dtype.json,
  // from dtype.bin.
  const std::string command = "flatc --json --strict-json --raw-binary -o " + dir.string() + " " + TARNEL_FBS_DIR +
                              "/dtype.fbs -- " + (dir / "dtype.bin").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string json = read_file(dir / "dtype.json");
  std::filesystem::remove_all(dir);
  // Remove white space so the comparison does not depend on flatc's layout.
  std::erase_if(json, [](char c) { return c == ' ' || c == '\n'; });
  // Fields at their default are absent: the non-nullable id shows just its ptype, 7 for I64, while
  // the nullable list shows nullable as true.
  EXPECT_EQ(json,
            "{\"type_type\":\"Struct_\",\"type\":{\"names\":[\"id\",\"tags\"],\"dtypes\":["
            "{\"type_type\":\"Primitive\",\"type\":{\"ptype\":7}},"
            "{\"type_type\":\"List\",\"type\":{\"element_type\":{\"type_type\":\"Utf8\",\"type\":{\"nullable\":true}},"
            "\"nullable\":true}}]}}");
}

}  // namespace
}  // namespace tarnel
