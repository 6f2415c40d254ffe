// `tn convert FILE [-s btrblocks|compact] [-q]`: Parquet in, Tarnel out.
#include <fmt/format.h>

#include "convert/parquet_array_stream.hpp"
#include "convert/output_path.hpp"
#include "tarnel/array/arrow/dtype_from_arrow.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/file/strategy/write_strategy.hpp"
#include "tarnel/file/writer/file_writer.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/io/std_file.hpp"
#include "tarnel/sql/copy_leftovers.hpp"
#include "tarnel/sql/database_settings.hpp"
#include "tarnel/tui/commands.hpp"
#include "tarnel/utils/escape.hpp"
#include "terminal_output.hpp"

namespace tarnel::tui {

CommandResult exec_convert(const TarnelSession& session, const ConvertArgs& args) {
  if (!args.quiet) {
    print_to_stderr(fmt::format("Converting input Parquet file: {}\n", terminal_text(args.file)));
  }
  const std::string output = tarnel_output_path(args.file);
  // Writing over the input would destroy it before it is read.
  if (same_file(args.file, output)) {
    return ErrorReport(TarnelError::invalid_argument(
        fmt::format("Output file {} is the input file; rename the input first", output)));
  }

  RuntimeHandle handle = runtime_handle(session);
  const size_t workers = handle.upgrade()->worker_threads();
  auto reader = ParquetBatchReader::open(sql::database_settings(session), args.file, sql::kParquetBatchRows,
                                         parquet_reading_threads(workers));
  if (!reader.ok()) return ErrorReport(reader.error());
  std::shared_ptr<ParquetBatchReader> shared_reader = std::move(reader).value();

  // A file whose columns cannot be held fails for that, whatever its row
  // count says: the row count matters only to the progress bar. The
  // conversion names its own failure ("arrow schema to dtype").
  auto dtype = dtype_from_arrow_schema(shared_reader->schema().fields());
  if (!dtype.ok()) return ErrorReport(dtype.error());
  std::shared_ptr<ProgressBar> progress;
  if (!args.quiet) {
    if (shared_reader->row_count() < 0) {
      return ErrorReport(TarnelError::from_try_from_int().with_context("negative row count?"));
    }
    progress = std::make_shared<ProgressBar>((static_cast<uint64_t>(shared_reader->row_count()) + 8191) >> 13);
  }
  // The stream holds the only reference, so that it can close the file as soon as it is read.
  ArrayStreamPtr stream = parquet_array_stream(std::move(shared_reader), std::move(dtype).value(), session, progress);

  btrblocks::CompressorBuilder schemes = btrblocks::default_scheme_list();
  if (args.strategy == ConvertStrategy::Compact) schemes = btrblocks::with_compact_schemes(std::move(schemes));
  LayoutStrategyRef strategy = WriteStrategyBuilder(session)
                                   .with_compressor(std::move(schemes))
                                   .with_concurrency(workers)
                                   .build();

  // As a COPY onto the name would, what a killed one left there goes (the
  // writer removes its own kind's leftovers as it is made).
  sql::remove_copy_leftovers_of(output);
  auto target = LocalFileWrite::create(output, handle);
  if (!target.ok()) return ErrorReport(target.error());
  auto options = TarnelWriteOptions(session).with_strategy(strategy);
  auto written = block_on(handle, std::move(options).write(**target, std::move(stream)));
  if (!written.ok()) return ErrorReport(written.error());  // the temporary file goes with `target`
  auto committed = block_on(handle, (*target)->commit());
  if (!committed.ok()) return ErrorReport(committed.error());
  return std::monostate{};
}

}  // namespace tarnel::tui
