#include "parser_words.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>

namespace tarnel::tui {
namespace {

// A word CLI11 reads as positional.
constexpr std::string_view kOperandPrefix{"\0", 1};
// A word CLI11 reads as a long option no command has, which it names whole.
constexpr std::string_view kUnknownOptionPrefix{"--\0", 3};

std::string token(std::string_view prefix, size_t index) { return std::string(prefix) + std::to_string(index); }

bool takes_value(const CLI::Option& option) {
  return std::min(option.get_type_size_min(), option.get_items_expected_min()) > 0;
}

// Where CLI11 stands as it reads the words: the command it is in and the
// positional words each argument has taken.
class Reading {
 public:
  explicit Reading(const CLI::App& top) : command_(&top) {}

  // The option `name` ("-q", "--sql") as CLI11 finds it: in the command, or
  // in the one a fallthrough command passes what it does not know to.
  const CLI::Option* option(const std::string& name) const {
    for (const CLI::App* command = command_; command != nullptr; command = fallthrough_parent(*command)) {
      if (const CLI::Option* found = command->get_option_no_throw(name)) return found;
    }
    return nullptr;
  }

  // CLI11 reads "-5" as a positional word unless the command has -5.
  bool is_short_option(const std::string& word) const {
    std::string name, rest;
    if (!CLI::detail::split_short(word, name, rest)) return false;
    return !(name[0] >= '0' && name[0] <= '9') || command_->get_option_no_throw("-" + name) != nullptr;
  }

  const CLI::App* subcommand(const std::string& word) const {
    for (const CLI::App* sub : command_->get_subcommands(std::function<bool(const CLI::App*)>{})) {
      if (sub->check_name(word)) return sub;
    }
    return nullptr;
  }

  void enter(const CLI::App* sub) { command_ = sub; }

  // The positional argument the next positional word fills (`required`:
  // only a required one), as CLI11 fills them.
  const CLI::Option* open_positional(bool required) const {
    for (const CLI::App* command = command_; command != nullptr; command = fallthrough_parent(*command)) {
      for (const CLI::Option* positional :
           command->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
        if (required && !positional->get_required()) continue;
        const auto it = taken_.find(positional);
        const int taken = it == taken_.end() ? 0 : it->second;
        if (taken < positional->get_items_expected_min() || positional->get_allow_extra_args()) return positional;
      }
      if (required) break;
    }
    return nullptr;
  }

  void take_positional() {
    if (const CLI::Option* positional = open_positional(false)) ++taken_[positional];
  }

 private:
  static const CLI::App* fallthrough_parent(const CLI::App& command) {
    return command.get_fallthrough() ? command.get_parent() : nullptr;
  }

  const CLI::App* command_;
  std::map<const CLI::Option*, int> taken_;
};

}  // namespace

ParserWords::ParserWords(const CLI::App& definition, std::span<const char* const> typed) {
  for (const char* word : typed) typed_.emplace_back(word != nullptr ? word : "");
  Reading reading(definition);
  size_t i = 0;
  // Up to the `--` that ends the options, each word as CLI11 reads it.
  for (; i < typed_.size(); ++i) {
    const std::string& word = typed_[i];
    if (word == "--") break;
    std::string name, value;
    if (CLI::detail::split_long(word, name, value)) {
      const CLI::Option* option = reading.option("--" + name);
      const bool given_a_value = word.find('=') != std::string::npos;
      if (option != nullptr && takes_value(*option) && given_a_value && value.empty()) {
        // "--sql=" gives the empty value, where CLI11 would take the next word.
        words_.push_back("--" + name);
        words_.emplace_back();
        continue;
      }
      words_.push_back(word);
      if (option == nullptr) continue;
      if (!takes_value(*option)) {
        if (given_a_value && flag_given_a_value_.empty()) flag_given_a_value_ = "--" + name;
      } else if (value.empty() && i + 1 < typed_.size()) {
        words_.push_back(typed_[++i]);
      }
      continue;
    }
    if (reading.is_short_option(word)) {
      // Flags, then perhaps an option whose value is the rest or the next
      // word. CLI11 goes on after a flag with "-" and the rest of the word.
      bool value_follows = false;
      bool whole = true;
      for (size_t letter = 1; letter < word.size(); ++letter) {
        const CLI::Option* option = reading.option(std::string{'-', word[letter]});
        if (option == nullptr) {
          whole = letter == 1;  // an unknown first letter names the word
          break;
        }
        if (takes_value(*option)) {
          value_follows = letter + 1 == word.size();
          break;
        }
      }
      words_.push_back(whole ? word : token(kUnknownOptionPrefix, i));
      if (value_follows && i + 1 < typed_.size()) words_.push_back(typed_[++i]);
      continue;
    }
    if (const CLI::App* sub = reading.subcommand(word); sub != nullptr && reading.open_positional(true) == nullptr) {
      reading.enter(sub);
    } else {
      reading.take_positional();
    }
    words_.push_back(word);
  }
  // After it, operands: the positional words first, as a shell's tools take
  // them, then the subcommand due.
  for (++i; i < typed_.size(); ++i) {
    const std::string& word = typed_[i];
    const CLI::App* sub = reading.subcommand(word);
    if (reading.open_positional(false) == nullptr && sub != nullptr) {
      reading.enter(sub);
      words_.push_back(word);
      continue;
    }
    reading.take_positional();
    words_.push_back(token(kOperandPrefix, i));
  }
}

const std::string& ParserWords::typed(const std::string& word) const {
  for (const std::string_view prefix : {kOperandPrefix, kUnknownOptionPrefix}) {
    if (word.starts_with(prefix)) return typed_.at(std::stoul(word.substr(prefix.size())));
  }
  return word;
}

bool ParserWords::is_operand(const std::string& word) { return word.starts_with(kOperandPrefix); }

}  // namespace tarnel::tui
