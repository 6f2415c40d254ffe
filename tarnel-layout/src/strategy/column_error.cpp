/*
 * Adds the path of the column being written to an error as context, with names escaped so that
 * they stay readable inside the quotes.
 */
#include "tarnel/layout/strategy/column_error.hpp"

#include <string>

#include <tarnel/utils/escape.hpp>

namespace tarnel {

TarnelError in_column(TarnelError error, const FieldPath& path) {
  std::string text = "While writing column \"";
  for (size_t i = 0; i < path.steps().size(); ++i) {
    // A field `a`, a step without a name and a field `b` read `a.[].b`.
    if (i > 0) text += '.';
    const FieldName* name = path.steps()[i].name();
    if (name == nullptr) {
      text += "[]";
    } else {
      display_escaped(text, name->view());
    }
  }
  text += '"';
  return std::move(error).with_context(std::move(text));
}

}  // namespace tarnel
