// Some rows of a dictionary node: the codes are fetched for the rows; of the
// values, all of them when the dictionary is short (in the same round as the
// codes, and nothing to renumber), else only the entries the fetched codes
// name, a round later, which the cut then renumbers the codes to.

#include <algorithm>

#include "dict_metadata.hpp"
#include "dict_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/proto/encode.hpp"

namespace tarnel {
namespace {

constexpr size_t kCodesChild = 0;
constexpr size_t kValuesChild = 1;

// Up to this many values (or as many as the rows asked for) are fetched
// whole: a round of reads costs more than their bytes. 14 rows of 20,000
// with codes of two bytes, over short strings: 500 values read 17 kB whole
// against 7 kB by entry, 64 values 1.8 kB against 2.9 kB.
constexpr uint64_t kWholeValues = 256;

struct DictShape {
  DictMetadata metadata;
  DType codes;
};

// As the plug-in reads it.
TarnelResult<DictShape> shape_of(const RowFetchInput& node) {
  TN_ASSIGN_OR_RETURN(DictMetadata metadata, DictMetadata::decode(node.metadata));
  const PType codes_ptype = plugin_input::ptype_of_code(metadata.codes_ptype);
  if (!ptype_is_int(codes_ptype)) {
    return TarnelError::mismatched_types("int", DType::primitive(codes_ptype, Nullability::NonNullable).to_string());
  }
  const Nullability nullability =
      metadata.is_nullable_codes ? (*metadata.is_nullable_codes ? Nullability::Nullable : Nullability::NonNullable)
                                 : node.dtype.nullability();
  return DictShape{metadata, DType::primitive(codes_ptype, nullability)};
}

// Calls `each(position, code)` for each valid code; an error for a code that
// names no entry of `values_len`.
template <class F>
TarnelResult<void> for_each_code(const ArrayRef& codes, uint64_t values_len, const TarnelSession& session, F&& each) {
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(PrimitiveArray plain, to_primitive(codes, ctx));
  if (!plain.array().dtype().is_int()) {
    return TarnelError::invalid_argument(fmt::format("Dictionary codes are {}", plain.array().dtype()));
  }
  TN_ASSIGN_OR_RETURN(Mask valid, plain.validity().to_logical(plain.array().len(), ctx));
  return match_each_integer_ptype(plain.ptype(), [&]<class C>() -> TarnelResult<void> {
    const std::span<const C> values = plain.as_slice<C>();
    auto visit = [&](uint64_t i) -> TarnelResult<void> {
      const C code = values[i];
      if (code < C{0} || static_cast<uint64_t>(code) >= values_len) {
        return TarnelError::invalid_argument(
            fmt::format("Dictionary code {} of a fetched row is past its {} values", code, values_len));
      }
      each(i, static_cast<uint64_t>(code));
      return ok();
    };
    if (valid.all_false()) return ok();
    if (valid.all_true()) {
      for (uint64_t i = 0; i < values.size(); ++i) TN_TRY(visit(i));
      return ok();
    }
    for (const uint64_t i : valid.values()->indices()) TN_TRY(visit(i));
    return ok();
  });
}

// The entries the codes name, sorted and distinct.
TarnelResult<std::vector<uint64_t>> named_entries(const ArrayRef& codes, uint64_t values_len,
                                                  const TarnelSession& session) {
  std::vector<uint64_t> entries;
  TN_TRY(for_each_code(codes, values_len, session, [&](uint64_t, uint64_t code) { entries.push_back(code); }));
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("Dictionary children are fetched by their own rows");
}

TarnelResult<ChildFetch> dict_child_fetch(const RowFetchInput& node, size_t index) {
  TN_ASSIGN_OR_RETURN(DictShape shape, shape_of(node));
  const uint64_t values_len = shape.metadata.values_len;
  if (index == kCodesChild) return ChildFetch{shape.codes, node.len, {node.rows.begin(), node.rows.end()}};
  if (index != kValuesChild) return TarnelError::other(fmt::format("A dictionary node has no child {}", index));
  if (node.children.empty()) {
    if (values_len <= std::max<uint64_t>(kWholeValues, node.rows.size())) {
      TN_ASSIGN_OR_RETURN(std::vector<uint64_t> rows, row_fetch::all_rows(values_len));
      return ChildFetch{node.dtype, values_len, std::move(rows)};
    }
    return ChildFetch::after_other_children();
  }
  if (node.session == nullptr) return TarnelError::other("Dictionary values need their codes first");
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> entries,
                      named_entries(node.children[kCodesChild], values_len, *node.session));
  return ChildFetch{node.dtype, values_len, std::move(entries)};
}

TarnelResult<std::vector<BufferRange>> dict_ranges(const RowFetchInput& node, size_t, std::span<const BufferHandle>) {
  if (!node.buffer_lengths.empty()) return TarnelError::other("A dictionary node has no buffers");
  return std::vector<BufferRange>{};
}

// The codes renumbered to the entries kept (`entries`, sorted): of the same
// type and validity; a null row's code becomes 0.
TarnelResult<ArrayRef> renumbered_codes(const ArrayRef& codes, std::span<const uint64_t> entries, uint64_t values_len,
                                        const TarnelSession& session) {
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(PrimitiveArray plain, to_primitive(codes, ctx));
  std::vector<uint64_t> renumbered(plain.array().len(), 0);
  TN_TRY(for_each_code(codes, values_len, session, [&](uint64_t row, uint64_t code) {
    renumbered[row] = static_cast<uint64_t>(std::lower_bound(entries.begin(), entries.end(), code) - entries.begin());
  }));
  return match_each_integer_ptype(plain.ptype(), [&]<class C>() {
    BufferMut<C> out = BufferMut<C>::with_capacity(renumbered.size());
    // Each entry's rank is below the count of entries, which fits the codes' type.
    for (const uint64_t code : renumbered) out.push(static_cast<C>(code));
    return PrimitiveArray::from_buffer_mut(std::move(out), plain.validity()).into_array();
  });
}

TarnelResult<RowFetchParts> dict_cut(const RowFetchInput& node, std::span<const BufferHandle>) {
  TN_ASSIGN_OR_RETURN(DictShape shape, shape_of(node));
  RowFetchParts parts{{node.metadata.begin(), node.metadata.end()}, {}};
  if (node.children.size() != 2 || node.session == nullptr) {
    return TarnelError::other("A dictionary node is cut with its codes and values");
  }
  const uint64_t values_len = shape.metadata.values_len;
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> entries,
                      named_entries(node.children[kCodesChild], values_len, *node.session));
  if (node.children[kValuesChild].len() == values_len) return parts;  // every entry kept
  if (entries.size() != node.children[kValuesChild].len()) {
    return TarnelError::other("Dictionary entries fetched do not match the codes");
  }
  TN_ASSIGN_OR_RETURN(ArrayRef codes, renumbered_codes(node.children[kCodesChild], entries, values_len, *node.session));
  DictMetadata metadata = shape.metadata;
  metadata.values_len = static_cast<uint32_t>(entries.size());
  // Each entry kept is named by some row's code.
  metadata.all_values_referenced = true;
  parts.metadata = proto::encode_to_vec(metadata);
  parts.children = std::vector<ArrayRef>{std::move(codes), node.children[kValuesChild]};
  return parts;
}

constexpr RowFetchHook kDictRowFetch{.name = "Dict",
                                     .child_dtype = no_plain_child,
                                     .ranges = dict_ranges,
                                     .cut = dict_cut,
                                     .child_fetch = dict_child_fetch};

}  // namespace

void register_dict_row_fetch(const EncodingTables& tables) { tables.row_fetch(DictArray::id(), kDictRowFetch); }

}  // namespace tarnel
