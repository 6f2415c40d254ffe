/*
 * Checks which schemes a cascading compressor will consider for an array at a given place in the
 * cascade. The path in the context decides: a scheme drops out when it does not match the array,
 * when it is already on the path, or when a rule of its own, of an ancestor or of the root bars
 * it. Each test sets the path by hand and asks for the list without compressing anything.
 */
#include <gtest/gtest.h>

#include "fake_schemes.hpp"
#include "tarnel/compressor/dict_schemes.hpp"
#include "tarnel/encodings/builtin_session.hpp"

namespace tarnel::compressor {
namespace {

using test::Fake;

std::vector<std::string_view> names(const std::vector<SchemeRef>& schemes) {
  std::vector<std::string_view> out;
  for (SchemeRef s : schemes) out.push_back(s->id().name);
  return out;
}

Canonical some_ints() {
  return *Canonical::try_from_array(PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable()).into_array());
}

TEST(EligibleSchemes, PathRules) {
  test::reset_fakes();
  // a bars b below its child 1; c may not sit below children 0 and 2 of a.
  Fake<0>::script.child_exclusions = {{SchemeId{"fake.b"}, ChildSelector::one(1)}};
  Fake<2>::script.ancestor_exclusions = {{SchemeId{"fake.a"}, ChildSelector::many({0, 2})}};
  // fake.d matches nothing, so it is missing from every expected list, even on an empty path.
  Fake<3>::script.matches = false;
  const CascadingCompressor compressor(test::fake_list(4));
  struct Case {
    std::vector<CascadeStep> path;
    std::vector<std::string_view> eligible;
  };
  // A rule reaches past direct children: below child 1 of fake.a, fake.b stays barred under a
  // further fake.x step. The child index matters too, since child 1 bars fake.b while children 0
  // and 2 bar fake.c. In the last case both fake.b and fake.a are on the path, and child 3 is
  // covered by neither rule, which leaves fake.c.
  const std::vector<Case> cases = {
      {{}, {"fake.a", "fake.b", "fake.c"}},
      {{{"fake.a", 1}}, {"fake.c"}},
      {{{"fake.a", 0}}, {"fake.b"}},
      {{{"fake.a", 2}}, {"fake.b"}},
      {{{"fake.a", 1}, {"fake.x", 0}}, {"fake.c"}},
      {{{"fake.x", 1}}, {"fake.a", "fake.b", "fake.c"}},
      {{{"fake.c", 5}}, {"fake.a", "fake.b"}},
      {{{"fake.b", 0}, {"fake.a", 3}}, {"fake.c"}},
  };
  for (const Case& c : cases) {
    CompressorContext ctx;
    ctx.path = c.path;
    EXPECT_EQ(names(compressor.eligible_schemes(some_ints(), ctx)), c.eligible) << ctx.fmt_display_path();
  }
}

TEST(EligibleSchemes, RootRuleKeepsIntDictFromListOffsetsOnly) {
  const CascadingCompressor compressor({&int_dict_scheme()});
  struct Case {
    std::vector<CascadeStep> path;
    bool eligible;
  };
  const std::vector<Case> cases = {
      {{{kRootStepName, 1}}, false},
      {{{kRootStepName, 1}, {"fake.x", 0}}, false},
      {{{kRootStepName, 2}}, true},
      {{{"fake.x", 0}, {kRootStepName, 1}}, true},  // root rules apply to the first step only
      {{{"tarnel.int.dict", 0}}, false},             // never twice on a path
  };
  for (const Case& c : cases) {
    CompressorContext ctx;
    ctx.path = c.path;
    EXPECT_EQ(compressor.eligible_schemes(some_ints(), ctx).size(), c.eligible ? 1u : 0u) << ctx.fmt_display_path();
  }
}

TEST(EligibleSchemes, DictionaryChildRules) {
  // All four dictionary schemes are offered, but the array holds integers, so the size of the list
  // is 1 or 0 depending on the integer dictionary alone.
  const CascadingCompressor compressor(
      {&int_dict_scheme(), &float_dict_scheme(), &string_dict_scheme(), &binary_dict_scheme()});
  struct Case {
    std::string_view parent;
    uint64_t child;
    bool int_dict_eligible;
  };
  const std::vector<Case> cases = {
      {"tarnel.float.dict", 0, false}, {"tarnel.float.dict", 1, false}, {"tarnel.string.dict", 1, false},
      {"tarnel.string.dict", 0, true}, {"tarnel.binary.dict", 1, false},
  };
  for (const Case& c : cases) {
    CompressorContext ctx;
    // The extra fake.x step puts the array one level below the dictionary's child, so the rule has
    // to hold for deeper descendants as well.
    ctx.path = {{c.parent, c.child}, {"fake.x", 0}};
    EXPECT_EQ(compressor.eligible_schemes(some_ints(), ctx).size(), c.int_dict_eligible ? 1u : 0u)
        << ctx.fmt_display_path();
  }
}

}  // namespace
}  // namespace tarnel::compressor
