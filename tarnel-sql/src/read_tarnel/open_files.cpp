#include "read_tarnel/open_files.hpp"

#include <optional>

#include <tarnel/array/arrow/dtype_to_arrow.hpp>
#include <tarnel/array/arrow/session.hpp>

#include "convert/visible_types.hpp"
#include "persistent/footer_cache.hpp"
#include "read_tarnel/arrow_columns.hpp"
#include "read_tarnel/shared_work.hpp"
#include "read_tarnel/throw_error.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// `opened`, the file at `path`, with its reader and its columns as DuckDB is
// shown them; a failure begins with `failed`.
OpenedFile opened_file(duckdb::ClientContext& context, const TarnelSession& session, const std::string& path,
                       OpenedTarnelFile opened, const std::string& failed) {
  TarnelFile& file = opened.file;
  if (!file.dtype().is_struct()) {
    throw duckdb::InvalidInputException(failed + "Expected struct dtype for schema conversion");
  }
  LayoutReaderRef reader =
      or_throw(layout_reader_of(context, path, opened), failed + "Failed to create layout reader: ");
  auto arrow_session = session.get_or_insert_default<ArrowSession>();
  DType named = duckdb_named(file.dtype());
  DType visible = duckdb_visible_dtype(named);
  arrow::Schema schema = at_duckdb_widths(
      or_throw(to_arrow_schema(*arrow_session, visible), failed + "Failed to convert dtype to arrow: "));
  return OpenedFile{path,
                    std::move(file),
                    std::move(reader),
                    std::move(named),
                    std::move(visible),
                    std::move(schema),
                    std::move(opened.in_use),
                    std::move(opened.local_file)};
}

// The opens of `files` (at `paths`) that failed because the file changed
// while its footer was read, made again. The footers are read after every
// file is opened, and a glob opens more files than the process keeps
// descriptors of: one closed before its footer was read is opened again by
// its path, and one renamed over meanwhile is another file. Each then reads
// the version its path names now, whole.
void open_changed_again(duckdb::ClientContext& context, const TarnelSession& session,
                        const std::vector<std::string>& paths, uint64_t initial_read_size,
                        std::vector<TarnelResult<OpenedTarnelFile>>& files) {
  for (int again = 1; again < kOpensOfAChangedFile; ++again) {
    std::vector<size_t> changed;
    std::vector<PreparedOpen> opens;
    for (size_t k = 0; k < files.size(); ++k) {
      if (files[k].ok() || !is_file_changed(files[k].error())) continue;
      TarnelResult<PreparedOpen> prepared = prepare_open(context, session, paths[k], initial_read_size);
      if (!prepared.ok()) {
        files[k] = TarnelResult<OpenedTarnelFile>(std::move(prepared).take_error());
        continue;
      }
      changed.push_back(k);
      opens.push_back(std::move(prepared).value());
    }
    if (changed.empty()) return;
    std::vector<TarnelResult<OpenedTarnelFile>> opened = open_prepared(context, session, std::move(opens));
    for (size_t k = 0; k < changed.size() && k < opened.size(); ++k) files[changed[k]] = std::move(opened[k]);
  }
}

}  // namespace

// Finding out how each file opens is a stat and the footer cache for a local
// file, or an open through DuckDB's file system, which may wait on a remote
// store: those run a few at once. The opens themselves then go to the
// runtime together.
std::vector<OpenedFile> open_files(duckdb::ClientContext& context, const TarnelSession& session,
                                   const std::vector<std::string>& paths, uint64_t initial_read_size,
                                   const std::string& step) {
  std::vector<std::optional<TarnelResult<PreparedOpen>>> prepared(paths.size());
  FirstFailure failure;
  const size_t helpers = helpers_for(paths.size());
  // Local files first: a stat each, far less than starting a thread, unless
  // there are many. The others may wait on a remote store.
  share_work(paths.size(), helpers, failure, [&](size_t index) {
    if (std::optional<PreparedOpen> open = prepare_local_open(context, paths[index], initial_read_size)) {
      prepared[index] = std::move(*open);
    }
  });
  std::vector<size_t> others;
  for (size_t index = 0; index < paths.size(); ++index) {
    if (!prepared[index] && !failure.moot(index)) others.push_back(index);
  }
  // `others` ascend: an index moot under a failure stays moot.
  share_work(others.size(), kOpenersAtOnce, [&](size_t other) {
    const size_t index = others[other];
    failure.attempt(index, [&] { prepared[index] = prepare_open(context, session, paths[index], initial_read_size); });
  });
  // Files past the first that failed to prepare are not opened.
  std::vector<PreparedOpen> opens;
  std::vector<std::string> opened_paths;
  std::vector<size_t> opened_index(paths.size(), paths.size());
  for (size_t index = 0; index < paths.size(); ++index) {
    if (failure.moot(index) || !prepared[index]->ok()) continue;
    opened_index[index] = opens.size();
    opened_paths.push_back(paths[index]);
    opens.push_back(std::move(*prepared[index]).value());
  }
  std::vector<TarnelResult<OpenedTarnelFile>> files = open_prepared(context, session, std::move(opens));
  open_changed_again(context, session, opened_paths, initial_read_size, files);
  // A file that changed while it was read says so under no step's name:
  // that step (the schema's inference, say) is not what failed.
  const auto failed = [&](size_t index, const TarnelError* error) {
    return (error != nullptr && is_file_changed(*error) ? std::string() : step) + failed_to_open(paths[index]);
  };
  // Each file's reader is built where the file is taken up, the first
  // failure in path order reported after.
  std::vector<std::optional<OpenedFile>> taken(paths.size());
  share_work(paths.size(), helpers, failure, [&](size_t index) {
    const TarnelResult<PreparedOpen>& preparing = *prepared[index];
    if (!preparing.ok()) throw duckdb::IOException(failed(index, &preparing.error()) + preparing.error().to_string());
    TarnelResult<OpenedTarnelFile>& file = files[opened_index[index]];
    const std::string prefix = failed(index, file.ok() ? nullptr : &file.error());
    taken[index] = opened_file(context, session, paths[index], or_throw(std::move(file), prefix), prefix);
  });
  failure.rethrow_if_failed();
  std::vector<OpenedFile> opened;
  opened.reserve(paths.size());
  for (std::optional<OpenedFile>& file : taken) opened.push_back(std::move(*file));
  return opened;
}

std::shared_ptr<const OpenedTable> table_file(const OpenedTable& table, OpenedFile& file,
                                              PartitionValues partition_values, uint64_t file_index,
                                              FileSpelling spelling) {
  return std::make_shared<const OpenedTable>(OpenedTable{
      .session = table.session,
      .runtime = table.runtime,
      .path = file.path,
      .reader = file.reader,
      .dtype = file.file.dtype(),
      .visible = table.visible,
      .schema = table.schema,
      .spelling = std::move(spelling),
      .types = table.types,
      .rows = file.file.row_count(),
      .statistics = std::nullopt,
      .max_in_flight = table.max_in_flight,
      .predicate_pushdown = table.predicate_pushdown,
      .in_every_file = {},
      .in_use = std::move(file.in_use),
      .partition_columns = table.partition_columns,
      .partition_values = std::move(partition_values),
      .file_index = file_index,
      .file = file.file,
      .local_file = std::move(file.local_file),
      .segments_in_memory = file.file.segments_in_memory(),
      .read_version = std::make_shared<ReadVersion>(),
  });
}

std::optional<FileSpelling> spelling_of_columns(const DType& want, const DType& has) {
  const StructFields& columns = want.as_struct_fields();
  const StructFields& own = has.as_struct_fields();
  if (columns.size() != own.size()) return std::nullopt;
  const std::vector<std::optional<size_t>> places = places_in(columns.names().span(), own.names().span());
  bool renamed = !spelled_alike(columns.names().span(), own.names().span());
  for (size_t index = 0; index < columns.size(); ++index) {
    const std::optional<DType> wanted = columns.field_by_index(index);
    const std::optional<DType> had = places[index] ? own.field_by_index(*places[index]) : std::nullopt;
    if (!wanted || !had || (!wanted->is_nullable() && had->is_nullable())) return std::nullopt;
    if (wanted->as_nullable() == had->as_nullable()) continue;
    // Members spelled otherwise.
    if (wanted->as_nullable() != named_as(*had, *wanted).as_nullable()) return std::nullopt;
    renamed = true;
  }
  return renamed ? FileSpelling::of(want, has) : FileSpelling();
}

}  // namespace tarnel::sql::read_tarnel
