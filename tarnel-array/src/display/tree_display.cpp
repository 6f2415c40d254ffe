/*
 * Prints an array and its descendants as an indented tree, one header line per node followed by
 * optional detail lines. write_node recurses depth first and asks each extractor in turn for its
 * part of the header, then of the details. The ancestor stack is shared by the whole walk, so each
 * level must pop what it pushed.
 */
#include "tarnel/array/display/tree_display.hpp"

#include "tarnel/array/array/vtable.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/utils/escape.hpp"

namespace tarnel {

void DisplayExtractor::write_header(const ArrayRef&, const AncestorSizes&, std::string&) const {}
void DisplayExtractor::write_details(const ArrayRef&, const AncestorSizes&, IndentedOutput&) const {}

TreeDisplay TreeDisplay::with_all_extractors(ArrayRef array) {
  TreeDisplay display(std::move(array));
  display.with(std::make_unique<SummaryExtractor>())
      .with(std::make_unique<SizeExtractor>())
      .with(std::make_unique<StatsExtractor>())
      .with(std::make_unique<MetadataExtractor>())
      .with(std::make_unique<BuffersExtractor>(true));
  return display;
}

void TreeDisplay::fmt_display(std::string& out) const {
  AncestorSizes ancestors;
  write_node("root", array_, ancestors, "", out);
}

std::string TreeDisplay::to_string() const {
  std::string out;
  fmt_display(out);
  return out;
}

void TreeDisplay::write_node(std::string_view name, const ArrayRef& array, AncestorSizes& ancestors,
                             std::string_view indent, std::string& out) const {
  // Names, types, statistics and metadata come from the file: each header
  // shows them as the browser does, and nothing in them can steer a terminal.
  std::string header(name);
  header += ':';
  for (const auto& extractor : extractors_) extractor->write_header(array, ancestors, header);
  out += indent;
  // The header is collected whole before it is escaped, so text from each extractor passes through
  // the same step. The indent consists of spaces only and is added directly.
  append_terminal_text(out, header);
  out += '\n';

  const std::string child_indent = std::string(indent) + "  ";
  std::string details_text;
  IndentedOutput details{details_text, child_indent};
  for (const auto& extractor : extractors_) extractor->write_details(array, ancestors, details);
  append_terminal_text(out, details_text, TerminalLayout::Kept);

  // Pushed only after this node's own text is written, so its extractors see the parent on top. A
  // chunked array pushes an empty entry, which makes each chunk report its size against itself.
  ancestors.push_back(array.is<Chunked>() ? std::nullopt : std::optional<uint64_t>(array.nbytes()));
  const std::vector<std::string> names = array.vtable().children_names(array);
  const std::vector<ArrayRef> children = array.children();
  // Names and children come from separate calls, so the walk stops at the shorter list.
  for (size_t i = 0; i < names.size() && i < children.size(); ++i) {
    write_node(names[i], children[i], ancestors, child_indent, out);
  }
  ancestors.pop_back();
}

}  // namespace tarnel
