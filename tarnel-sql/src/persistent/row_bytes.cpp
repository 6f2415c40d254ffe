#include "persistent/row_bytes.hpp"

#include <duckdb/parallel/thread_context.hpp>

#include "duckdb_allocator.hpp"

namespace tarnel::sql {
namespace {

// The bytes of a vector's strings, at any depth.
uint64_t string_bytes(duckdb::Vector& vector) {
  uint64_t bytes = 0;
  const duckdb::buffer_ptr<duckdb::VectorBuffer> strings = vector.GetAuxiliary();
  if (strings && (strings->GetBufferType() == duckdb::VectorBufferType::STRING_BUFFER ||
                  strings->GetBufferType() == duckdb::VectorBufferType::FSST_BUFFER)) {
    bytes += strings->Cast<duckdb::VectorStringBuffer>().GetStringAllocator().AllocationSize();
  }
  switch (vector.GetType().InternalType()) {
    case duckdb::PhysicalType::LIST:
      return bytes + string_bytes(duckdb::ListVector::GetEntry(vector));
    case duckdb::PhysicalType::ARRAY:
      return bytes + string_bytes(duckdb::ArrayVector::GetEntry(vector));
    case duckdb::PhysicalType::STRUCT:
      for (auto& field : duckdb::StructVector::GetEntries(vector)) bytes += string_bytes(*field);
      return bytes;
    default:
      return bytes;
  }
}

// Calls of the scan that return no rows before the sample gives up: a
// filter may drop a whole vector, and a scan moves to its next file.
constexpr int kMostEmptyCalls = 16;

}  // namespace

uint64_t chunk_bytes(duckdb::DataChunk& chunk) {
  uint64_t bytes = chunk.GetAllocationSize();
  for (duckdb::Vector& column : chunk.data) bytes += string_bytes(column);
  return bytes;
}

std::optional<double> first_rows_bytes(duckdb::ClientContext& context, const duckdb::PhysicalTableScan& scan) {
  duckdb::ThreadContext thread(context);
  duckdb::ExecutionContext execution(context, thread, nullptr);
  duckdb::unique_ptr<duckdb::GlobalSourceState> global = scan.GetGlobalSourceState(context);
  duckdb::unique_ptr<duckdb::LocalSourceState> local = scan.GetLocalSourceState(execution, *global);
  duckdb::InterruptState no_interrupt;
  duckdb::DataChunk rows;
  rows.Initialize(duckdb::Allocator::Get(context), scan.types);
  for (int call = 0; call < kMostEmptyCalls; ++call) {
    rows.Reset();
    duckdb::OperatorSourceInput input{*global, *local, no_interrupt};
    const duckdb::SourceResultType result = scan.GetData(execution, rows, input);
    if (rows.size() > 0) {
      // Copied, as the rows of a COPY are: a scan's vectors may point into
      // its own buffers, or share a dictionary.
      duckdb::DataChunk copy;
      copy.Initialize(c_heap_allocator(), rows.GetTypes(), rows.size());
      rows.Copy(copy);
      return static_cast<double>(chunk_bytes(copy)) / static_cast<double>(copy.size());
    }
    if (result != duckdb::SourceResultType::HAVE_MORE_OUTPUT) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tarnel::sql
