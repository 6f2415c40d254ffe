/*
 * Reads a Parquet file through an in-memory DuckDB and hands it out as Arrow batches cut at row
 * group boundaries. `open` starts the database and opens the file, then `open_reader` collects the
 * row count, row group sizes and column nullability before it starts the streaming SELECT that
 * `next` draws from. `State` keeps the stream, the current chunk and the offset into it between
 * calls, since DuckDB's chunks and the batches differ in size. Once the input is open, DuckDB's
 * errors go through `duckdb_error`.
 */
#include "tarnel/tui/parquet_batch_reader.hpp"

// DuckDB's header defines the Arrow C structs under its own guard: first.
#include <duckdb.hpp>
#include <duckdb/common/arrow/arrow_appender.hpp>
#include <duckdb/common/arrow/arrow_converter.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <deque>

#include "tarnel/array/arrow/c_schema.hpp"

namespace tarnel::tui {
namespace {

// The path as an SQL string literal: quotes doubled, so no path can end the literal.
std::string sql_literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\0') break;  // a path cannot hold NUL; never let one truncate the statement silently
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

// Expects the schema depth first: node 0 is the root and each node is followed by its descendants.
// The result has one entry per direct child of the root, or fewer if the list ends early.
std::vector<bool> required_top_level_columns(std::span<const ParquetSchemaNode> nodes) {
  std::vector<bool> required;
  if (nodes.empty()) return required;
  // A negative count is taken as no children, so it cannot upset the sum in `pending`.
  auto children_of = [&](size_t i) { return std::max<int64_t>(nodes[i].num_children, 0); };
  size_t i = 1;
  // For the nodes root(2), a(2), a.x, a.y, b: at a, `pending` goes 2, 1, 0 while `i` passes a.x
  // and a.y, so the next turn lands on b and the result has two entries.
  for (int64_t column = 0; column < children_of(0) && i < nodes.size(); ++column) {
    required.push_back(nodes[i].repetition == "REQUIRED");
    // Skip the column's subtree: `pending` counts nodes still to visit.
    int64_t pending = children_of(i++);
    while (pending > 0 && i < nodes.size()) pending += children_of(i++) - 1;
  }
  return required;
}

// DuckDB expands glob patterns in file names ("x[1].parquet" would read
// "x1.parquet", "*" several files). Reading through a descriptor of the file
// we opened ourselves names exactly that file, whatever its name holds.
class OpenedInput {
 public:
  static TarnelResult<OpenedInput> open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TarnelError::from_io(errno, "Failed to open " + path);
    return OpenedInput(fd, path);
  }
  // The source is left with -1 and closes nothing. The descriptor number does not change, so
  // `descriptor_path` gives the same name after a move.
  OpenedInput(OpenedInput&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  OpenedInput& operator=(OpenedInput&&) = delete;
  ~OpenedInput() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The name DuckDB opens.
  std::string descriptor_path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  // DuckDB's messages name the descriptor; show the user's path instead.
  std::string user_text(std::string message) const {
    const std::string alias = descriptor_path();
    // The search resumes after the inserted path: a path that itself contains the alias would
    // otherwise be replaced again and again without end.
    for (size_t at = message.find(alias); at != std::string::npos; at = message.find(alias, at + path_.size())) {
      message.replace(at, alias.size(), path_);
    }
    return message;
  }

 private:
  OpenedInput(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

struct ParquetBatchReader::State {
  // Declared before the database, connection and stream: members are destroyed in reverse order,
  // so the descriptor DuckDB's file name refers to is closed after them.
  std::optional<OpenedInput> input;
  std::unique_ptr<duckdb::DuckDB> db;
  std::unique_ptr<duckdb::Connection> con;
  uint64_t batch_rows = kParquetBatchRows;
  arrow::Schema schema;
  // The schema as a struct type, since a batch is imported as one struct array.
  arrow::DataType batch_type;
  int64_t row_count = 0;
  std::vector<uint64_t> row_group_rows;
  size_t row_group = 0;            // the row group being read
  uint64_t row_group_left = 0;     // its rows not yet handed out
  std::unique_ptr<duckdb::QueryResult> stream;
  std::unique_ptr<duckdb::DataChunk> chunk;
  // Rows of `chunk` before this offset have already gone into a batch.
  duckdb::idx_t chunk_offset = 0;
  // Once set, `next` returns no batch and leaves the stream alone.
  bool finished = false;

  // DuckDB's failures, naming the user's path rather than the descriptor.
  TarnelError duckdb_error(std::string message) const {
    return TarnelError::external(input ? input->user_text(std::move(message)) : std::move(message));
  }

  TarnelResult<std::unique_ptr<duckdb::MaterializedQueryResult>> query(const std::string& sql) {
    // DuckDB reports a failure either inside the result or by throwing; both become the same kind
    // of error here.
    try {
      auto result = con->Query(sql);
      if (result->HasError()) return duckdb_error(result->GetError());
      return result;
    } catch (const std::exception& e) {
      return duckdb_error(e.what());
    }
  }

  TarnelResult<std::vector<bool>> required_columns(const std::string& literal) {
    TN_ASSIGN_OR_RETURN(auto rows, query("SELECT repetition_type, num_children FROM parquet_schema(" + literal + ")"));
    std::vector<ParquetSchemaNode> nodes;
    for (duckdb::idx_t r = 0; r < rows->RowCount(); ++r) {
      auto repetition = rows->GetValue(0, r);
      auto children = rows->GetValue(1, r);
      // A null repetition becomes "", which does not equal "REQUIRED", so such a column counts as
      // nullable; a null child count means no children.
      nodes.push_back({repetition.IsNull() ? "" : repetition.ToString(),
                       children.IsNull() ? 0 : children.GetValue<int64_t>()});
    }
    return required_top_level_columns(nodes);
  }

  // An in-memory database that never fetches an extension (there is no network).
  void start() {
    duckdb::DBConfig config;
    config.options.autoinstall_known_extensions = false;
    config.options.autoload_known_extensions = false;
    db = std::make_unique<duckdb::DuckDB>(nullptr, &config);
    con = std::make_unique<duckdb::Connection>(*db);
  }

  // The next DuckDB chunk with rows left, or null at the end.
  TarnelResult<duckdb::DataChunk*> current_chunk() {
    // A loop, so that a chunk without rows is passed over: offset 0 >= size 0 fetches again.
    while (!chunk || chunk_offset >= chunk->size()) {
      try {
        chunk = stream->Fetch();
      } catch (const std::exception& e) {
        return duckdb_error(e.what());
      }
      chunk_offset = 0;
      if (!chunk) return static_cast<duckdb::DataChunk*>(nullptr);
      if (stream->HasError()) return duckdb_error(stream->GetError());
    }
    return chunk.get();
  }
};

ParquetBatchReader::ParquetBatchReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where `State` is complete, as `unique_ptr` needs the whole type to delete it.
ParquetBatchReader::~ParquetBatchReader() = default;

const arrow::Schema& ParquetBatchReader::schema() const { return state_->schema; }
int64_t ParquetBatchReader::row_count() const { return state_->row_count; }
const std::vector<uint64_t>& ParquetBatchReader::row_group_rows() const { return state_->row_group_rows; }

TarnelResult<std::unique_ptr<ParquetBatchReader>> ParquetBatchReader::open(const std::string& path,
                                                                            uint64_t batch_rows) {
  std::unique_ptr<State> state;
  try {
    state = std::make_unique<State>();
    state->start();
  } catch (const std::exception& e) {
    return TarnelError::external(e.what());
  }
  // With a batch size of 0 `next` would fill nothing and take that for the end of the data.
  state->batch_rows = std::max<uint64_t>(batch_rows, 1);
  TN_ASSIGN_OR_RETURN(OpenedInput input, OpenedInput::open(path));
  // Must be in place before `open_reader` runs: the literal names this descriptor, and
  // `duckdb_error` needs the input to put the user's path into messages.
  state->input.emplace(std::move(input));
  TN_TRY(open_reader(*state, sql_literal(state->input->descriptor_path())));
  return std::unique_ptr<ParquetBatchReader>(new ParquetBatchReader(std::move(state)));
}

TarnelResult<void> ParquetBatchReader::open_reader(State& s, const std::string& literal) {
  State* state = &s;

  TN_ASSIGN_OR_RETURN(auto meta, state->query("SELECT num_rows FROM parquet_file_metadata(" + literal + ")"));
  if (meta->RowCount() != 1) return state->duckdb_error("Parquet metadata has no row count");
  state->row_count = meta->GetValue(0, 0).GetValue<int64_t>();

  // `parquet_metadata` gives a row for each column chunk, with the row group's count repeated in
  // each, so grouping leaves one row per group and any of the values will do. The order matters
  // because `next` walks the counts by position alongside the stream.
  TN_ASSIGN_OR_RETURN(auto groups, state->query("SELECT row_group_id, any_value(row_group_num_rows) FROM "
                                                     "parquet_metadata(" + literal + ") GROUP BY row_group_id "
                                                     "ORDER BY row_group_id"));
  for (duckdb::idx_t r = 0; r < groups->RowCount(); ++r) {
    int64_t rows = groups->GetValue(1, r).GetValue<int64_t>();
    if (rows < 0) return state->duckdb_error("Parquet row group " + std::to_string(r) + " has a negative row count");
    state->row_group_rows.push_back(static_cast<uint64_t>(rows));
  }
  TN_ASSIGN_OR_RETURN(std::vector<bool> required, state->required_columns(literal));

  try {
    // Started after the metadata queries, because another query on the same connection would
    // invalidate an open streaming result.
    state->stream = state->con->SendQuery("SELECT * FROM read_parquet(" + literal + ")");
  } catch (const std::exception& e) {
    return state->duckdb_error(e.what());
  }
  if (state->stream->HasError()) return state->duckdb_error(state->stream->GetError());

  ArrowSchema c_schema{};
  try {
    duckdb::ArrowConverter::ToArrowSchema(&c_schema, state->stream->types, state->stream->names,
                                          state->stream->client_properties);
  } catch (const std::exception& e) {
    return state->duckdb_error(e.what());
  }
  TN_ASSIGN_OR_RETURN(arrow::Schema exported, arrow::import_schema(&c_schema));
  std::vector<arrow::Field> fields;
  for (size_t i = 0; i < exported.fields().size(); ++i) {
    const arrow::Field& f = exported.fields()[i];
    // Matched by position with the columns of the SELECT; a column without an entry in `required`
    // is nullable.
    bool nullable = !(i < required.size() && required[i]);
    fields.emplace_back(f.name(), f.data_type(), nullable, f.metadata());
  }
  state->schema = arrow::Schema(std::move(fields), exported.metadata());
  // Built from the corrected schema, so imported batches agree with the nullability that
  // `schema()` reports.
  state->batch_type = state->schema.struct_type();
  // Prepares `next` for row group 0, which may itself be empty and is then skipped there.
  if (!state->row_group_rows.empty()) state->row_group_left = state->row_group_rows[0];
  return {};
}

TarnelResult<std::optional<arrow::ImportedArray>> ParquetBatchReader::next() {
  State& s = *state_;
  if (s.finished) return std::optional<arrow::ImportedArray>();
  // Skip empty row groups; past the last one DuckDB's own chunks decide.
  while (s.row_group < s.row_group_rows.size() && s.row_group_left == 0) {
    if (++s.row_group < s.row_group_rows.size()) s.row_group_left = s.row_group_rows[s.row_group];
  }
  const bool in_row_group = s.row_group < s.row_group_rows.size();
  // With 1000 batch rows, a row group of 2500 gives batches of 1000, 1000 and 500, and the next
  // group starts a new batch.
  const uint64_t target = in_row_group ? std::min(s.batch_rows, s.row_group_left) : s.batch_rows;

  try {
    duckdb::ArrowAppender appender(s.stream->types, target, s.stream->client_properties, {});
    uint64_t filled = 0;
    while (filled < target) {
      TN_ASSIGN_OR_RETURN(duckdb::DataChunk * chunk, s.current_chunk());
      if (chunk == nullptr) break;
      // For a target of 5000 and chunks of 2048 rows this takes 2048, 2048 and 904; the 1144 rows
      // left in the third chunk wait for the next call.
      uint64_t take = std::min<uint64_t>(target - filled, chunk->size() - s.chunk_offset);
      appender.Append(*chunk, s.chunk_offset, s.chunk_offset + take, chunk->size());
      s.chunk_offset += take;
      filled += take;
    }
    if (in_row_group) s.row_group_left -= filled;
    // The target is at least 1, as empty groups were skipped and `batch_rows` is never 0, so
    // nothing filled means the stream has ended.
    if (filled == 0) {
      s.finished = true;
      return std::optional<arrow::ImportedArray>();
    }
    ArrowArray batch = appender.Finalize();
    TN_ASSIGN_OR_RETURN(arrow::ImportedArray imported, arrow::import_array(&batch, s.batch_type));
    return std::optional<arrow::ImportedArray>(std::move(imported));
  } catch (const std::exception& e) {
    // Rows already drawn from the stream for this batch cannot be put back, so the reader ends
    // rather than go on with a gap.
    s.finished = true;
    return s.duckdb_error(e.what());
  }
}

}  // namespace tarnel::tui
