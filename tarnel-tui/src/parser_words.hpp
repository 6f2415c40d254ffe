#pragma once
// The words CLI11 reads in place of the words typed, where its reading is not
// a shell's. Inside a subcommand it keeps `--` as a stray word of its own and
// goes on taking options and subcommand names after it; and it splits a
// cluster of short flags at a letter no option has into a word never typed
// ("-q=1" into -q and "-=1"). So after the first `--` that is no option's
// value, every word is an operand: it fills the next positional argument,
// or names the subcommand due where no positional is (`tn -- inspect`), or
// else stays a stray word; and such a cluster stays one unknown option.
// Both stand in as tokens that hold a NUL, which no argument can, and each
// gives back the word typed.

#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace tarnel::tui {

class ParserWords {
 public:
  // `typed`: the arguments after the program's path, as typed.
  ParserWords(const CLI::App& definition, std::span<const char* const> typed);

  // In typed order.
  const std::vector<std::string>& words() const { return words_; }

  // The typed word that `word` (one of `words()`) stands for.
  const std::string& typed(const std::string& word) const;

  // Whether `word` stands for a word typed after `--`.
  static bool is_operand(const std::string& word);

  // The first flag typed with a value ("--json=1", "--help=0"), as typed
  // before its "=", or empty. CLI11 names such a flag without its dashes
  // and lets help and version take any value.
  const std::string& flag_given_a_value() const { return flag_given_a_value_; }

 private:
  std::vector<std::string> typed_;
  std::vector<std::string> words_;
  std::string flag_given_a_value_;
};

}  // namespace tarnel::tui
