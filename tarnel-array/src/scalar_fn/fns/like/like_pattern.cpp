#include "tarnel/array/scalar_fn/fns/like/like_pattern.hpp"

#include "like_case_fold.hpp"

namespace tarnel {
namespace {

// One character from the front of `s`; an invalid sequence yields its first
// byte alone, mapped into the private-use plane so that it equals no text character.
char32_t next_char(std::string_view& s) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  auto invalid = [&]() -> char32_t {
    s.remove_prefix(1);
    return 0xF0000 + b0;
  };
  size_t n = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    s.remove_prefix(1);
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07;
  } else {
    return invalid();
  }
  if (s.size() < n) return invalid();
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return invalid();
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
  s.remove_prefix(n);
  return cp;
}

}  // namespace

LikePattern::LikePattern(std::string_view pattern, bool case_insensitive) : case_insensitive_(case_insensitive) {
  while (!pattern.empty()) {
    char32_t c = next_char(pattern);
    if (c == '\\' && !pattern.empty()) {
      c = next_char(pattern);
    } else if (c == '%') {
      // Runs of "%" match what one does.
      if (tokens_.empty() || tokens_.back().kind != Kind::AnyRun) tokens_.push_back({Kind::AnyRun});
      continue;
    } else if (c == '_') {
      tokens_.push_back({Kind::AnyOne});
      continue;
    }
    tokens_.push_back({Kind::Char, case_insensitive_ ? simple_case_fold(c) : c});
  }
}

bool LikePattern::matches(std::string_view text) const {
  // Characters are decoded as they are compared, so a row costs no buffer.
  auto read = [this](std::string_view& s) {
    const char32_t c = next_char(s);
    return case_insensitive_ ? simple_case_fold(c) : c;
  };
  // Greedy matching that backtracks only to the last "%": each later "%"
  // subsumes the earlier ones, so the work is O(text * pattern) at worst.
  std::string_view t = text;  // the text not yet matched
  size_t p = 0;
  size_t star_p = SIZE_MAX;
  std::string_view star_t;  // where the last "%" resumes
  while (!t.empty()) {
    if (p < tokens_.size() && tokens_[p].kind == Kind::AnyRun) {
      star_p = p++;
      star_t = t;
      continue;
    }
    if (p < tokens_.size()) {
      std::string_view rest = t;
      const char32_t c = read(rest);
      if (tokens_[p].kind == Kind::AnyOne || (tokens_[p].kind == Kind::Char && tokens_[p].ch == c)) {
        ++p;
        t = rest;
        continue;
      }
    }
    if (star_p == SIZE_MAX) return false;
    p = star_p + 1;
    (void)read(star_t);
    t = star_t;
  }
  while (p < tokens_.size() && tokens_[p].kind == Kind::AnyRun) ++p;
  return p == tokens_.size();
}

}  // namespace tarnel
