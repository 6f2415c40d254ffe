/*
 * Builds struct tables and turns them into the bytes of Tarnel files held in memory. write_file
 * runs the library's file writer on the fuzz session's runtime, with VectorWrite as the sink, and
 * hands back what it collected. one_column and mixed_table supply the tables as structs, whose
 * fields become the file's columns; the mixed one is computed from the row index alone, so a given
 * n yields the same values each time.
 */
#include "seed_files.hpp"

#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/file/strategy/write_strategy.hpp>
#include <tarnel/file/writer/array_stream.hpp>
#include <tarnel/file/writer/file_writer.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/io/write.hpp>

#include "tarnel/fuzz/targets.hpp"
#include "tarnel/testing/columns.hpp"

namespace tarnel::fuzz {
namespace {

class VectorWrite final : public TarnelWrite {
 public:
  asio::awaitable<TarnelResult<ByteBuffer>> write_all(ByteBuffer buffer) override {
    bytes.insert(bytes.end(), buffer.begin(), buffer.end());
    co_return buffer;
  }
  asio::awaitable<TarnelResult<void>> flush() override { co_return TarnelResult<void>{}; }
  std::vector<uint8_t> bytes;
};

}  // namespace

TarnelResult<std::vector<uint8_t>> write_file(const ArrayRef& table, btrblocks::CompressorBuilder schemes) {
  const TarnelSession& session = fuzz_session();
  LayoutStrategyRef strategy = WriteStrategyBuilder().with_compressor(std::move(schemes)).with_concurrency(2).build();
  std::vector<TarnelResult<ArrayRef>> chunks;
  chunks.push_back(table);
  VectorWrite target;
  // block_on returns only when the write has ended, which keeps the local target alive for as long
  // as the writer refers to it. On an error the partial bytes are dropped with it.
  TN_TRY(block_on(runtime_handle(session), TarnelWriteOptions(session).with_strategy(strategy)
                                               .write(target, array_stream_of(table.dtype(), std::move(chunks)))));
  // The move is needed: bytes is a member of a local, which a plain return would copy.
  return std::move(target.bytes);
}

TarnelResult<ArrayRef> one_column(const ArrayRef& column) {
  const StructFields fields = StructFields::from_pairs({{"c", column.dtype()}});
  return StructArray::try_new_with_fields({column}, fields, column.len(), Validity::non_nullable());
}

ArrayRef mixed_table(size_t n) {
  std::vector<int64_t> ids, stamps;
  std::vector<int32_t> runs, sparse;
  std::vector<double> prices;
  std::vector<std::optional<int16_t>> counts;
  std::vector<bool> flags;
  test::StringRows words;
  const char* vocabulary[] = {"alpha", "beta", "gamma", "delta", "a somewhat longer street name", "x"};
  for (size_t i = 0; i < n; ++i) {
    ids.push_back(static_cast<int64_t>(i));
    stamps.push_back(1'700'000'000'000 + static_cast<int64_t>(i) * 1000 + static_cast<int64_t>(i % 7));
    // Runs of 100 equal values: rows 200 to 299 all hold 2.
    runs.push_back(static_cast<int32_t>(i / 100));
    // Zero except at multiples of 97, where the row's own index stands: row 194 holds 194.
    sparse.push_back(i % 97 == 0 ? static_cast<int32_t>(i) : 0);
    prices.push_back(static_cast<double>(i % 40) * 0.25 + 10.0);
    counts.push_back(i % 5 == 0 ? std::nullopt : std::optional<int16_t>(static_cast<int16_t>(i % 300)));
    flags.push_back(i % 3 == 0);
    if (i % 11 == 0) {
      words.push_back(std::nullopt);
    } else {
      // Row 45 gives "delta5", from 45 % 6 = 3 and 45 % 40 = 5. The pair repeats every 120 rows,
      // so longer tables hold no more than 120 distinct words.
      words.push_back(std::string(vocabulary[i % 6]) + std::to_string(i % 40));
    }
  }
  const ArrayRef point_x = test::prim(runs);
  const ArrayRef point_label = test::strings(words);
  const StructFields point_fields = StructFields::from_pairs({{"x", point_x.dtype()}, {"label", point_label.dtype()}});
  const ArrayRef point = tarnel_expect(
      StructArray::try_new_with_fields({point_x, point_label}, point_fields, n, Validity::non_nullable()), "point");
  // Same order as the names below, which take their types by index; a column moved here without
  // its name would be stored under another.
  std::vector<ArrayRef> columns = {test::prim(ids),      test::prim(stamps), test::prim(runs),
                                   test::prim(sparse),   test::prim(prices), test::nullable(counts),
                                   test::bools(flags),   test::strings(words), point};
  const StructFields fields = StructFields::from_pairs({{"id", columns[0].dtype()},
                                                        {"ts", columns[1].dtype()},
                                                        {"run", columns[2].dtype()},
                                                        {"sparse", columns[3].dtype()},
                                                        {"price", columns[4].dtype()},
                                                        {"count", columns[5].dtype()},
                                                        {"flag", columns[6].dtype()},
                                                        {"word", columns[7].dtype()},
                                                        {"point", columns[8].dtype()}});
  // fields has already read the types out of columns, so the move must stay after it.
  return tarnel_expect(StructArray::try_new_with_fields(std::move(columns), fields, n, Validity::non_nullable()),
                       "mixed table");
}

}  // namespace tarnel::fuzz
