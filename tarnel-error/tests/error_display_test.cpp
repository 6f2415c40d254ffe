/*
 * Checks the texts of errors and how errors behave once they are wrapped or shared. A table pairs
 * a function that makes an error with the text expected from it, and one parameterized test runs
 * each row through to_string, to_debug_string and fmt::format. The other tests follow an error
 * through context and sharing, up to a chain 1000 levels deep. The expected texts hold no
 * backtrace block, so they match only while TARNEL_BACKTRACE leaves capturing off.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "tarnel/error/error.hpp"

namespace tarnel {
namespace {

struct DisplayCase {
  const char* name;
  // A function, not a stored error: the static table holds plain pointers, and each error is made
  // inside the test that reads it.
  TarnelError (*make)();
  const char* expected;
};

// Context adds the same two spaces at each level, so nesting does not indent further: A around B
// around C gives "A:\n  B:\n  Other error: C". A shared error shows the bare message, "N", without
// the "Other error: " in front.
const DisplayCase kDisplayCases[] = {
    {"other", [] { return TarnelError::other("boom"); }, "Other error: boom"},
    {"compute", [] { return TarnelError::compute("c"); }, "Compute error: c"},
    {"invalid_argument", [] { return TarnelError::invalid_argument("bad"); }, "Invalid argument error: bad"},
    {"serialization", [] { return TarnelError::serialization("s"); }, "Serde error: s"},
    {"assertion", [] { return TarnelError::assertion_failed("a"); }, "Assertion failed error: a"},
    {"out_of_bounds", [] { return TarnelError::out_of_bounds(5, 0, 3); },
     "Out of bounds error: index 5 out of bounds from 0 to 3"},
    {"not_implemented", [] { return TarnelError::not_implemented("take", "tarnel.alp"); },
     "Not implemented error: function take not implemented for tarnel.alp"},
    {"mismatched", [] { return TarnelError::mismatched_types("i32", "utf8"); },
     "Mismatched types error: expected type: i32 but instead got utf8"},
    {"fmt", [] { return TarnelError::fmt_error(); }, "Fmt: an error occurred when formatting an argument"},
    {"try_from_int", [] { return TarnelError::from_try_from_int(); },
     "Try from int error:out of range integral type conversion attempted"},
    {"external", [] { return TarnelError::external("foreign"); }, "External error: foreign"},
    {"flatbuffers", [] { return TarnelError::from_flatbuffers("too deep"); }, "Flat buffers error: too deep"},
    {"io", [] { return TarnelError::from_io(ENOENT, "/x"); },
     "Io: /x: No such file or directory (os error 2)"},
    {"context", [] { return TarnelError::other("N").with_context("M"); }, "M:\n  Other error: N"},
    {"context_twice", [] { return TarnelError::other("C").with_context("B").with_context("A"); },
     "A:\n  B:\n  Other error: C"},
    {"shared", [] { return TarnelError::from_shared(SharedError(TarnelError::other("N"))); }, "N"},
};

class ErrorDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ErrorDisplay, DisplayAndDebugTextsAgree) {
  TarnelError error = GetParam().make();
  EXPECT_EQ(error.to_string(), GetParam().expected);
  EXPECT_EQ(error.to_debug_string(), GetParam().expected);
  EXPECT_EQ(fmt::format("{}", error), GetParam().expected);
  // Width, fill and alignment are ignored: reports never pad or cut an error.
  EXPECT_EQ(fmt::format("{:>60}", error), GetParam().expected);
  // The shared row's text "N" is the one shorter than 3, so honouring the width would turn it into
  // "*N*".
  EXPECT_EQ(fmt::format("{:*^3}", error), GetParam().expected);
  EXPECT_EQ(fmt::format("{:<1}", error), GetParam().expected);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, ErrorDisplay, ::testing::ValuesIn(kDisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorSourceChain, ContextReportsTheInnerErrorsSource) {
  TarnelError io = TarnelError::from_io(EACCES).with_context("opening");
  ASSERT_NE(io.source(), nullptr);
  // The source is the system error itself, so its text has neither the "Io: " prefix nor the
  // context.
  EXPECT_EQ(io.source()->display(), "Permission denied (os error 13)");

  TarnelError plain = TarnelError::other("x").with_context("y");
  // A wrapped error does not count as a source: context passes on what the inner error has, here
  // nothing.
  EXPECT_EQ(plain.source(), nullptr);
}

TEST(SharedErrors, NeverNestAndOutliveTheirCreator) {
  SharedError first(TarnelError::other("root cause"));
  TarnelError shared_once = TarnelError::from_shared(first);
  // What is shared here is itself a shared error, the case that would nest if it were wrapped as
  // it stands.
  SharedError second(std::move(shared_once));
  first.release();  // only the shared chain keeps the root alive now

  TarnelError shared_twice = TarnelError::from_shared(second);
  ASSERT_EQ(shared_twice.kind(), ErrorKind::Shared);
  // Points straight at the innermost error, not at another shared one.
  ASSERT_EQ(shared_twice.inner()->kind(), ErrorKind::Other);
  EXPECT_EQ(shared_twice.to_string(), "root cause");
}

TEST(SharedErrors, ManyReceiversSeeTheSameError) {
  SharedError shared(TarnelError::compute("once"));
  std::vector<TarnelError> receivers;
  for (int i = 0; i < 4; ++i) receivers.push_back(TarnelError::from_shared(shared));
  // The creator lets go before the texts are read, so each receiver must hold the error by itself.
  shared.release();
  for (const auto& e : receivers) EXPECT_EQ(e.to_string(), "once");
}

TEST(DeepContextChains, DropWithoutLeaking) {
  TarnelError error = TarnelError::other("bottom");
  // The error is moved into its own context and the result assigned back, so each round adds one
  // level for the destructor to take down.
  for (int i = 0; i < 1000; ++i) error = std::move(error).with_context("level");
  EXPECT_EQ(error.kind(), ErrorKind::Context);
  EXPECT_EQ(error.backtrace()->status(), Backtrace::Status::Disabled);
}

// Checked when compiling: a larger error type breaks the build instead of failing a run.
TEST(ErrorSize, IsOnePointer) { static_assert(sizeof(TarnelError) == sizeof(void*)); }

}  // namespace
}  // namespace tarnel
