#pragma once
// SQL LIKE patterns over UTF-8 text: "%" matches any run of characters, "_"
// exactly one character, and a backslash takes the next character literally
// (a trailing backslash is itself literal). Characters are Unicode scalar
// values; bytes that are not valid UTF-8 each count as one character.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnel {

class LikePattern {
 public:
  // Case-insensitive patterns compare simply case-folded characters.
  LikePattern(std::string_view pattern, bool case_insensitive);

  bool matches(std::string_view text) const;

 private:
  enum class Kind : uint8_t { Char, AnyOne, AnyRun };
  struct Token {
    Kind kind;
    char32_t ch = 0;
  };
  std::vector<Token> tokens_;
  bool case_insensitive_;
};

}  // namespace tarnel
