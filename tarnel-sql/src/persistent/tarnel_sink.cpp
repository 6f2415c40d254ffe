#include "persistent/tarnel_sink.hpp"

#include <duckdb/common/file_system.hpp>
#include <duckdb/execution/operator/persistent/physical_copy_to_file.hpp>
#include <duckdb/main/extension/extension_loader.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include <tarnel/array/arrow/dtype_from_arrow.hpp>
#include <tarnel/array/arrow/session.hpp>
#include <tarnel/file/strategy/write_strategy.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "duckdb_allocator.hpp"
#include "local_path.hpp"
#include "persistent/closing_files.hpp"
#include "persistent/copy_folder_file_system.hpp"
#include "persistent/copy_query.hpp"
#include "persistent/file_write.hpp"
#include "read_tarnel/statement_reads.hpp"
#include "tarnel_function_info.hpp"

namespace tarnel::sql {
namespace {

constexpr const char* kCopyFunctionName = "tarnel";

// The cells (rows times columns) that the closing files beyond the first few
// may still hold between them: about as much as two batches of 64 columns.
constexpr uint64_t kClosingCells = uint64_t{2} * kBatchRows * 64;
// The cells that kept partition files (ClosingFiles) may have been handed
// between them: 16M, about two hundred MB of DuckDB's vectors. On four
// threads (partitioned_copy.hpp) each flushes more rows at once, and under
// 8M the flights of 3M rows by (origin, destination) went to 1,517 files
// of 724 partitions, at no less memory than in one file each.
constexpr uint64_t kKeptCells = uint64_t{1} << 24;

const char* overwrite_option(duckdb::CopyOverwriteMode mode) {
  return mode == duckdb::CopyOverwriteMode::COPY_OVERWRITE ? "OVERWRITE" : "OVERWRITE_OR_IGNORE";
}

size_t worker_threads(const TarnelSession& session) { return runtime_handle(session).upgrade()->worker_threads(); }

// Kept partition files: a local file being written holds no descriptor
// between its writes, so the descriptor limit does not bound them; a quarter
// of it did, and under the usual 1,024 a COPY by 1,341 partitions wrote four
// files each and trained a compressor for every one.
constexpr size_t kMostKeptFiles = 4096;

// DuckDB's freed memory is handed back every 1M cells (about 10 MB of its
// vectors) that the files take or close with: DuckDB frees a partition's
// buffers as it hands them over, and the files keep the rows of most of
// them. Every 4M cells, the flights of 3M rows by (origin, month) peaked
// 8% higher, in no less time.
constexpr uint64_t kCellsPerRelease = uint64_t{1} << 20;

// From two files a worker closing at once, to sixteen while they are small.
// With `keep_every_file`, no bound closes a kept file before the COPY's last
// close (keep_every_closed_file).
std::shared_ptr<ClosingFiles> closing_files(const TarnelSession& session,
                                            std::shared_ptr<DuckDBMemoryRelease> freed_memory, bool keep_every_file) {
  const size_t workers = std::max<size_t>(1, worker_threads(session));
  return std::make_shared<ClosingFiles>(
      ClosingFiles::Bounds{.fewest_closing = 2 * workers,
                           .most_closing = 16 * workers,
                           .closing_cells = kClosingCells,
                           .most_kept = keep_every_file ? std::numeric_limits<size_t>::max() : kMostKeptFiles,
                           .kept_cells = keep_every_file ? std::numeric_limits<uint64_t>::max() : kKeptCells},
      std::move(freed_memory));
}

// Whether the files DuckDB closes and opens again for one partition of
// `copy` continue one file (ClosingFiles): no size bound splits them, and
// DuckDB's answer gives no statistics of each file. The files it names with
// RETURN_FILES are those it opened, of which the answer keeps those written
// (partitioned_copy.hpp).
bool continues_partition_files(const duckdb::PhysicalCopyToFile& copy) {
  return copy.partition_output && !copy.rotate && !copy.file_size_bytes.IsValid() &&
         (copy.return_type == duckdb::CopyFunctionReturnType::CHANGED_ROWS ||
          copy.return_type == duckdb::CopyFunctionReturnType::CHANGED_ROWS_AND_FILE_LIST);
}

struct SinkBindData final : duckdb::FunctionData {
  SinkBindData(TarnelSession session, DType dtype, std::shared_ptr<const BatchFormat> batches, std::string target,
               std::shared_ptr<const read_tarnel::FilesRead> reads)
      : session(std::move(session)),
        format(std::make_shared<const RowFormat>(RowFormat{std::move(dtype), std::move(batches), this->session})),
        strategy(WriteStrategyBuilder(this->session).with_concurrency(worker_threads(this->session)).build()),
        copy(std::make_shared<const CopyFolderClaim>(std::move(target), std::move(reads))),
        freed_memory(std::make_shared<DuckDBMemoryRelease>(kCellsPerRelease)) {}

  duckdb::unique_ptr<duckdb::FunctionData> Copy() const override { return duckdb::make_uniq<SinkBindData>(*this); }
  bool Equals(const duckdb::FunctionData& other) const override { return &other == this; }

  TarnelSession session;
  // How the writers take the rows, shared by the files and the copies DuckDB makes.
  std::shared_ptr<const RowFormat> format;
  // One for every file: a COPY … PARTITION_BY writes thousands.
  LayoutStrategyRef strategy;
  // All shared by the copies DuckDB makes. The claim on the target's folders
  // lasts as long as the statement, and its address names the COPY among
  // those of a query; it knows the files the COPY's query reads.
  std::shared_ptr<const CopyFolderClaim> copy;
  std::shared_ptr<DuckDBMemoryRelease> freed_memory;
  std::shared_ptr<OutputPlace> place = std::make_shared<OutputPlace>();
  // Set as the plan is made (keep_every_closed_file).
  bool keep_every_file = false;

  // The COPY's execution in the query running on `context`.
  std::shared_ptr<CopyExecution> execution(duckdb::ClientContext& context) const {
    // A transaction begun by the caller commits after the COPY's query has
    // ended, when nothing of the COPY is left to put its file in place.
    const bool own_transaction = context.transaction.IsAutoCommit();
    return CopyQuery::of(context)->execution(copy.get(), [&](std::shared_ptr<MadeFolders> folders) {
      return CopyExecution{std::make_shared<CopyPaths>(copy->target(), std::move(folders), own_transaction),
                           closing_files(session, freed_memory, keep_every_file)};
    });
  }
};

// A file as DuckDB opens it. The file written is made at its first rows or
// its close: a partition's file continues the one kept for the partition
// (ClosingFiles) when there is one.
class SinkFile final : public duckdb::GlobalFunctionData {
 public:
  SinkFile(duckdb::ClientContext& context, const SinkBindData& bind, const CopyExecution& execution, std::string path)
      : db_(duckdb::DatabaseInstance::GetDatabase(context)),
        session_(bind.session),
        strategy_(bind.strategy),
        format_(bind.format),
        paths_(execution.paths),
        freed_memory_(bind.freed_memory),
        closing_(execution.closing),
        place_(bind.place),
        copy_(bind.copy),
        path_(std::move(path)) {
    paths_->register_path(path_);
    closing_->opened();
  }

  ~SinkFile() override {
    if (!finished_) {
      paths_->failed();
      file_.reset();
      closing_->abandoned();
    }
  }

  // DuckDB drops a file whose opening threw, and another of its threads may
  // open the same partition's path next: that one fails by the same cause,
  // not as a second file at one path.
  void operator_known(const duckdb::PhysicalOperator& op) {
    try {
      prepare_for(op.Cast<duckdb::PhysicalCopyToFile>());
    } catch (...) {
      paths_->unregister_unmade(path_);
      throw;
    }
  }

  // The COPY's options, what it reads and what killed writers left, before
  // any row comes.
  void prepare_for(const duckdb::PhysicalCopyToFile& copy) {
    // DuckDB writes a COPY onto an existing file as its `tmp_<name>`, and
    // then moves that onto the file: the file replaces another all the same.
    replaces_later_ = copy.use_tmp_file;
    // DuckDB finds a COPY's folder empty as the COPY starts, and another may
    // write the same paths after that: without OVERWRITE or
    // OVERWRITE_OR_IGNORE no file replaces one there, and the COPY that
    // finds its path taken fails rather than drop the other's rows.
    in_folder_ = copy.partition_output || copy.per_thread_output;
    never_replaces_ = in_folder_ &&
                      copy.overwrite_mode != duckdb::CopyOverwriteMode::COPY_OVERWRITE &&
                      copy.overwrite_mode != duckdb::CopyOverwriteMode::COPY_OVERWRITE_OR_IGNORE;
    // A file of a COPY into a folder goes in place while the query may still
    // read: never over one it reads. The others go in place once the query
    // has ended (CopyPaths::place_at_commit).
    if (in_folder_ && !never_replaces_) {
      if (const std::optional<std::string> read = copy_->read_at(path_)) {
        throw duckdb::IOException(fmt::format("{}: {} would replace {}, which the COPY's own query reads",
                                              copy_->target(), overwrite_option(copy.overwrite_mode), *read));
      }
    }
    // DuckDB lists a folder's content only without an overwrite option or
    // with OVERWRITE: with the others, what killed writers left in a
    // partition's folder goes as the COPY comes to it.
    if (in_folder_ && (copy.overwrite_mode == duckdb::CopyOverwriteMode::COPY_APPEND ||
                       copy.overwrite_mode == duckdb::CopyOverwriteMode::COPY_OVERWRITE_OR_IGNORE)) {
      paths_->remove_leftovers_in_folder_of(path_);
    }
    if (replaces_later_ && !in_folder_ && TmpFileClaim::names_tmp_file(path_)) {
      claim_tmp_file();
    }
    if (continues_partition_files(copy)) key_ = std::filesystem::path(path_).parent_path().string();
  }

  // The rows come as DuckDB flushes its buffers of them, which it frees
  // after: they count towards handing that memory back.
  void append(duckdb::DataChunk& chunk) {
    if (chunk.size() == 0) return;
    closing_->throw_if_failed();
    freed_memory_->count(chunk.size() * format_->types().size());
    auto copy = std::make_shared<duckdb::DataChunk>();
    copy->Initialize(c_heap_allocator(), format_->types(), chunk.size());
    chunk.Copy(*copy);
    std::lock_guard lock(mutex_);
    if (auto failure = file().append(copy)) fail(std::move(*failure));
  }

  // Rows that a thread sinking into this file alone among many made into an
  // array (ordered_copy.hpp), handed on in the query's order.
  void append(ArrayRef array) {
    closing_->throw_if_failed();
    freed_memory_->count(array.len() * format_->types().size());
    std::lock_guard lock(mutex_);
    if (auto failure = file().append(std::move(array))) fail(std::move(*failure));
  }

  const std::shared_ptr<const RowFormat>& format() const { return format_; }

  // The file closes while DuckDB goes on (ClosingFiles); the COPY's last
  // close reports whether every file was written.
  void finish() {
    std::unique_ptr<FileWrite> closed;
    {
      std::lock_guard lock(mutex_);
      file();
      closed = std::move(file_);
      finished_ = true;
    }
    try {
      closing_->close(std::move(closed), key_);
    } catch (...) {
      paths_->failed();
      throw;
    }
  }

 private:
  // DuckDB keeps a file among its open ones when closing it threw, and may
  // hand it rows or close it again: that gets the COPY's failure.
  FileWrite& file() {
    if (finished_) {
      closing_->throw_if_failed();
      throw duckdb::IOException("Failed to write Tarnel file: the file was already closed");
    }
    if (!file_ && !key_.empty()) file_ = closing_->take_kept(key_);
    if (!file_) {
      file_ = std::make_unique<FileWrite>(
          db_, session_, strategy_, format_, place_, paths_,
          FileWrite::Target{path_, replaces_later_, never_replaces_, in_folder_, claim_});
    }
    return *file_;
  }

  // Claimed before any row comes, so that a second COPY onto the file
  // fails at once. A name that another file system serves is its own; one
  // where no probe can be made (/proc/self/fd/N of a regular file) is local
  // when its target is, and the claim reports why it cannot be made.
  void claim_tmp_file() {
    const TarnelResult<bool> local = place_->serves_locally(db_, path_, runtime_handle(session_));
    if (local.ok() ? !*local : !TmpFileClaim::target_is_here(path_)) return;
    TarnelResult<std::shared_ptr<TmpFileClaim>> claimed = TmpFileClaim::claim(path_, paths_->places_at_commit());
    if (!claimed.ok()) throw duckdb::IOException(create_failure(claimed.error()));
    claim_ = std::move(claimed).value();
  }

  [[noreturn]] void fail(std::string failure) {
    paths_->failed();
    file_.reset();
    finished_ = true;
    closing_->abandoned();
    closing_->failed(std::move(failure));
    closing_->throw_if_failed();
    throw duckdb::IOException("Failed to write Tarnel file: the writer ended early");
  }

  duckdb::DatabaseInstance& db_;
  TarnelSession session_;
  LayoutStrategyRef strategy_;
  std::shared_ptr<const RowFormat> format_;
  // DuckDB may drop its bind data before the file; the paths go last, as there.
  std::shared_ptr<CopyPaths> paths_;
  std::shared_ptr<DuckDBMemoryRelease> freed_memory_;
  std::shared_ptr<ClosingFiles> closing_;
  std::shared_ptr<OutputPlace> place_;
  std::shared_ptr<const CopyFolderClaim> copy_;
  const std::string path_;
  std::string key_;  // the partition's, when its files may merge
  bool replaces_later_ = false;  // the file is moved onto another once committed
  bool never_replaces_ = false;  // the commit fails where a file is at the path
  bool in_folder_ = false;       // a file of a COPY into a folder: a link at its path is not gone through
  // Held until DuckDB has moved the file onto its target, or given up.
  std::shared_ptr<TmpFileClaim> claim_;
  std::mutex mutex_;  // DuckDB may sink from several threads when it writes one file per thread
  std::unique_ptr<FileWrite> file_;
  bool finished_ = false;  // closed, or failed
};

duckdb::unique_ptr<duckdb::FunctionData> bind(duckdb::ClientContext& context, duckdb::CopyFunctionBindInput& input,
                                              const duckdb::vector<std::string>& names,
                                              const duckdb::vector<duckdb::LogicalType>& types) {
  for (const auto& [name, values] : input.info.options) {
    // A Tarnel file compresses its own columns; the file as a whole never is.
    if (duckdb::StringUtil::CIEquals(name, "compression")) {
      const std::string kind = values.size() == 1 ? duckdb::StringUtil::Lower(values[0].ToString()) : "";
      if (kind == "none" || kind == "uncompressed") continue;
      // An invalid-input error, not an internal one: DuckDB takes internal errors as fatal to the database.
      throw duckdb::InvalidInputException("Tarnel does not support file level compression.");
    }
    throw duckdb::BinderException("Unrecognized option for COPY TO Tarnel: " + name);
  }
  TarnelSession session = registered_session(context);
  auto batches = BatchFormat::make(types, names, context.GetClientProperties());
  if (!batches.ok()) {
    throw duckdb::InvalidInputException("Failed to derive Tarnel DType from writer schema: " +
                                        batches.error().to_string());
  }
  auto arrow_session = session.get_or_insert_default<ArrowSession>();
  auto dtype = dtype_from_arrow_schema(*arrow_session, (*batches)->schema.fields());
  if (!dtype.ok()) {
    throw duckdb::InvalidInputException("Failed to derive Tarnel DType from writer schema: " +
                                        dtype.error().to_string());
  }
  // DuckDB binds the COPY after its query: the files that query reads. The
  // target as DuckDB's COPY names it in every path it touches: with `~`
  // expanded; a local file URL as the path it names, as every path of the
  // COPY's is taken.
  return duckdb::make_uniq<SinkBindData>(
      std::move(session), std::move(dtype).value(), std::move(batches).value(),
      named_local_path(duckdb::FileSystem::GetFileSystem(context).ExpandPath(input.info.file_path)),
      read_tarnel::FilesRead::of_statement(context));
}

duckdb::unique_ptr<duckdb::GlobalFunctionData> init_global(duckdb::ClientContext& context, duckdb::FunctionData& bind,
                                                           const std::string& path) {
  const auto& copy = bind.Cast<SinkBindData>();
  return duckdb::make_uniq<SinkFile>(context, copy, *copy.execution(context), local_path(path));
}

duckdb::unique_ptr<duckdb::LocalFunctionData> init_local(duckdb::ExecutionContext&, duckdb::FunctionData&) {
  return duckdb::make_uniq<duckdb::LocalFunctionData>();
}

void sink(duckdb::ExecutionContext&, duckdb::FunctionData&, duckdb::GlobalFunctionData& file,
          duckdb::LocalFunctionData&, duckdb::DataChunk& input) {
  file.Cast<SinkFile>().append(input);
}

void combine(duckdb::ExecutionContext&, duckdb::FunctionData&, duckdb::GlobalFunctionData&,
             duckdb::LocalFunctionData&) {}

void finalize(duckdb::ClientContext&, duckdb::FunctionData&, duckdb::GlobalFunctionData& file) {
  file.Cast<SinkFile>().finish();
}

void initialize_operator(duckdb::GlobalFunctionData& file, const duckdb::PhysicalOperator& op) {
  file.Cast<SinkFile>().operator_known(op);
}

// One thread sinks into the file, in the order of the query's rows.
duckdb::CopyFunctionExecutionMode execution_mode(bool, bool) {
  return duckdb::CopyFunctionExecutionMode::REGULAR_COPY_TO_FILE;
}

}  // namespace

bool is_tarnel_copy(const duckdb::CopyFunction& function) { return function.name == kCopyFunctionName; }

std::shared_ptr<const RowFormat> row_format_of(duckdb::GlobalFunctionData& file) {
  return file.Cast<SinkFile>().format();
}

void append_rows(duckdb::GlobalFunctionData& file, ArrayRef rows) { file.Cast<SinkFile>().append(std::move(rows)); }

bool keep_every_closed_file(duckdb::PhysicalCopyToFile& copy) {
  if (!is_tarnel_copy(copy.function) || !continues_partition_files(copy)) return false;
  copy.bind_data->Cast<SinkBindData>().keep_every_file = true;
  return true;
}

bool copy_wrote(duckdb::ClientContext& context, const duckdb::FunctionData& bind, const std::string& path) {
  return bind.Cast<SinkBindData>().execution(context)->paths->wrote(local_path(path));
}

void register_tarnel_copy(duckdb::ExtensionLoader& loader) {
  duckdb::CopyFunction function(kCopyFunctionName);
  function.copy_to_bind = bind;
  function.copy_to_initialize_global = init_global;
  function.copy_to_initialize_local = init_local;
  function.copy_to_sink = sink;
  function.copy_to_combine = combine;
  function.copy_to_finalize = finalize;
  function.execution_mode = execution_mode;
  function.initialize_operator = initialize_operator;
  function.extension = "tarnel";
  loader.RegisterFunction(function);
  register_copy_folder_file_system(loader.GetDatabaseInstance());
}

}  // namespace tarnel::sql
