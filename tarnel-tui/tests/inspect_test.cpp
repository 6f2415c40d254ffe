// `tn inspect` on files that are too small, garbage, or whose trailer and
// postscript say odd things: text and JSON, byte for byte.
#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "run_tn.hpp"
#include "tarnel/flatbuffers/footer.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// The last 8 bytes of a file: version and postscript size as little-endian 16-bit numbers, then
// the four magic bytes. A size of 65528 (0xFFF8) becomes F8 FF. The bytes are shifted out by hand,
// so the result does not depend on the machine's byte order.
std::vector<uint8_t> trailer(uint16_t version, uint16_t postscript_size, const char magic[4]) {
  return {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(postscript_size),
          static_cast<uint8_t>(postscript_size >> 8), static_cast<uint8_t>(magic[0]), static_cast<uint8_t>(magic[1]),
          static_cast<uint8_t>(magic[2]), static_cast<uint8_t>(magic[3])};
}

// The alignment is stored as a power of two: exponent 3 is reported as alignment 8, exponent 0 as
// alignment 1.
struct Segment {
  uint64_t offset;
  uint32_t length;
  uint8_t exponent;
};

// A postscript flatbuffer; absent entries are left out.
std::vector<uint8_t> postscript(std::optional<Segment> dtype, std::optional<Segment> layout,
                                std::optional<Segment> statistics, std::optional<Segment> footer) {
  ::flatbuffers::FlatBufferBuilder b;
  // A null offset makes the builder skip the field, so a reader sees it as absent and not as a
  // segment of zeros.
  auto make = [&](const std::optional<Segment>& s) {
    return s ? fb::footer::CreatePostscriptSegment(b, s->offset, s->length, s->exponent)
             : ::flatbuffers::Offset<fb::footer::PostscriptSegment>();
  };
  // FlatBuffers cannot build one table inside another, so the segments are finished before the
  // postscript that refers to them is started.
  auto d = make(dtype), l = make(layout), st = make(statistics), f = make(footer);
  b.Finish(fb::footer::CreatePostscript(b, d, l, st, f));
  // The builder owns its buffer and frees it on return, so the bytes are copied out.
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// Each test gets its own scratch folder, and the command runs inside it. The reports can therefore
// be compared exactly, with bare file names and no path of the machine.
class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_scratch_dir("inspect"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Takes the prefix by value because it appends the tail to it.
  void write(const std::string& name, std::vector<uint8_t> prefix, const std::vector<uint8_t>& tail = {}) {
    prefix.insert(prefix.end(), tail.begin(), tail.end());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a command reads it.
    std::ofstream(dir_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(prefix.data()), prefix.size());
  }
  // A file of `body` bytes of padding, then `ps`, then a trailer naming it.
  void write_with_postscript(const std::string& name, size_t body, const std::vector<uint8_t>& ps) {
    std::vector<uint8_t> bytes(body, 0);
    bytes.insert(bytes.end(), ps.begin(), ps.end());
    // The trailer has 16 bits for the size, which the small postscripts built here fit into
    // easily.
    write(name, bytes, trailer(1, static_cast<uint16_t>(ps.size()), "TRNL"));
  }
  TnRun inspect(std::vector<std::string> args) {
    args.insert(args.begin(), "inspect");
    return run_tn(args, dir_);
  }

  std::string dir_;
};

// Three bytes cannot hold the 8-byte trailer. The text report still prints its name and size lines
// before it fails, and the JSON form and the eof target fail with the same error.
TEST_F(InspectTest, ThreeByteFile) {
  write("small", {'a', 'b', 'c'});
  const char* report = "File too small (3 bytes) to contain EOF marker (requires 8 bytes)";
  TnRun text = inspect({"small"});
  EXPECT_EQ(text.out, "File: small\nSize: 3 bytes\n\n");
  EXPECT_EQ(text.err, std::string("Error: Other error: ") + report + "\n");
  EXPECT_EQ(text.status, 1);
  for (auto args : {std::vector<std::string>{"small", "--json"}, std::vector<std::string>{"small", "eof"}}) {
    TnRun run = inspect(args);
    EXPECT_EQ(run.err, std::string("Error: Other error: ") + report + "\n");
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(InspectTest, GarbageFile) {
  std::vector<uint8_t> garbage(100, 0x5a);
  // In trailer order these bytes are version 2, postscript size 16 and four magic bytes. 0xff can
  // never occur in UTF-8, so the report shows a placeholder instead of the magic. The file is 100
  // + 8 = 108 bytes long.
  write("garbage", garbage, {0x02, 0x00, 0x10, 0x00, 0xff, 0xfe, 'x', 'y'});
  TnRun text = inspect({"garbage"});
  EXPECT_EQ(text.out,
            "File: garbage\nSize: 108 bytes\n\n=== EOF Marker ===\nVersion: 2 (current: 1)\nPostscript size: 16 bytes\n"
            "Magic bytes: <invalid utf8> (INVALID)\n");
  // What could be read is shown; a file that is not a Tarnel file still fails.
  EXPECT_EQ(text.err, "Error: Invalid magic bytes, stopping here\n");
  EXPECT_EQ(text.status, 1);

  // The document ends after the trailer's fields: with a wrong magic there is no postscript key at
  // all, not even a null one. The error goes to the error stream, so the output remains valid
  // JSON.
  TnRun json = inspect({"garbage", "--json"});
  EXPECT_EQ(json.out, R"({
  "file_path": "garbage",
  "file_size": 108,
  "eof": {
    "version": 2,
    "current_version": 1,
    "postscript_size": 16,
    "magic_bytes": "<invalid utf8>",
    "valid_magic": false
  }
}
)");
  EXPECT_EQ(json.err, "Error: Invalid magic bytes, stopping here\n");
  EXPECT_EQ(json.status, 1);

  // Asking for the postscript by name gives a different message from the full report, because here
  // the part that was requested is the one that cannot be read.
  for (auto args : {std::vector<std::string>{"garbage", "postscript"},
                    std::vector<std::string>{"garbage", "postscript", "--json"}}) {
    TnRun postscript_target = inspect(args);
    EXPECT_EQ(postscript_target.err, "Error: Invalid magic bytes, cannot read postscript\n");
    EXPECT_EQ(postscript_target.status, 1);
  }
  // The trailer alone is what was asked for, and it was read.
  for (auto args : {std::vector<std::string>{"garbage", "eof"}, std::vector<std::string>{"garbage", "eof", "--json"}}) {
    TnRun eof_target = inspect(args);
    EXPECT_EQ(eof_target.err, "");
    EXPECT_EQ(eof_target.status, 0);
  }
}

TEST_F(InspectTest, PostscriptSizeAboveTheMaximum) {
  // 65528 is one above the maximum and still fits in the trailer's 16 bits. Only 16 bytes precede
  // the trailer, so a postscript of that size would start before the beginning of the file, and
  // the seek fails after the warning has been printed.
  write("big", std::vector<uint8_t>(16, 0), trailer(1, 65528, "TRNL"));
  TnRun text = inspect({"big"});
  EXPECT_EQ(text.out,
            "File: big\nSize: 24 bytes\n\n=== EOF Marker ===\nVersion: 1 (current: 1)\nPostscript size: 65528 bytes\n"
            "Magic bytes: TRNL (VALID)\nWARNING: Postscript size exceeds maximum (65528 > 65527)\n");
  const std::string seek = "Other error: Failed to seek to postscript: Invalid argument (os error 22)";
  EXPECT_EQ(text.err, "Error: " + seek + "\n");
  EXPECT_EQ(text.status, 1);

  // The maximum itself draws no warning. Only the trailer is asked for, because this file is just
  // as short and has no postscript of that size to read.
  write("at-max", std::vector<uint8_t>(16, 0), trailer(1, 65527, "TRNL"));
  EXPECT_EQ(inspect({"at-max", "eof"}).out.find("WARNING"), std::string::npos);
}

TEST_F(InspectTest, EmptyPostscriptFailsVerification) {
  // A file that is nothing but a trailer is long enough and has the right magic, so it passes the
  // checks of the earlier tests and fails only when its zero-byte postscript is parsed.
  write("eight", {}, trailer(1, 0, "TRNL"));
  TnRun json = inspect({"eight", "--json"});
  EXPECT_EQ(json.out, R"({
  "file_path": "eight",
  "file_size": 8,
  "eof": {
    "version": 1,
    "current_version": 1,
    "postscript_size": 0,
    "magic_bytes": "TRNL",
    "valid_magic": true
  }
}
)");
  // rfind with position 0 can match only at the start, so this tests for a prefix. What follows
  // the prefix is left open.
  EXPECT_EQ(json.err.rfind("Error: Other error: Failed to parse postscript flatbuffer: ", 0), 0u) << json.err;
  EXPECT_EQ(json.status, 1);
  TnRun text = inspect({"eight"});
  EXPECT_EQ(text.err.rfind("Error: Other error: Failed to parse postscript flatbuffer: ", 0), 0u)
      << text.err;
  // Searches again from one character past the first match; finding nothing shows that the message
  // was not wrapped in itself on its way up.
  EXPECT_EQ(text.err.find("Failed to parse", text.err.find("Failed to parse") + 1), std::string::npos)
      << text.err;  // said once
  EXPECT_EQ(text.status, 1);
}

TEST_F(InspectTest, PostscriptSection) {
  // Two entries are present and two absent, so one run covers both forms. The missing dtype and
  // statistics are not errors and each has its own wording. The offsets point into padding, which
  // does no harm because this target only prints them.
  write_with_postscript("ps", 64, postscript(std::nullopt, Segment{10, 20, 3}, std::nullopt, Segment{30, 40, 0}));
  TnRun text = inspect({"ps", "postscript"});
  EXPECT_EQ(text.out.substr(text.out.find("\n=== Postscript")),
            "\n=== Postscript ===\n  DType: <not embedded>\n  Layout: offset=10, length=20, alignment=8\n"
            "  Statistics: <not present>\n  Footer: offset=30, length=40, alignment=1\n");
  EXPECT_EQ(text.status, 0);

  // The flag comes before the target here and after it in other tests; both orders are accepted.
  TnRun json = inspect({"ps", "--json", "postscript"});
  const std::string expected = R"(  "postscript": {
    "dtype": null,
    "layout": {
      "offset": 10,
      "length": 20,
      "alignment": 8
    },
    "statistics": null,
    "footer": {
      "offset": 30,
      "length": 40,
      "alignment": 1
    }
  }
}
)";
  // If the output were shorter than the expected tail, the unsigned subtraction below would wrap
  // around and substr would throw.
  ASSERT_GE(json.out.size(), expected.size());
  EXPECT_EQ(json.out.substr(json.out.size() - expected.size()), expected);
}

TEST_F(InspectTest, PostscriptMissingLayoutOrFooter) {
  // Layout and footer are both absent here, and the error names the layout, which shows that it is
  // checked first. The second file has a layout, so that the check for the footer is reached.
  write_with_postscript("nolayout", 8, postscript(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  TnRun run = inspect({"nolayout", "postscript"});
  EXPECT_EQ(run.err, "Error: Other error: Postscript missing layout segment\n");
  EXPECT_EQ(run.status, 1);
  write_with_postscript("nofooter", 8, postscript(std::nullopt, Segment{0, 1, 0}, std::nullopt, std::nullopt));
  EXPECT_EQ(inspect({"nofooter", "postscript"}).err, "Error: Other error: Postscript missing footer segment\n");
}

// Shifting a 64-bit one by 64 is undefined in C++, so the exponent has to be rejected before it is
// used. 63 is the largest that works and gives 2^63 = 9223372036854775808.
TEST_F(InspectTest, AlignmentExponentOf64IsCorruptNotShifted) {
  write_with_postscript("align", 8, postscript(Segment{0, 1, 64}, Segment{0, 1, 0}, std::nullopt, Segment{0, 1, 0}));
  TnRun run = inspect({"align", "postscript"});
  EXPECT_EQ(run.err, "Error: Other error: Postscript DType segment is corrupt: alignment exponent 64 is 64 or more\n");
  EXPECT_EQ(run.status, 1);
  write_with_postscript("align63", 8, postscript(Segment{0, 1, 63}, Segment{0, 1, 0}, std::nullopt, Segment{0, 1, 0}));
  EXPECT_NE(inspect({"align63", "postscript"}).out.find("alignment=9223372036854775808"), std::string::npos);
}

TEST_F(InspectTest, OtherCommandsReportAFileThatIsNotTarnel) {
  std::vector<uint8_t> garbage(100, 0x5a);
  // The magic is readable text this time, yet these commands report it as byte values: 'a' to 'd'
  // are 97 to 100.
  write("garbage", garbage, {0x02, 0x00, 0x10, 0x00, 'a', 'b', 'c', 'd'});
  write("small", {'a', 'b', 'c'});
  const std::pair<const char*, const char*> files[] = {
      {"garbage", "Error: Other error: Malformed file, invalid magic bytes, got [97, 98, 99, 100]\n"},
      {"small", "Error: Other error: Initial read must be at least EOF_SIZE (8) bytes\n"}};
  for (auto [file, error] : files) {
    // Each command must fail before it prints anything, with the same error whatever its output
    // format.
    for (auto args : {std::vector<std::string>{"segments", file}, std::vector<std::string>{"tree", "layout", file},
                      std::vector<std::string>{"tree", "layout", "--json", file},
                      std::vector<std::string>{"tree", "array", file}}) {
      TnRun run = run_tn(args, dir_);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, error);
      EXPECT_EQ(run.status, 1);
    }
  }
  // inspect reads the trailer and postscript itself, shows them, then
  // reports the footer's failure and fails.
  write_with_postscript("ps", 64, postscript(std::nullopt, Segment{10, 20, 3}, std::nullopt, Segment{30, 40, 0}));
  // The postscript is well formed, but its footer entry points at padding bytes, so the failure
  // comes only after the trailer and the postscript have been shown.
  TnRun footer = inspect({"ps"});
  EXPECT_NE(footer.out.find("\n=== Postscript ===\n"), std::string::npos) << footer.out;
  EXPECT_EQ(footer.status, 1);
  TnRun footer_json = inspect({"ps", "--json"});
  EXPECT_NE(footer_json.out.find("\"postscript\": {"), std::string::npos) << footer_json.out;
  // The JSON output must not hold a half-read footer; this key would appear only if the footer
  // section had been written.
  EXPECT_EQ(footer_json.out.find("\"total_segments\""), std::string::npos) << footer_json.out;
  EXPECT_EQ(footer_json.status, 1);
  // Both forms end with the footer's error, on one line.
  EXPECT_EQ(footer.err.rfind("Error: ", 0), 0u) << footer.err;
  EXPECT_EQ(std::count(footer.err.begin(), footer.err.end(), '\n'), 1) << footer.err;
  // The wording of the footer's error is not fixed here, only that both output formats report the
  // same one.
  EXPECT_EQ(footer.err, footer_json.err);
}

TEST_F(InspectTest, DirectoryIsNotAFile) {
  // The path exists, so the failure is about its kind and not about a missing file; 21 is EISDIR
  // on Linux.
  fs::create_directories(dir_ + "/sub");
  TnRun run = inspect({"sub"});
  EXPECT_EQ(run.err, "Error: Other error: Failed to open file sub: Is a directory (os error 21)\n");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace tarnel::tui::testing
