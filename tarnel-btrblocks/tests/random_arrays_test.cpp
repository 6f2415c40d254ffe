// Random columns of every recipe (see random_columns.hpp), compressed by the
// cascading compressor with both strategies' scheme lists, at lengths that
// cross a block, the compressor's sampling threshold and a chunk: every
// kernel over the compressed tree (and over a slice of it that starts and
// ends inside blocks) answers as the canonical column does.
//
// A failure names its seed and the shortest prefix of that column that still
// fails. CI runs a fixed set of seeds; more is one environment variable:
//
//     TARNEL_RANDOM_SEEDS=200 build/release/tarnel-btrblocks/tarnel-btrblocks-tests --gtest_filter='*RandomArrays*'
//
// (TARNEL_RANDOM_SEED=<n> starts the seeds at n, to repeat one failure; any
// of the two also adds the longer lengths around the chunk and sampling
// sizes). The sanitizer build runs one seed by default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tarnel/array/array/depth_first.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/encodings/builtin_session.hpp"
#include "tarnel/testing/kernel_checks.hpp"
#include "tarnel/testing/pending_faults.hpp"
#include "tarnel/testing/random_columns.hpp"

namespace tarnel::btrblocks {
namespace {

using conformance::Difference;
using test::ColumnRecipe;

constexpr bool kSanitized = test::kSanitizedBuild;

uint64_t env_number(const char* name, uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? otherwise : std::strtoull(text, nullptr, 10);
}

bool long_run() { return std::getenv("TARNEL_RANDOM_SEEDS") != nullptr || std::getenv("TARNEL_RANDOM_SEED") != nullptr; }

std::vector<uint64_t> seeds() {
  const uint64_t first = env_number("TARNEL_RANDOM_SEED", 1);
  const uint64_t count = env_number("TARNEL_RANDOM_SEEDS", long_run() || kSanitized ? 1 : 2);
  std::vector<uint64_t> out;
  for (uint64_t s = first; s < first + count; ++s) out.push_back(s);
  return out;
}

// One row; either side of a 1,024-row block, which is also where the
// compressor stops measuring the whole column and starts sampling it; four
// blocks and a row (not in the sanitizer build). A long run adds no rows, two, one block, the chunk of
// 65,536 rows and a row, and either side of the length where the sample
// grows past sixteen slices.
std::vector<uint64_t> lengths() {
  std::vector<uint64_t> out{1, 1023, 1025};
  if (!kSanitized || long_run()) out.push_back(4097);
  if (long_run()) {
    for (const uint64_t more : {0, 2, 1024, 2049, 65537, 108799, 108801}) out.push_back(more);
  }
  return out;
}

// Fewer constants and casts past a block; the sanitizer build takes the
// quick pass for every column of more than one row.
bool quick(uint64_t len) { return len > (kSanitized ? 1 : 1024); }

struct Strategy {
  const char* name;
  std::shared_ptr<const CascadingCompressor> compressor;
};

const std::vector<Strategy>& strategies() {
  static const std::vector<Strategy> all{{"btrblocks", default_scheme_list().build()},
                                         {"compact", with_compact_schemes(default_scheme_list()).build()}};
  return all;
}

std::string tree_of(const ArrayRef& array) {
  std::string out;
  DepthFirstArrayIterator nodes(array);
  while (std::optional<ArrayRef> node = nodes.next()) {
    if (!out.empty()) out += " ";
    out += std::string(node->encoding_id().as_str());
  }
  return out;
}

class RandomArrays : public ::testing::TestWithParam<ColumnRecipe> {
 protected:
  RandomArrays() : session_(builtin_session()), ctx_(session_) {}

  // The first difference of the compressed column (and of a slice of it
  // inside blocks) from the canonical one, with the tree it was found in.
  Difference fault_of(const ArrayRef& column, const Strategy& strategy) {
    TarnelResult<ArrayRef> compressed = strategy.compressor->compress(column, ctx_);
    if (!compressed.ok()) return "does not compress: " + compressed.error().to_string();
    const ArrayRef tree = *compressed;
    if (Difference d = conformance::check_every_kernel([&] { return tree; }, column, {}, ctx_, quick(column.len()))) {
      return *d + " [" + tree_of(tree) + "]";
    }
    if (column.len() > 2000) {
      const uint64_t start = 700, stop = column.len() - 300;
      const ArrayRef want = *column.slice(start, stop);
      const TarnelResult<ArrayRef> slice = tree.slice(start, stop);
      if (!slice.ok()) return "does not slice: " + slice.error().to_string();
      const ArrayRef sliced = *slice;
      if (Difference d = conformance::check_every_kernel([&] { return sliced; }, want, {}, ctx_, true)) {
        return "in slice 700..len-300: " + *d + " [" + tree_of(sliced) + "]";
      }
    }
    return std::nullopt;
  }

  // The shortest prefix of `column` that still fails (by doubling, then halving the gap).
  uint64_t shortest_failing(const ArrayRef& column, const Strategy& strategy) {
    auto fails = [&](uint64_t n) { return fault_of(*column.slice(0, n), strategy).has_value(); };
    uint64_t pass = 0, fail = column.len();
    for (uint64_t n = 1; n < column.len(); n *= 2) {
      if (fails(n)) {
        fail = n;
        break;
      }
      pass = n;
    }
    while (fail - pass > 1) {
      const uint64_t mid = pass + (fail - pass) / 2;
      (fails(mid) ? fail : pass) = mid;
    }
    return fail;
  }

  // Every seed, length and strategy: the first fault, with how to repeat it.
  Difference first_fault() {
    const std::vector<uint64_t> all = seeds();
    for (const uint64_t seed : all) {
      for (const uint64_t len : lengths()) {
        const ArrayRef column = test::random_column(GetParam(), len, seed);
        for (const Strategy& strategy : strategies()) {
          if (Difference d = fault_of(column, strategy)) {
            return "seed " + std::to_string(seed) + " (TARNEL_RANDOM_SEED=" + std::to_string(seed) +
                   " TARNEL_RANDOM_SEEDS=1), " + strategy.name + ", length " + std::to_string(len) +
                   ", shortest failing prefix " + std::to_string(shortest_failing(column, strategy)) + ": " + *d;
          }
        }
      }
    }
    return std::nullopt;
  }

  TarnelSession session_;
  ExecutionCtx ctx_;
};

TEST_P(RandomArrays, EveryKernelAnswersAsTheCanonicalColumn) { TARNEL_EXPECT_NO_DIFFERENCE(first_fault()); }

INSTANTIATE_TEST_SUITE_P(Recipes, RandomArrays, ::testing::ValuesIn(test::column_recipes()),
                         [](const ::testing::TestParamInfo<ColumnRecipe>& info) { return test::recipe_name(info.param); });

}  // namespace
}  // namespace tarnel::btrblocks
