#pragma once
// Reading a few rows of a serialized node without its whole buffers. An
// encoding that can say which bytes of its buffers some rows need offers a
// `RowFetchHook`; the reader (`RowFetch`) reads just those byte ranges and
// has the hook cut the node down to the rows, which the encoding's plug-in
// then rebuilds as usual. The children of such a node are fetched for the
// same rows. A tree with a node whose encoding has no hook is read whole.
//
// Each encoding registers its hook from its registration routine:
//
//     tables.row_fetch(Primitive::id(), kPrimitiveRowFetch);

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/session/registry.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

// Bytes [offset, offset + length) of the node's buffer `buffer`.
struct BufferRange {
  size_t buffer = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const BufferRange&, const BufferRange&) = default;
};

// One node as the hook sees it: its type and length in the file, its
// metadata, the length of each of its buffers, the wanted rows (sorted,
// distinct, each below `len`) and how many children it has in the file.
struct RowFetchInput {
  const DType& dtype;
  uint64_t len;
  std::span<const uint8_t> metadata;
  std::span<const uint64_t> buffer_lengths;
  std::span<const uint64_t> rows;
  size_t child_count = 0;
  // Its children, each rebuilt for the rows it was fetched for: in `cut`
  // always; in `ranges` of a hook that `needs_children`; in `child_fetch` of
  // a child planned `later`, every child but those planned later (empty
  // there). And the session to execute them with.
  std::span<const ArrayRef> children{};
  const TarnelSession* session = nullptr;
};

// The node cut down to the wanted rows: metadata and buffers in the node's
// own order, for its plug-in to rebuild as an array of `rows.size()` rows.
// A hook may give the children to rebuild with in place of those fetched,
// or, where its encoding cannot hold the rows (a sparse node none of whose
// patches is wanted), the rows' array itself.
struct RowFetchParts {
  std::vector<uint8_t> metadata;
  std::vector<BufferHandle> buffers;
  std::optional<std::vector<ArrayRef>> children{};
  std::optional<ArrayRef> array{};

  // `metadata`, no buffers, and the children to rebuild with.
  static RowFetchParts with_children(std::vector<uint8_t> metadata, std::vector<ArrayRef> children);
  // The rows' array itself.
  static RowFetchParts of_array(ArrayRef array);
};

// What child `index` of a node is fetched as: its logical type, its length
// in the file and the rows of it to fetch (sorted, distinct, below `len`).
// A child whose rows follow from the values of other children (the
// dictionary entries its codes name, the runs its ends place the rows in, the
// list elements its offsets bound) is planned `later`: once every other child
// is fetched, `child_fetch` is asked again for it, with them in
// `RowFetchInput::children`.
struct ChildFetch {
  DType dtype;
  uint64_t len = 0;
  std::vector<uint64_t> rows;
  bool later = false;

  static ChildFetch after_other_children() { return {DType::null(), 0, {}, true}; }
};

struct RowFetchHook {
  std::string_view name;
  // The logical type of child `index`, which is fetched for the same rows.
  TarnelResult<DType> (*child_dtype)(const DType& dtype, size_t index);
  // The ranges read in round `round` (from 0), given the bytes of every range
  // asked for in earlier rounds, in asking order (each exactly as long as
  // asked). No range: the node has what it needs. Ranges lie within their
  // buffer (checked by the reader).
  TarnelResult<std::vector<BufferRange>> (*ranges)(const RowFetchInput& node, size_t round,
                                                   std::span<const BufferHandle> fetched);
  // The node's parts for just the rows, from the bytes of every range asked for.
  TarnelResult<RowFetchParts> (*cut)(const RowFetchInput& node, std::span<const BufferHandle> fetched);
  // For children that do not hold one entry per row of the node (offsets,
  // say): what each is fetched as, in place of `child_dtype` and the node's
  // own length and rows. An error: the node is read whole.
  TarnelResult<ChildFetch> (*child_fetch)(const RowFetchInput& node, size_t index) = nullptr;
  // Whether `ranges` and `cut` need the children's values (offsets into the
  // node's buffers, say): then they are called only once every child is
  // fetched, with the children rebuilt in `RowFetchInput::children`.
  bool needs_children = false;
};

// The registry's handle of a hook (a static table).
struct RowFetchHookRef {
  const RowFetchHook* hook = nullptr;
  void fmt_debug(DebugWriter& w) const { w.unit(hook->name); }
};

// The session part holding each encoding's hook. Copies share the registry.
struct RowFetchSession {
  static constexpr std::string_view type_path = "tarnel_array::serde::RowFetchSession";

  // The hooks of the array library's encodings (`register_builtin_encodings`).
  RowFetchSession();

  Registry<RowFetchHookRef> hooks;

  // RowFetchSession { hooks: Registry({..}) }
  void fmt_debug(DebugWriter& w) const;
};

namespace row_fetch {

// `child_dtype` of encodings whose only child is the validity of a nullable node.
TarnelResult<DType> validity_child(const DType& dtype, size_t index);

// The rows' runs of consecutive indices as ranges of buffer `buffer`, which
// holds `width` bytes per row.
std::vector<BufferRange> fixed_width_ranges(std::span<const uint64_t> rows, uint64_t width, size_t buffer);

// The rows' values of `width` bytes each, gathered from the bytes of
// `fixed_width_ranges(rows, width, ...)` into one buffer aligned to `alignment`.
TarnelResult<BufferHandle> gather_fixed_width(std::span<const uint64_t> rows, uint64_t width,
                                              std::span<const BufferHandle> fetched, Alignment alignment);

// An empty list of row numbers with room for `count`, a count from the
// node's metadata: one memory cannot hold is an error.
TarnelResult<std::vector<uint64_t>> reserved_rows(uint64_t count);

// Rows 0 to `len` - 1: a child fetched whole. `len` is a count from the
// node's metadata: one memory cannot hold is an error.
TarnelResult<std::vector<uint64_t>> all_rows(uint64_t len);

// The values of a child of unsigned integers without nulls (run ends, patch
// indices), executed with the session and widened.
TarnelResult<std::vector<uint64_t>> unsigned_values(const ArrayRef& child, const TarnelSession& session);
// The same of a child of any integer type, none negative (list view offsets
// and sizes).
TarnelResult<std::vector<uint64_t>> non_negative_values(const ArrayRef& child, const TarnelSession& session);

// `values` as a non-nullable primitive array of `ptype`, an integer type
// that holds each of them (positions among fewer rows than stored ones reach).
ArrayRef integers(PType ptype, std::span<const uint64_t> values);

// `ranges` of a node that holds no buffers: its rows lie in its children.
TarnelResult<std::vector<BufferRange>> no_buffers(const RowFetchInput& node, size_t round,
                                                  std::span<const BufferHandle> fetched);

// `cut` of such a node: its metadata as it is.
TarnelResult<RowFetchParts> same_metadata(const RowFetchInput& node, std::span<const BufferHandle> fetched);

}  // namespace row_fetch

}  // namespace tarnel
