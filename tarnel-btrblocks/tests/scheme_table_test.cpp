// What every scheme of the compact list declares to the compressor: the
// distinct values it needs, the children it hands back and the exclusions
// that keep schemes away from those children.
#include <gtest/gtest.h>

#include <string>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::btrblocks {
namespace {

using compressor::ChildSelector;
using compressor::SchemeExclusion;

// Turns a selector into text, so rules compare as strings and a mismatch prints readably. The One
// case reads its index with at(), which throws on an empty list instead of reading past it.
std::string selector_text(const ChildSelector& selector) {
  switch (selector.kind()) {
    case ChildSelector::Kind::All: return "All";
    case ChildSelector::Kind::One: return "One(" + std::to_string(selector.indices().at(0)) + ")";
    case ChildSelector::Kind::Many: {
      std::string out = "Many(";
      for (size_t i = 0; i < selector.indices().size(); ++i) {
        // The separator goes before every index but the first, so indices 1 and 2 give "Many(1,
        // 2)".
        out += (i ? ", " : "") + std::to_string(selector.indices()[i]);
      }
      return out + ")";
    }
  }
  // Reached only for a kind outside the three cases; the text matches no expected rule, so the
  // comparison would fail.
  return "?";
}

std::vector<std::string> texts(const std::vector<SchemeExclusion>& rules) {
  std::vector<std::string> out;
  for (const SchemeExclusion& rule : rules) {
    out.push_back(std::string(rule.scheme.name) + " " + selector_text(rule.children));
  }
  return out;
}

// One rule per dictionary scheme, in the order int, float, string, binary, which the schemes that
// use it must declare too.
std::vector<std::string> each_dict(const std::string& selector) {
  return {"tarnel.int.dict " + selector, "tarnel.float.dict " + selector, "tarnel.string.dict " + selector,
          "tarnel.binary.dict " + selector};
}

struct Row {
  std::string_view id;
  std::string_view type_name;
  bool distinct;
  // Selectors count children from 0, so a scheme with 3 children can have rules for indices 0 to
  // 2.
  uint64_t children;
  // Rules that a parent declares about its own children: the schemes named here are kept away from
  // the selected ones.
  std::vector<std::string> child_exclusions;
  // The same kind of rule seen from below: this scheme is not offered under the selected children
  // of the schemes named here. "tarnel.string.dict One(1)" in the tarnel.int.for row keeps that
  // scheme off string dictionary codes.
  std::vector<std::string> ancestor_exclusions;
};

TEST(SchemeTable, EverySchemeDeclaresItsChildrenAndExclusions) {
  // Rows stand in list order, because row i is checked against scheme i. A scheme added to the
  // list needs its row at the same position.
  const std::vector<Row> table = {
      {"tarnel.int.for", "FoRScheme", false, 0, {}, each_dict("One(1)")},
      {"tarnel.int.zigzag", "ZigZagScheme", false, 1,
       {"tarnel.int.dict All", "tarnel.int.runend All", "tarnel.int.sparse All"}, each_dict("One(1)")},
      {"tarnel.int.bitpacking", "BitPackingScheme", false, 0, {}, {}},
      {"tarnel.int.sparse", "SparseScheme", true, 2,
       {"tarnel.int.dict One(1)", "tarnel.int.runend One(1)", "tarnel.int.rle One(1)", "tarnel.int.sparse One(1)"},
       {}},
      {"tarnel.int.dict", "IntDictScheme", true, 2, {}, {}},
      {"tarnel.int.runend", "RunEndScheme", false, 2,
       {"tarnel.int.dict One(1)", "tarnel.int.runend One(1)", "tarnel.int.rle One(1)", "tarnel.int.sparse One(1)"},
       each_dict("One(0)")},
      {"tarnel.int.sequence", "SequenceScheme", false, 0, {}, each_dict("One(1)")},
      {"tarnel.int.rle", "IntRLEScheme", false, 3, {"tarnel.int.dict Many(1, 2)", "tarnel.int.sparse Many(1, 2)"},
       each_dict("One(0)")},
      {"tarnel.float.alp", "ALPScheme", false, 1, {}, {}},
      {"tarnel.float.alprd", "ALPRDScheme", false, 0, {}, {}},
      {"tarnel.float.dict", "FloatDictScheme", true, 2, {"tarnel.int.dict One(1)", "tarnel.int.dict One(0)"}, {}},
      {"tarnel.float.sparse", "NullDominatedSparseScheme", false, 1, {"tarnel.int.sparse All"}, {}},
      {"tarnel.float.rle", "FloatRLEScheme", false, 3, {"tarnel.int.dict Many(1, 2)", "tarnel.int.sparse Many(1, 2)"},
       each_dict("One(0)")},
      {"tarnel.string.dict", "StringDictScheme", true, 2, {"tarnel.int.dict One(1)"}, {}},
      {"tarnel.string.fsst", "FSSTScheme", false, 2, {}, {}},
      {"tarnel.string.sparse", "NullDominatedSparseScheme", false, 1, {"tarnel.int.sparse All", "tarnel.int.dict All"},
       {}},
      {"tarnel.binary.dict", "BinaryDictScheme", true, 2, {"tarnel.int.dict One(1)"}, {}},
      {"tarnel.decimal.byte_parts", "DecimalScheme", false, 1, {}, {}},
      {"tarnel.ext.temporal", "TemporalScheme", false, 3, {}, {}},
      {"tarnel.string.zstd", "ZstdScheme", false, 0, {}, {}},
      {"tarnel.binary.zstd", "ZstdScheme", false, 0, {}, {}},
      {"tarnel.int.pco", "PcoScheme", false, 0, {}, {}},
      {"tarnel.float.pco", "PcoScheme", false, 0, {}, {}},
  };
  const CompressorBuilder list = with_compact_schemes(default_scheme_list());
  // Must stop the test on a mismatch, since the loop uses one index for both lists and would run
  // past the shorter one.
  ASSERT_EQ(list.schemes().size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    const compressor::CompressorScheme& scheme = *list.schemes()[i];
    SCOPED_TRACE(std::string(row.id));
    EXPECT_EQ(scheme.id().name, row.id);
    std::string type_name;
    DebugWriter writer(type_name);
    scheme.fmt_debug(writer);
    // Type names are not unique: ZstdScheme and PcoScheme each stand for two entries, so the
    // identifier is checked as well.
    EXPECT_EQ(type_name, row.type_name);
    EXPECT_EQ(scheme.needs_distinct_values(), row.distinct);
    EXPECT_EQ(scheme.nchildren(), row.children);
    EXPECT_EQ(texts(scheme.child_exclusions()), row.child_exclusions);
    EXPECT_EQ(texts(scheme.ancestor_exclusions()), row.ancestor_exclusions);
  }
}

// The integer schemes offered an i32 array at the end of `path`.
std::vector<std::string_view> offered(std::vector<compressor::CascadeStep> path) {
  // The array is the same for every case, so differences between the results come from the path
  // alone.
  const ArrayRef array = PrimitiveArray::from_values<int32_t>({-1, 2, 3}, Validity::non_nullable()).into_array();
  compressor::CompressorContext ctx;
  ctx.path = std::move(path);
  std::vector<std::string_view> out;
  for (SchemeRef scheme : default_compressor()->eligible_schemes(*Canonical::try_from_array(array), ctx)) {
    out.push_back(scheme->id().name);
  }
  return out;
}

// Runs the declared rules through the default compressor. It is built without
// with_compact_schemes, so tarnel.int.pco is absent even at the root.
TEST(SchemeTable, ExclusionsKeepSchemesAwayFromChildren) {
  struct Case {
    std::string name;
    // Outermost step first: each names a scheme and the index of the child taken, and the array
    // under test hangs below the last one.
    std::vector<compressor::CascadeStep> path;
    std::vector<std::string_view> expected;
  };
  // For dictionary codes, child 1 of tarnel.string.dict, that scheme's own rule removes
  // tarnel.int.dict, while the ancestor rules of for, zigzag and sequence remove those three; four
  // of eight remain. Rules reach past the direct child: sparse positions still lose dict, runend,
  // rle and sparse below an ALP step. A scheme already on the path is not offered again, which is
  // why sparse values lose only tarnel.int.sparse. List offsets lose tarnel.int.dict although no
  // table row has a rule for the root step.
  const std::vector<Case> cases = {
      {"root", {}, {"tarnel.int.for", "tarnel.int.zigzag", "tarnel.int.bitpacking", "tarnel.int.sparse",
                    "tarnel.int.dict", "tarnel.int.runend", "tarnel.int.sequence", "tarnel.int.rle"}},
      {"dictionary codes", {{"tarnel.string.dict", 1}},
       {"tarnel.int.bitpacking", "tarnel.int.sparse", "tarnel.int.runend", "tarnel.int.rle"}},
      {"dictionary values", {{"tarnel.int.dict", 0}},
       {"tarnel.int.for", "tarnel.int.zigzag", "tarnel.int.bitpacking", "tarnel.int.sparse", "tarnel.int.sequence"}},
      {"zig-zag images, one level down", {{"tarnel.int.zigzag", 0}, {"tarnel.int.for", 0}},
       {"tarnel.int.bitpacking", "tarnel.int.sequence", "tarnel.int.rle"}},
      {"sparse positions, two levels down", {{"tarnel.int.sparse", 1}, {"tarnel.float.alp", 0}},
       {"tarnel.int.for", "tarnel.int.zigzag", "tarnel.int.bitpacking", "tarnel.int.sequence"}},
      {"sparse values", {{"tarnel.int.sparse", 0}},
       {"tarnel.int.for", "tarnel.int.zigzag", "tarnel.int.bitpacking", "tarnel.int.dict", "tarnel.int.runend",
        "tarnel.int.sequence", "tarnel.int.rle"}},
      {"list offsets", {{compressor::kRootStepName, 1}},
       {"tarnel.int.for", "tarnel.int.zigzag", "tarnel.int.bitpacking", "tarnel.int.sparse", "tarnel.int.runend",
        "tarnel.int.sequence", "tarnel.int.rle"}},
  };
  for (const Case& c : cases) {
    // The comparison includes order, so the expected names must follow the order of the scheme
    // list.
    EXPECT_EQ(offered(c.path), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnel::btrblocks
