// Some rows of a run-end node: the ends are fetched whole (a run-end node has
// few runs) and searched for the run holding each row; then the values of
// just those runs. The cut node has one run per run hit, ending where its
// last wanted row does among the rows, at offset 0.
#include <algorithm>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/proto/encode.hpp>

#include "array/runend_metadata.hpp"
#include "runend_registration.hpp"
#include "tarnel/runend/runend.hpp"

namespace tarnel::runend {

namespace {

// Answers a fetch of single rows through one table of hooks, in a fixed order: the ends are asked
// for in full, the values only once the ends have arrived, and the cut runs with both in hand. The
// values request and the cut map rows to runs through the same routine, so the values fetched and
// the new ends agree run for run. No state is kept between the calls; each request and each cut
// decodes the metadata again.
constexpr size_t kEndsChild = 0;
constexpr size_t kValuesChild = 1;

TarnelResult<PType> ends_ptype_of(const RunEndMetadata& metadata) {
  const PType ptype = plugin_input::ptype_of_code(metadata.ends_ptype);
  // The cut dispatches over the unsigned types only, so a signed or float code has to end here.
  if (!ptype_is_unsigned_int(ptype)) return TarnelError::invalid_argument("Run ends must be unsigned integers");
  return ptype;
}

// Each wanted row's run, as an index into the ends.
TarnelResult<std::vector<uint64_t>> runs_of_rows(const RowFetchInput& node, const RunEndMetadata& metadata) {
  if (node.children.empty() || node.session == nullptr) return TarnelError::other("Run ends are fetched first");
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> ends, row_fetch::unsigned_values(node.children[kEndsChild], *node.session));
  if (ends.size() != metadata.num_runs) {
    return TarnelError::invalid_argument(fmt::format("Fetched {} run ends of {}", ends.size(), metadata.num_runs));
  }
  // The binary search below needs sorted ends. Equal neighbours pass: the later run then covers no
  // row and is never hit.
  if (!std::is_sorted(ends.begin(), ends.end())) return TarnelError::invalid_argument("Run ends are out of order");
  std::vector<uint64_t> runs;
  runs.reserve(node.rows.size());
  for (const uint64_t row : node.rows) {
    uint64_t position = 0;
    // Wanted rows count from the node's window, stored ends from before its offset, so the offset
    // is added before the two are compared.
    if (__builtin_add_overflow(row, metadata.offset, &position)) {
      return TarnelError::invalid_argument(fmt::format("Run-end offset {} overflows at row {}", metadata.offset, row));
    }
    // Ends are exclusive, so a row belongs to the first run whose end is strictly greater than its
    // position. With ends 3, 5, 9 and offset 2, row 0 is position 2 in run 0, and row 1 is
    // position 3 in run 1.
    const auto run = std::upper_bound(ends.begin(), ends.end(), position);
    if (run == ends.end()) {
      return TarnelError::invalid_argument(fmt::format("Row {} lies past the last run end", row));
    }
    runs.push_back(static_cast<uint64_t>(run - ends.begin()));
  }
  return runs;
}

// The children hold one entry per run, not per row, so the node's row numbers would pick wrong
// entries from them.
TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("Run-end children are fetched by their own rows");
}

TarnelResult<ChildFetch> runend_child_fetch(const RowFetchInput& node, size_t index) {
  TN_ASSIGN_OR_RETURN(RunEndMetadata metadata, RunEndMetadata::decode(node.metadata));
  TN_ASSIGN_OR_RETURN(PType ends_ptype, ends_ptype_of(metadata));
  if (index == kEndsChild) {
    TN_ASSIGN_OR_RETURN(std::vector<uint64_t> rows, row_fetch::all_rows(metadata.num_runs));
    return ChildFetch{DType::primitive(ends_ptype, Nullability::NonNullable), metadata.num_runs, std::move(rows)};
  }
  if (index != kValuesChild) return TarnelError::other(fmt::format("A run-end node has no child {}", index));
  // Which values are needed is unknown until the ends can be searched, so this request is put off.
  if (node.children.empty()) return ChildFetch::after_other_children();
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> runs, runs_of_rows(node, metadata));
  // Only neighbouring repeats are dropped, which is enough for sorted runs. With the ends above,
  // rows 0, 1, 2, 5 fall in runs 0, 1, 1, 2 and ask for values 0, 1, 2.
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());  // in order, as the rows are
  return ChildFetch{node.dtype, metadata.num_runs, std::move(runs)};
}

TarnelResult<std::vector<BufferRange>> runend_ranges(const RowFetchInput& node, size_t,
                                                     std::span<const BufferHandle>) {
  if (!node.buffer_lengths.empty()) return TarnelError::other("A run-end node has no buffers");
  return std::vector<BufferRange>{};
}

TarnelResult<RowFetchParts> runend_cut(const RowFetchInput& node, std::span<const BufferHandle>) {
  TN_ASSIGN_OR_RETURN(RunEndMetadata metadata, RunEndMetadata::decode(node.metadata));
  if (node.children.size() != 2) return TarnelError::other("A run-end node is cut with its ends and values");
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> runs, runs_of_rows(node, metadata));
  // The end of each run hit, counted in wanted rows.
  std::vector<uint64_t> ends;
  // A run closes where the next row's run differs or the rows end. Runs 0, 1, 1, 2 give the new
  // ends 1, 3, 4, one for each value fetched.
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i + 1 == runs.size() || runs[i + 1] != runs[i]) ends.push_back(i + 1);
  }
  // Ends and values must pair up one to one; a different count would give rows the value of
  // another run.
  if (ends.size() != node.children[kValuesChild].len()) {
    return TarnelError::other("Run values fetched do not match the runs of the rows");
  }
  TN_ASSIGN_OR_RETURN(PType ends_ptype, ends_ptype_of(metadata));
  TN_ASSIGN_OR_RETURN(ArrayRef new_ends, match_each_unsigned_integer_ptype(ends_ptype, [&]<class E>() -> TarnelResult<ArrayRef> {
    BufferMut<E> out = BufferMut<E>::with_capacity(ends.size());
    // No more rows than the stored ends reach, so they fit their type.
    for (const uint64_t end : ends) out.push(static_cast<E>(end));
    return PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
  }));
  // The type code is carried over because the new ends are built in that same type, and the offset
  // is 0 because they count from the first wanted row.
  RunEndMetadata cut{.ends_ptype = metadata.ends_ptype, .num_runs = ends.size(), .offset = 0};
  return RowFetchParts::with_children(proto::encode_to_vec(cut),
                                      std::vector<ArrayRef>{std::move(new_ends), node.children[kValuesChild]});
}

constexpr RowFetchHook kRunEndRowFetch{.name = "RunEnd",
                                       .child_dtype = no_plain_child,
                                       .ranges = runend_ranges,
                                       .cut = runend_cut,
                                       .child_fetch = runend_child_fetch};

}  // namespace

void register_runend_row_fetch(const EncodingTables& tables) { tables.row_fetch(RunEnd::id(), kRunEndRowFetch); }

}  // namespace tarnel::runend
