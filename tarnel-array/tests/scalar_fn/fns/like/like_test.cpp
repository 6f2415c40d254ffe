// LIKE: the pattern language (wildcards at the edges, escapes, case folding),
// execution over columns and constants with nulls, the result type, the
// text form and the serialized options.
#include <gtest/gtest.h>

#include "scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/stats/trace_warn.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/like/like.hpp"
#include "tarnel/array/scalar_fn/fns/like/like_pattern.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/session.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using Row = std::optional<std::string_view>;

// Rows containing an empty optional need the nullable default; a caller that passes NonNullable
// must give a text in each row.
ArrayRef strings(std::vector<Row> rows, Nullability n = Nullability::Nullable) {
  return VarBinViewArray::from_values(rows, DType::utf8(n)).into_array();
}

Expression text(std::string_view s) { return lit(Scalar::from_str(s)); }

TEST(LikePattern, TruthTable) {
  // Each pair is judged twice, with and without regard to case, so one row also shows where the
  // two modes differ.
  struct Case {
    const char* pattern;
    const char* text;
    bool like;
    bool ilike;
  };
  // In "a%c%e" against "abcdef" the leading a and the c are found, but the last e must end the
  // text and an f follows it, so the match fails. Folding maps one character to one, which is why
  // "straße" does not match "STRASSE": the sharp s never becomes two letters.
  const Case cases[] = {
      {"abc", "abc", true, true},
      {"abc", "abcd", false, false},
      {"abc", "ABC", false, true},
      {"", "", true, true},
      {"", "a", false, false},
      {"%", "", true, true},
      {"%", "anything", true, true},
      {"_", "", false, false},
      {"_", "é", true, true},  // one character, two bytes
      {"a%", "a", true, true},
      {"a%", "ba", false, false},
      {"%a", "ba", true, true},
      {"%a", "ab", false, false},
      {"%b%", "abc", true, true},
      {"a_c", "abc", true, true},
      {"a_c", "ac", false, false},
      {"a%c%e", "abcde", true, true},
      {"a%c%e", "abcdef", false, false},
      {"%%%a", "a", true, true},
      {"a%%b", "ab", true, true},
      {"%aab", "aaab", true, true},  // the run must restart after a partial match
      {"a\\%", "a%", true, true},
      {"a\\%", "ab", false, false},
      {"a\\_b", "a_b", true, true},
      {"a\\_b", "axb", false, false},
      {"a\\\\b", "a\\b", true, true},
      {"a\\b", "ab", true, true},     // an escaped ordinary character is itself
      {"ab\\", "ab\\", true, true},   // a trailing backslash is literal
      {"ÄÖ%", "äöx", false, true},
      {"straße", "STRASSE", false, false},
      {"ПРИВЕТ", "привет", false, true},
      // Simple case folding of every script, one character to one.
      {"ΣΊΣΥΦΟΣ", "σίσυφος", false, true},
      {"σ%", "ς", false, true},           // final sigma
      {"k", "\u212A", false, true},       // Kelvin sign
      {"s", "\u017F", false, true},       // long s
      {"ԱՐԵՎ", "արեվ", false, true},     // Armenian
      {"\u1E9E", "ß", false, true},       // capital sharp s
      {"ǅ", "ǆ", false, true},            // title case
      {"Ꭰ", "ꭰ", false, true},             // Cherokee
      {"𐐀", "𐐨", false, true},             // Deseret, beyond 16 bits
      {"ǈ_", "ǉx", false, true},
  };
  for (const Case& c : cases) {
    // The second constructor argument turns on case folding.
    EXPECT_EQ(LikePattern(c.pattern, false).matches(c.text), c.like) << c.pattern << " like " << c.text;
    EXPECT_EQ(LikePattern(c.pattern, true).matches(c.text), c.ilike) << c.pattern << " ilike " << c.text;
  }
}

TEST(LikePattern, InvalidUtf8IsOneCharacterPerByte) {
  // The literal is split because a hex escape takes as many hex digits as follow it, and the b
  // would be read as part of the escape.
  const std::string bad = "a\xff" "b";
  // The byte 0xff cannot start a UTF-8 character, so the underscore consumes just that byte. The
  // text then counts as three characters, one too few for the four that "a__b" needs.
  EXPECT_TRUE(LikePattern("a_b", false).matches(bad));
  EXPECT_FALSE(LikePattern("a__b", false).matches(bad));
}

// Evaluates the expression with the given array as its root and reads the rows back, with an empty
// optional for null.
std::vector<std::optional<bool>> run(const Expression& e, const ArrayRef& scope) {
  auto lazy = e.evaluate(scope);
  EXPECT_TRUE(lazy.ok()) << lazy.error();
  return test::bools_of(*lazy);
}

TEST(LikeFn, ColumnAgainstConstantPatternWithAllFlags) {
  const ArrayRef names = strings({"apple", "Apricot", std::nullopt, "banana"});
  struct Case {
    LikeOptions options;
    std::vector<std::optional<bool>> expected;
  };
  // The first flag negates and the second ignores case. "Apricot" fails "ap%" because of its
  // capital, so it is false plain, true when case is ignored, true when negated and false with
  // both. The null row stays null throughout: negation does not turn it into true.
  const Case cases[] = {
      {{false, false}, {true, false, std::nullopt, false}},
      {{false, true}, {true, true, std::nullopt, false}},
      {{true, false}, {false, true, std::nullopt, true}},
      {{true, true}, {false, false, std::nullopt, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(like_expr(root(), text("ap%"), c.options), names), c.expected);
  }
}

TEST(LikeFn, PatternsPerRowAndNullPatterns) {
  // The texts cannot be null, so the nulls in the results come from the patterns.
  const ArrayRef rows = strings({"abc", "abc", "abc"}, Nullability::NonNullable);
  const ArrayRef patterns = strings({"a%", "b%", std::nullopt});
  // Here the pattern is a column, and each row is matched against its own: "abc" fits "a%" and not
  // "b%", and has no answer for a null pattern.
  auto lazy = ScalarFnArray::apply(make_scalar_fn<LikeFn>(), {rows, patterns});
  ASSERT_TRUE(lazy.ok()) << lazy.error();
  EXPECT_EQ(test::bools_of(*lazy), (std::vector<std::optional<bool>>{true, false, std::nullopt}));
  // A constant null pattern leaves no row with an answer, whatever the text.
  EXPECT_EQ(run(like_expr(root(), null_literal(DType::utf8(Nullability::Nullable))), rows),
            (std::vector<std::optional<bool>>{std::nullopt, std::nullopt, std::nullopt}));
}

TEST(LikeFn, ConstantAgainstConstantStaysConstant) {
  auto lazy = ScalarFnArray::apply(make_scalar_fn<LikeFn>(),
                                   {ConstantArray::make(Scalar::from_str("hello"), 1000),
                                    ConstantArray::make(Scalar::from_str("h%o"), 1000)});
  ASSERT_TRUE(lazy.ok()) << lazy.error();
  ExecutionCtx ctx(array_library_session());
  // Execution may stop at a constant. The check after it shows that the 1000 rows are not written
  // out as a column of equal values.
  auto result = execute_until_columnar(*lazy, ctx);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->is<Constant>());
  EXPECT_EQ(result->len(), 1000u);
  EXPECT_EQ(*as_constant(*result), Scalar::boolean(true, Nullability::NonNullable));
}

TEST(LikeFn, ResultType) {
  const DType s = DType::utf8(Nullability::NonNullable), sn = DType::utf8(Nullability::Nullable);
  const ScalarFnRef like = make_scalar_fn<LikeFn>();
  EXPECT_EQ(*like.return_dtype(std::vector<DType>{s, s}), DType::boolean(Nullability::NonNullable));
  // A nullable pattern alone is enough to make the result nullable.
  EXPECT_EQ(*like.return_dtype(std::vector<DType>{s, sn}), DType::boolean(Nullability::Nullable));
  const DType bin = DType::binary(Nullability::NonNullable);
  // Binary input is refused on either side, and the message tells which of the two operands was at
  // fault.
  EXPECT_EQ(like.return_dtype(std::vector<DType>{bin, s}).error().to_string(),
            fmt::format("Other error: LIKE expression requires UTF8 input dtype, got {}", bin));
  EXPECT_EQ(like.return_dtype(std::vector<DType>{s, bin}).error().to_string(),
            fmt::format("Other error: LIKE expression requires UTF8 pattern dtype, got {}", bin));
}

// The sink installed below captures nothing and reaches the list through this function. The list
// outlives a single test run, so it has to be cleared before use.
std::vector<std::pair<std::string, std::string>>& like_warnings() {
  static std::vector<std::pair<std::string, std::string>> seen;
  return seen;
}

TEST(LikeFn, TextFormAndValidity) {
  const Expression e = like_expr(get_item(FieldName("name"), root()), text("P%"), {true, true});
  EXPECT_EQ(e.to_string(), "$.name not ilike \"P%\"");
  EXPECT_EQ(like_expr(root(), text("x")).to_string(), "$ like \"x\"");
  like_warnings().clear();
  // The sink is shared state, so the one in place before is kept for restoring.
  const TraceWarnSink previous = set_trace_warn_sink([](std::string_view target, std::string_view message) {
    like_warnings().emplace_back(std::string(target), std::string(message));
  });
  auto validity = e.scalar_fn().validity(e);
  // Restored ahead of the assertion, which leaves the test at once on failure and would otherwise
  // keep the recording sink installed.
  set_trace_warn_sink(previous);
  ASSERT_TRUE(validity.ok() && validity->has_value());
  // The result is non-null exactly where both the text and the pattern are, so its validity is the
  // conjunction of the two; the flags play no part.
  EXPECT_EQ(**validity, and_expr(*validity_expr(e.child(0)), *validity_expr(e.child(1))));
  // Computing it is reported as a warning.
  EXPECT_EQ(like_warnings(), (std::vector<std::pair<std::string, std::string>>{
                                 {"tarnel_array::scalar_fn::fns::like", "Computing validity for LIKE expression"}}));
}

TEST(LikeFn, SerializedOptions) {
  struct Case {
    LikeOptions options;
    std::vector<uint8_t> bytes;
  };
  // A false flag is left out, as protobuf does with default values, so the default options take no
  // bytes at all. With both set, the two fields follow each other in field order.
  const Case cases[] = {
      {{false, false}, {}},
      {{true, false}, {0x08, 0x01}},
      {{false, true}, {0x10, 0x01}},
      {{true, true}, {0x08, 0x01, 0x10, 0x01}},
  };
  const TarnelSession session = array_library_session();
  for (const Case& c : cases) {
    EXPECT_EQ(c.options.encode(), c.bytes);
    // Decoding the expected bytes, not the output of encode, ties both directions to the same
    // fixed form.
    auto back = LikeFn::deserialize(c.bytes, session);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->options<LikeFn>(), c.options);
  }
  // A field number that the options do not have is skipped, as protobuf readers do, and the flags
  // keep their defaults.
  const std::vector<uint8_t> unknown_field = {0x18, 0x01};
  EXPECT_EQ(*LikeOptions::decode(unknown_field), LikeOptions{});
  // This is a known field in a form meant for bytes and not for a number; unlike an unknown field,
  // it is an error.
  const std::vector<uint8_t> wrong_wire_type = {0x0A, 0x00};
  auto bad = LikeOptions::decode(wrong_wire_type);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Protobuf);
}

TEST(LikeFn, RegisteredInTheDefaultSession) {
  // A newly made session already finds the function, without any registration by the caller.
  EXPECT_TRUE(ScalarFnSession().find(LikeFn::id()).has_value());
}

}  // namespace
}  // namespace tarnel
