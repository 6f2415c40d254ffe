// tn-random-filters: the random tables and filters of the filter
// differential test, for the benchmark that times each filter against
// DuckDB (bench/random_filters_vs_duckdb.sh).
//
//   tn-random-filters table SEED ROWS [sorted]   the table's SELECT, one line
//   tn-random-filters filters SEED COUNT          COUNT filters, one a line
//
// The filters are the first COUNT that the generator of seed SEED draws
// (the test draws those of 2 s and 2 s + 1 for its table of seed s, in
// random row order and sorted).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tarnel/testing/random_filters.hpp>

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if ((what != "table" && what != "filters") || argc < 4) {
    std::fprintf(stderr, "usage: %s table SEED ROWS [sorted] | filters SEED COUNT\n", argv[0]);
    return 2;
  }
  const uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  const uint64_t count = std::strtoull(argv[3], nullptr, 10);
  if (what == "table") {
    const bool sorted = argc > 4 && std::string(argv[4]) == "sorted";
    std::printf("%s\n", tarnel::test::random_filter_table_sql(seed, count, sorted).c_str());
    return 0;
  }
  tarnel::test::RandomFilterGenerator generator(seed);
  for (uint64_t n = 0; n < count; ++n) std::printf("%s\n", generator.predicate(3).c_str());
  return 0;
}
