/*
 * Tracks where in a cascade the compressor stands: descend copies the context with one level less
 * to spend and one more path step, leaving the parent context unchanged for its other children.
 */
#include <string>

#include "tarnel/compressor/context.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::compressor {

CompressorContext CompressorContext::descend(std::string_view parent, uint64_t child_index) const {
  // Checked before the subtraction below, which would go below zero.
  if (remaining_depth == 0) {
    tarnel_panic(TarnelError::assertion_failed("cannot descend: cascade depth exhausted"));
  }
  CompressorContext child = *this;
  child.remaining_depth -= 1;
  child.path.push_back(CascadeStep{parent, child_index});
  return child;
}

std::string CompressorContext::fmt_display_path() const {
  if (path.empty()) return "root";
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += " > ";
    // Steps (kRootStepName, 0) and ("a", 2) print as "root[0] > a[2]".
    out += path[i].parent == kRootStepName ? std::string_view("root") : path[i].parent;
    out += '[';
    out += std::to_string(path[i].child_index);
    out += ']';
  }
  return out;
}

}  // namespace tarnel::compressor
