#include "tarnel/tui/cli.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "parser_words.hpp"
#include "tarnel/utils/escape.hpp"

namespace tarnel::tui {
namespace {

const char* const kFileHelp = "Path to the Tarnel file";
const char* const kJsonHelp = "Output as JSON";

TreeArgs array_mode_args() {
  TreeArgs args;
  args.mode = TreeMode::Array;
  return args;
}

// The definition and the variables its arguments are bound to.
struct Definition {
  std::unique_ptr<CLI::App> app;
  CLI::App* tree = nullptr;
  CLI::App* tree_array = nullptr;
  CLI::App* tree_layout = nullptr;
  CLI::App* convert = nullptr;
  CLI::App* browse = nullptr;
  CLI::App* inspect = nullptr;
  CLI::Option* inspect_file = nullptr;
  CLI::App* inspect_targets[3] = {};
  CLI::App* query = nullptr;
  CLI::App* segments = nullptr;
  // The help subcommand of each command that has subcommands, with the names it is given.
  struct HelpCommand {
    CLI::App* command = nullptr;
    std::vector<std::string> names;
  };
  HelpCommand help[3];

  TreeArgs tree_array_args = array_mode_args();
  TreeArgs tree_layout_args;
  ConvertArgs convert_args;
  std::string convert_strategy = "btrblocks";
  BrowseArgs browse_args;
  InspectArgs inspect_args;
  QueryArgs query_args;
  SegmentsArgs segments_args;
};

// The name usage lines give: the file name of the program's path, which
// whoever started it chose, shown as typed text is. The kernel hands a
// program started with no arguments at all an empty path.
std::string program_name(std::span<const char* const> args) {
  const std::string_view path = args.empty() || args[0] == nullptr ? "" : args[0];
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  return name.empty() ? kCommandName : terminal_text(name);
}

// A flag takes no value: "--json=yes" is an error (found before CLI11 reads
// the words, as it lets help and version take one).
CLI::Option* add_flag(CLI::App* command, const std::string& names, bool& target, const std::string& help) {
  return command->add_flag(names, target, help)->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

CLI::Option* add_file(CLI::App* command, std::string* file, const char* help) {
  return command->add_option("FILE", *file, help ? help : "")->required()->type_name("");
}

// `check`, naming a value it refuses as the terminal shows typed text. What
// it refuses with control characters it refuses shown too.
CLI::Validator naming_shown_values(const CLI::Validator& check) {
  return CLI::Validator(
      [check](std::string& value) {
        std::string message = check(value);
        if (message.empty()) return message;
        std::string shown = terminal_text(value);
        return check(shown);
      },
      check.get_description());
}

// `help [SUBCOMMAND...]` beside the other subcommands of `owner`.
void add_help_command(CLI::App* owner, Definition::HelpCommand& help) {
  help.command = owner->add_subcommand("help", "Print this help message or the help of the given subcommand");
  help.command->add_option("SUBCOMMAND", help.names, "The subcommand whose help to print")->type_name("");
}

std::unique_ptr<Definition> make_definition(const std::string& name) {
  auto d = std::make_unique<Definition>();
  d->app = std::make_unique<CLI::App>("", name);
  CLI::App& app = *d->app;
  app.set_version_flag("-V,--version", std::string(kCommandName) + " " + kCommandVersion);
  app.require_subcommand(1);

  d->tree = app.add_subcommand("tree", "Print tree views of a Tarnel file (layout tree or array tree)");
  d->tree_array = d->tree->add_subcommand("array", "Display the array encoding tree (loads and materializes arrays)");
  add_file(d->tree_array, &d->tree_array_args.file, kFileHelp);
  add_flag(d->tree_array, "--json", d->tree_array_args.json, kJsonHelp);
  d->tree_layout = d->tree->add_subcommand("layout", "Display the layout tree structure (metadata only, no array loading)");
  add_file(d->tree_layout, &d->tree_layout_args.file, kFileHelp);
  add_flag(d->tree_layout, "-v,--verbose", d->tree_layout_args.verbose,
                           "Show additional metadata information including buffer sizes (requires fetching segments)");
  add_flag(d->tree_layout, "--json", d->tree_layout_args.json, kJsonHelp);
  add_help_command(d->tree, d->help[1]);
  d->tree->require_subcommand(1);

  d->convert = app.add_subcommand(
      "convert", "Convert a Parquet file to a Tarnel file. Chunking occurs on Parquet RowGroup boundaries");
  add_file(d->convert, &d->convert_args.file, "Path to the Parquet file on disk to convert to Tarnel");
  d->convert
      ->add_option("-s,--strategy", d->convert_strategy,
                   "Compression strategy\n"
                   "  btrblocks: Use the BtrBlocks compressor strategy (default)\n"
                   "  compact:   Use the Compact compression strategy for more aggressive compression")
      ->type_name("STRATEGY")
      ->check(naming_shown_values(CLI::IsMember({"btrblocks", "compact"})))
      ->capture_default_str()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  add_flag(d->convert, "-q,--quiet", d->convert_args.quiet, "Execute quietly. No output will be printed");

  d->browse = app.add_subcommand("browse", "Interactively browse the Tarnel file");
  add_file(d->browse, &d->browse_args.file, nullptr);

  d->inspect = app.add_subcommand("inspect", "Inspect Tarnel file footer and metadata");
  d->inspect_file = add_file(d->inspect, &d->inspect_args.file, "Path to the Tarnel file to inspect");
  add_flag(d->inspect, "--json", d->inspect_args.json, kJsonHelp);
  const char* target_help[3] = {"Read and display the EOF marker (8 bytes at end of file)",
                                "Read and display the postscript", "Read and display all footer segments"};
  const char* target_names[3] = {"eof", "postscript", "footer"};
  for (int i = 0; i < 3; ++i) {
    // Unknown words fall back to `inspect`, so its --json counts after the target too.
    d->inspect_targets[i] = d->inspect->add_subcommand(target_names[i], target_help[i])->fallthrough();
  }
  add_help_command(d->inspect, d->help[2]);
  d->inspect->require_subcommand(0, 1);

  d->query = app.add_subcommand("query", "Execute a SQL query against a Tarnel file using DuckDB");
  add_file(d->query, &d->query_args.file, kFileHelp);
  d->query
      ->add_option("-s,--sql", d->query_args.sql,
                   "SQL query to execute. The table is available as 'data'. Example: \"SELECT * FROM data WHERE "
                   "col > 10 LIMIT 100\"")
      ->type_name("SQL")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->required();
  add_flag(d->query, "--timer", d->query_args.timer,
           "After the result, print to standard error the seconds each step took in this process: "
           "\"Run Time (s): set-up S open S query S output S total S\" (set-up: the SQL engine; open: "
           "the file; query: planning and running the SQL; output: the JSON)");

  d->segments = app.add_subcommand("segments", "Display segment information for a Tarnel file");
  add_file(d->segments, &d->segments_args.file, kFileHelp);
  add_help_command(&app, d->help[0]);
  return d;
}

// `tn` and `tn tree` without their subcommand: what is missing and what
// there is, then the command's help. `parent_names` prefixes the command's
// name in its usage line.
CommandLineExit missing_subcommand_exit(const CLI::App& command, const std::string& parent_names = "") {
  std::vector<std::string> names;
  for (const CLI::App* sub : command.get_subcommands(std::function<bool(const CLI::App*)>{})) {
    names.push_back(sub->get_name());
  }
  return CommandLineExit{2, "",
                         fmt::format("A subcommand is required, one of: {}\n{}", fmt::join(names, ", "),
                                     command.help(parent_names))};
}

// Words no command takes, as typed and as the terminal shows typed text, in
// the order they were typed: CLI11 joins the words of its error last first,
// as it holds the arguments it parses.
CLI::ExtrasError unexpected(const ParserWords& words, const std::vector<std::string>& parsed) {
  std::vector<std::string> shown;
  for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) shown.push_back(terminal_text(words.typed(*it)));
  return CLI::ExtrasError(std::move(shown));
}

// "-x", "--bogus": a word that only an option could be.
bool is_option(const std::string& word) { return word.size() > 1 && word.front() == '-'; }

// CLI11 prints help and version as "errors" with their own exit codes; every
// other parse error ends with status 2.
CommandLineExit parse_error_exit(CLI::App& app, const CLI::ParseError& e) {
  std::ostringstream out, err;
  app.exit(e, out, err);
  const bool informational = e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success);
  return CommandLineExit{informational ? 0 : 2, out.str(), err.str()};
}

// The help that a help subcommand asks for: of the command that owns it, or
// of the subcommand its names lead to from there. Shown by a fresh
// definition, whose help does not descend into what was parsed.
std::optional<CommandLineExit> requested_help(const Definition& parsed, const ParserWords& words,
                                              const std::string& name) {
  for (const Definition::HelpCommand& help : parsed.help) {
    if (!help.command->parsed()) continue;
    std::vector<std::string> path;
    for (const CLI::App* owner = help.command->get_parent(); owner->get_parent() != nullptr; owner = owner->get_parent())
      path.insert(path.begin(), owner->get_name());
    for (const std::string& word : help.names) path.push_back(words.typed(word));
    auto fresh = make_definition(name);
    CLI::App* target = fresh->app.get();
    std::string parent_names;
    for (const std::string& step : path) {
      CLI::App* next = nullptr;
      try {
        next = target->get_subcommand(step);
      } catch (const CLI::OptionNotFound&) {
        return parse_error_exit(*fresh->app, unexpected(words, {step}));
      }
      parent_names = parent_names.empty() ? target->get_name() : parent_names + " " + target->get_name();
      target = next;
    }
    return CommandLineExit{0, target->help(parent_names), ""};
  }
  return std::nullopt;
}

Cli from_parsed(Definition& d) {
  if (d.tree->parsed()) {
    return Cli{d.tree_array->parsed() ? d.tree_array_args : d.tree_layout_args};
  }
  if (d.convert->parsed()) {
    ConvertArgs args = d.convert_args;
    args.strategy = d.convert_strategy == "compact" ? ConvertStrategy::Compact : ConvertStrategy::Btrblocks;
    return Cli{args};
  }
  if (d.browse->parsed()) return Cli{d.browse_args};
  if (d.inspect->parsed()) {
    InspectArgs args = d.inspect_args;
    for (int i = 0; i < 3; ++i) {
      if (d.inspect_targets[i]->parsed()) args.target = static_cast<InspectMode>(i);
    }
    return Cli{args};
  }
  if (d.query->parsed()) return Cli{d.query_args};
  return Cli{d.segments_args};
}

// Two things required are checked after parsing, and CLI11 reads the words
// without them: `inspect`'s FILE, since it would take the name of a target
// for a missing FILE ("inspect postscript") instead of the target, and the
// mode of `tree`, whose absence shows the help of `tree`. The help shows
// both required.
class CheckedAfterParsing {
 public:
  explicit CheckedAfterParsing(Definition& d) : d_(d) {
    d_.inspect_file->required(false);
    d_.tree->require_subcommand(0, 1);
  }
  ~CheckedAfterParsing() {
    d_.inspect_file->required(true);
    d_.tree->require_subcommand(1);
  }
  CheckedAfterParsing(const CheckedAfterParsing&) = delete;
  CheckedAfterParsing& operator=(const CheckedAfterParsing&) = delete;

 private:
  Definition& d_;
};

}  // namespace

const std::string& Cli::file() const {
  return std::visit([](const auto& args) -> const std::string& { return args.file; }, command);
}

std::variant<Cli, CommandLineExit> parse_command_line(std::span<const char* const> args) {
  auto d = make_definition(program_name(args));
  std::optional<ParserWords> words;
  try {
    CheckedAfterParsing reading(*d);
    words.emplace(*d->app, args.empty() ? args : args.subspan(1));
    if (const std::string& flag = words->flag_given_a_value(); !flag.empty()) {
      return parse_error_exit(*d->app, CLI::ArgumentMismatch(flag + " takes no value"));
    }
    // CLI11 takes the arguments last first.
    std::vector<std::string> rest(words->words().rbegin(), words->words().rend());
    if (!rest.empty()) d->app->parse(rest);
  } catch (const CLI::ExtrasError& e) {
    const std::vector<std::string> unknown = d->app->remaining(true);
    return parse_error_exit(*d->app, unknown.empty() ? e : unexpected(*words, unknown));
  } catch (const CLI::RequiredError& e) {
    // What was typed wrong is named, not hidden behind the argument it
    // leaves missing: a word the top level does not know (an unknown flag or
    // subcommand), an unknown option of a subcommand ("query --bogus" lacks
    // its FILE because of it), or a word after `--` that nothing takes. A
    // subcommand's other stray word is left to the missing argument, which
    // says what it was meant to be ("query f.tarnel 'SELECT 1'" lacks --sql).
    std::vector<std::string> unknown = d->app->remaining();
    for (const CLI::App* command : d->app->get_subcommands()) {
      for (std::string& word : command->remaining(true)) {
        if (is_option(word) || ParserWords::is_operand(word)) unknown.push_back(std::move(word));
      }
    }
    if (!unknown.empty()) return parse_error_exit(*d->app, unexpected(*words, unknown));
    return parse_error_exit(*d->app, e);
  } catch (const CLI::ParseError& e) {
    return parse_error_exit(*d->app, e);
  }
  if (words->words().empty()) return missing_subcommand_exit(*d->app);
  if (auto help = requested_help(*d, *words, program_name(args))) return *help;
  if (d->inspect->parsed() && d->inspect_file->count() == 0) {
    return parse_error_exit(*d->inspect, CLI::RequiredError(d->inspect_file->get_name()));
  }
  if (d->tree->parsed() && !d->tree_array->parsed() && !d->tree_layout->parsed()) {
    return missing_subcommand_exit(*d->tree, d->app->get_name());
  }
  Cli cli = from_parsed(*d);
  std::visit([&](auto& command) { command.file = words->typed(command.file); }, cli.command);
  return cli;
}

CommandLineExit missing_file_exit(std::span<const char* const> args, const std::string& path) {
  auto d = make_definition(program_name(args));
  return parse_error_exit(*d->app, CLI::FileError("File '" + terminal_text(path) + "' does not exist."));
}

}  // namespace tarnel::tui
