// Field paths: their display and the reduction to the paths no other covers.
#include <gtest/gtest.h>

#include "tarnel/array/dtype/field_path_text.hpp"

namespace tarnel {
namespace {

// The text "[]" stands for the step into a list's elements, and other strings become field names.
// A field literally named [] therefore cannot be built with this helper.
FieldPath path(std::initializer_list<const char*> steps) {
  std::vector<Field> fields;
  for (const char* s : steps) {
    fields.push_back(std::string_view(s) == "[]" ? Field::element_type() : Field(FieldName(s)));
  }
  return FieldPath(std::move(fields));
}

// Names get a dollar sign and element steps do not, which keeps the two apart in the text.
TEST(FieldPath, Display) {
  EXPECT_EQ(field_path_to_string(path({"a", "b"})), "$a.$b");
  EXPECT_EQ(field_path_to_string(path({"items", "[]", "price"})), "$items.[].$price");
  EXPECT_EQ(field_path_to_string(FieldPath::root()), "");
}

// A path covers those it is a prefix of, so a drops a.b wherever it stands in the input, and the
// root, a prefix of everything, leaves only itself. Survivors keep their input order: a.b, c, a
// becomes c, a. Equal paths collapse into one.
TEST(FieldPath, MinimalPathsDropCoveredOnes) {
  struct Case {
    const char* name;
    std::vector<FieldPath> input;
    std::vector<FieldPath> expected;
  };
  const Case cases[] = {
      {"prefix first", {path({"a"}), path({"a", "b"}), path({"c"})}, {path({"a"}), path({"c"})}},
      {"prefix last", {path({"a", "b"}), path({"c"}), path({"a"})}, {path({"c"}), path({"a"})}},
      {"siblings stay", {path({"a", "b"}), path({"a", "c"})}, {path({"a", "b"}), path({"a", "c"})}},
      {"the root covers all", {path({"a"}), FieldPath::root(), path({"b"})}, {FieldPath::root()}},
      {"duplicates", {path({"a"}), path({"a"})}, {path({"a"})}},
      {"an element step is not a name", {path({"[]"}), path({"x", "y"})}, {path({"[]"}), path({"x", "y"})}},
      {"names by content", {path({"n"}), path({"n", "[]"})}, {path({"n"})}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(minimal_field_paths(c.input), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
