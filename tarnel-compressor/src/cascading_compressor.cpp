/*
 * Compresses an array by bringing it to canonical form and walking down its structure. Nested
 * kinds are taken apart, their pieces compressed and the container rebuilt, while booleans,
 * primitives, decimals and strings go to leaf compression. compress starts a piece afresh from the
 * root context; compress_child continues a scheme's cascade with one more step and stops when the
 * depth is used up. The path of those steps is what eligible_schemes reads to decide which schemes
 * may still be tried.
 */
#include "tarnel/compressor/cascading_compressor.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/listview/listview_conversion.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/canonical/canonical_validity.hpp"
#include "tarnel/array/canonical/null_slots.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/compressor/trace.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::compressor {
namespace {

// The canonical form with a canonical validity: a validity joined from
// pieces (each piece's, chunked) would reach the file as the pieces were.
TarnelResult<Canonical> with_canonical_validity(const ArrayRef& array, ExecutionCtx& exec) {
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(array, exec));
  TN_ASSIGN_OR_RETURN(Validity validity, canonical.array().validity());
  if (!validity.is_array() || validity.array().is_canonical()) return canonical;
  return to_canonical_with_validity(std::move(canonical).into_array(), exec);
}

// The compressor's one way to canonical form: what lies under a null row is
// cleared, and strings' buffers hold their rows' values alone, before any
// scheme or sample sees them, and so never reach a file.
TarnelResult<Canonical> canonicalize(const ArrayRef& array, ExecutionCtx& exec) {
  TN_ASSIGN_OR_RETURN(Canonical canonical, with_canonical_validity(array, exec));
  // Clearing must precede compacting, so that what lay under null rows is already gone when the
  // buffers are compacted.
  TN_ASSIGN_OR_RETURN(Canonical cleared, clear_null_slots(std::move(canonical), exec));
  return std::move(cleared).compact(exec);
}

// Offsets and sizes of a list, in the narrowest integer type that holds them.
TarnelResult<Canonical> narrowed_primitive(const ArrayRef& array, ExecutionCtx& exec) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(array, exec));
  TN_ASSIGN_OR_RETURN(PrimitiveArray narrowed, primitive.minimize_width(exec));
  auto canonical = Canonical::try_from_array(std::move(narrowed).into_array());
  if (!canonical) tarnel_stop("a primitive array is canonical");
  return std::move(*canonical);
}

// The last two names are declared up front but recorded only once a result exists.
constexpr std::string_view kCompressFields[] = {"array_len", "dtype", "input_nbytes", "compressed_nbytes",
                                                "compression_ratio"};
constexpr trace::SpanInfo kCompressSpan{"compress", trace::kTarget, trace::Level::Debug, kCompressFields};

// The forms of the constant shortcut, which an extension keeps as they are.
bool is_constant_form(const ArrayRef& array) {
  if (array.is<ScalarFn>() || array.is<Constant>()) return true;
  // A constant with nulls can appear as a mask over a constant child, so the mask is looked
  // through.
  if (auto masked = MaskedArray::from_array(array)) return masked->child().is<Constant>();
  return false;
}

const ArrayRef* compressed_of(const ArrayRef& compressed) { return &compressed; }
// An empty optional maps to nullptr, which lets traced_compression serve both result types and
// record no size when nothing was produced. The pointer refers into the result and must not
// outlive it.
const ArrayRef* compressed_of(const std::optional<ArrayRef>& compressed) {
  return compressed ? &*compressed : nullptr;
}

// `body` of the array's canonical form, within the compression's span.
template <class Body>
auto traced_compression(const ArrayRef& array, ExecutionCtx& exec, Body body) -> decltype(body(std::declval<Canonical>())) {
  // Taken before canonicalising, so the ratio compares against the array as the caller passed it:
  // 8000 bytes in and 1000 out record 8.0.
  const uint64_t input_nbytes = array.nbytes();
  const trace::Span span = trace::span(kCompressSpan, [&] {
    return trace::Fields{
        {"array_len", array.len()}, {"dtype", array.dtype().to_string()}, {"input_nbytes", input_nbytes}};
  });
  TN_ASSIGN_OR_RETURN(Canonical canonical, canonicalize(array, exec));
  auto result = body(std::move(canonical));
  // The compressed size is computed only for an enabled span, and a size of zero skips the ratio
  // to avoid dividing by it.
  if (span.is_enabled() && result.ok()) {
    if (const ArrayRef* compressed = compressed_of(*result)) {
      const uint64_t size = compressed->nbytes();
      span.record({"compressed_nbytes", size});
      if (size != 0) span.record({"compression_ratio", static_cast<double>(input_nbytes) / static_cast<double>(size)});
    }
  }
  return result;
}

}  // namespace

// rules_ runs parallel to schemes_, and eligible_schemes depends on equal indexes. The loop reads
// the member because the parameter has been moved from. The root exclusion bars the integer
// dictionary from child 1 of a root step, which is where list offsets go; list sizes are child 2.
CascadingCompressor::CascadingCompressor(std::vector<SchemeRef> schemes)
    : schemes_(std::move(schemes)),
      root_exclusions_{SchemeExclusion{SchemeId{"tarnel.int.dict"}, ChildSelector::one(1)}} {
  rules_.reserve(schemes_.size());
  for (SchemeRef scheme : schemes_) {
    rules_.push_back(SchemeRules{scheme->id(), scheme->child_exclusions(), scheme->ancestor_exclusions()});
  }
}

// Returns nullptr when no registered scheme has the name. Otherwise the pointer aims into rules_,
// so that vector must not change while it is in use.
const CascadingCompressor::SchemeRules* CascadingCompressor::rules_named(std::string_view name) const {
  for (const SchemeRules& rules : rules_) {
    if (rules.id.name == name) return &rules;
  }
  return nullptr;
}

// Starts from the root context, so a field or element array compressed through here does not
// inherit the path of its container.
TarnelResult<ArrayRef> CascadingCompressor::compress(const ArrayRef& array, ExecutionCtx& exec) const {
  return traced_compression(array, exec, [&](Canonical canonical) {
    return compress_canonical(std::move(canonical), CompressorContext::root(), exec);
  });
}

// Only a leaf kind can come back as an empty optional; the other kinds are compressed in full
// without consulting schemes.
TarnelResult<std::optional<ArrayRef>> CascadingCompressor::compress_if_root_may_be(
    const ArrayRef& array, std::span<const std::string_view> schemes, ExecutionCtx& exec) const {
  return traced_compression(array, exec, [&](Canonical canonical) -> TarnelResult<std::optional<ArrayRef>> {
    switch (canonical.kind()) {
      case CanonicalKind::Bool:
      case CanonicalKind::Primitive:
      case CanonicalKind::Decimal:
      case CanonicalKind::VarBinView:
        return leaf_if_root_may_be(std::move(canonical), schemes, exec);
      default: {
        TN_ASSIGN_OR_RETURN(ArrayRef compressed,
                            compress_canonical(std::move(canonical), CompressorContext::root(), exec));
        return std::optional<ArrayRef>(std::move(compressed));
      }
    }
  });
}

TarnelResult<ArrayRef> CascadingCompressor::compress_child(const ArrayRef& child, const CompressorContext& parent_ctx,
                                                           std::string_view parent, uint64_t child_index,
                                                           ExecutionCtx& exec) const {
  // The depth is tested before canonicalising, so an exhausted child goes back exactly as the
  // scheme passed it in.
  if (parent_ctx.remaining_depth == 0) {
    trace::event(trace::Level::Debug, [&] {
      return trace::Fields{{"message", "cascade_exhausted"}, {"parent", parent}, {"child_index", child_index}};
    });
    return child;
  }
  TN_ASSIGN_OR_RETURN(Canonical canonical, canonicalize(child, exec));
  return compress_canonical(std::move(canonical), parent_ctx.descend(parent, child_index), exec);
}

TarnelResult<ArrayRef> CascadingCompressor::compress_canonical(Canonical canonical, CompressorContext ctx,
                                                               ExecutionCtx& exec) const {
  switch (canonical.kind()) {
    case CanonicalKind::Null:
      return std::move(canonical).into_array();
    case CanonicalKind::Bool:
    case CanonicalKind::Primitive:
    case CanonicalKind::Decimal:
    case CanonicalKind::VarBinView:
      return compress_leaf(std::move(canonical), std::move(ctx), exec);
    case CanonicalKind::Struct: {
      StructArray array = std::move(canonical).into_struct();
      std::vector<ArrayRef> fields;
      fields.reserve(array.nfields());
      for (size_t i = 0; i < array.nfields(); ++i) {
        TN_ASSIGN_OR_RETURN(ArrayRef field, compress(array.field(i), exec));
        fields.push_back(std::move(field));
      }
      // Names, length and validity come from the input and compression keeps each field's length,
      // so the parts still fit together without a check.
      return StructArray::new_unchecked(array.struct_fields().names(), std::move(fields), array.len(),
                                        array.validity());
    }
    case CanonicalKind::FixedSizeList: {
      ArrayRef array = std::move(canonical).into_fixed_size_list();
      if (!array.dtype().is_fixed_size_list()) {
        tarnel_stop("internal error: entered unreachable code: FixedSizeListArrayExt requires a fixed-size list dtype");
      }
      TN_ASSIGN_OR_RETURN(ArrayRef elements, compress(FixedSizeListArray::elements(array), exec));
      // The length is passed explicitly because the elements cannot tell it when the list size is
      // 0: any number of rows then has zero elements.
      return FixedSizeListArray::try_new(std::move(elements), array.dtype().list_size(),
                                         FixedSizeListArray::validity(array), array.len());
    }
    case CanonicalKind::List: {
      TN_ASSIGN_OR_RETURN(ListViewArray view, ListViewArray::execute(std::move(canonical).into_listview(), exec));
      // Rows that do not lie in order keep separate offsets and sizes. With offsets [3, 0] and
      // sizes [2, 3], a plain list would need its elements moved, whereas offsets [0, 2] with the
      // same sizes become list offsets [0, 2, 5] and need no sizes array. With no elements there
      // is nothing to move, so that case takes the list form too.
      if (!view.is_zero_copy_to_list() && !view.elements().is_empty()) {
        TN_ASSIGN_OR_RETURN(ArrayRef elements, compress(view.elements(), exec));
        TN_ASSIGN_OR_RETURN(Canonical offsets, narrowed_primitive(view.offsets(), exec));
        // Elements restart at the root, but offsets and sizes carry a root step with their child
        // index, which is what root_exclusions_ is matched against.
        TN_ASSIGN_OR_RETURN(ArrayRef offsets_out,
                            compress_canonical(std::move(offsets), ctx.descend(kRootStepName, 1), exec));
        TN_ASSIGN_OR_RETURN(Canonical sizes, narrowed_primitive(view.sizes(), exec));
        TN_ASSIGN_OR_RETURN(ArrayRef sizes_out,
                            compress_canonical(std::move(sizes), ctx.descend(kRootStepName, 2), exec));
        TN_ASSIGN_OR_RETURN(ListViewArray out, ListViewArray::try_new(std::move(elements), std::move(offsets_out),
                                                                      std::move(sizes_out), view.validity(), exec));
        return std::move(out).into_array();
      }
      TN_ASSIGN_OR_RETURN(ListArray list, list_from_list_view(view, exec));
      // From here on elements, offsets and validity must all come from rebased, since its offsets
      // index its own elements.
      TN_ASSIGN_OR_RETURN(ListArray rebased, list.rebase_offsets(exec));
      TN_ASSIGN_OR_RETURN(ArrayRef elements, compress(rebased.elements(), exec));
      TN_ASSIGN_OR_RETURN(Canonical offsets, narrowed_primitive(rebased.offsets(), exec));
      TN_ASSIGN_OR_RETURN(ArrayRef offsets_out,
                          compress_canonical(std::move(offsets), ctx.descend(kRootStepName, 1), exec));
      TN_ASSIGN_OR_RETURN(ListArray out,
                          ListArray::try_new(std::move(elements), std::move(offsets_out), rebased.validity(), exec));
      return std::move(out).into_array();
    }
    case CanonicalKind::Extension: {
      ExtensionArray ext = std::move(canonical).into_extension();
      auto whole = Canonical::try_from_array(ext.array());
      // The extension array is first tried whole, as one leaf; a constant form is returned at once
      // and saves compressing the storage. Otherwise the storage is compressed separately and the
      // smaller form is kept, with a tie going to the rebuilt extension.
      TN_ASSIGN_OR_RETURN(ArrayRef leaf, compress_leaf(std::move(*whole), ctx, exec));
      if (is_constant_form(leaf)) return leaf;
      TN_ASSIGN_OR_RETURN(ArrayRef storage, compress(ext.storage(), exec));
      TarnelResult<ArrayRef> extension = ExtensionArray::try_new(ext.ext_dtype(), std::move(storage));
      if (!extension.ok()) return std::move(extension).take_error().with_context("Unable to create `ExtensionArray`");
      const ArrayRef rebuilt = std::move(extension).value();
      return leaf.nbytes() < rebuilt.nbytes() ? leaf : rebuilt;
    }
    case CanonicalKind::Variant: {
      const std::optional<VariantArray> variant = VariantArray::from_array(std::move(canonical).into_variant());
      const ArrayRef& core = variant->core_storage();
      // The core storage keeps its own encoding; only what it holds is compressed.
      TN_ASSIGN_OR_RETURN(ArraySlots core_slots, compress_optional_slots(core.slots(), *this, exec));
      TN_ASSIGN_OR_RETURN(ArrayRef core_out, ArrayRef(core).with_slots(std::move(core_slots)));
      ArrayRef shredded;
      if (const ArrayRef& typed = variant->shredded()) {
        // A shredded part that is itself a variant keeps its encoding and has just its slots
        // compressed; other types take the full path. Without a shredded part the reference stays
        // null and is passed on that way.
        if (typed.is<Variant>()) {
          TN_ASSIGN_OR_RETURN(shredded, compress_slots(typed, exec));
        } else {
          TN_ASSIGN_OR_RETURN(shredded, compress(typed, exec));
        }
      }
      return VariantArray::try_new(std::move(core_out), std::move(shredded));
    }
  }
  // Every case above returns, so this is reached only for a kind without a case, which is handed
  // back uncompressed.
  return std::move(canonical).into_array();
}

TarnelResult<ArrayRef> CascadingCompressor::compress_slots(const ArrayRef& array, ExecutionCtx& exec) const {
  TN_ASSIGN_OR_RETURN(ArraySlots slots, compress_optional_slots(array.slots(), *this, exec));
  return ArrayRef(array).with_slots(std::move(slots));
}

TarnelResult<ArraySlots> compress_optional_slots(const ArraySlots& slots, const CascadingCompressor& compressor,
                                                 ExecutionCtx& exec) {
  ArraySlots out;
  for (const ArrayRef& slot : slots) {
    // An absent slot keeps its place as a null reference, because dropping it would shift the
    // position of the slots after it.
    if (!slot) {
      out.push_back(ArrayRef());
      continue;
    }
    TN_ASSIGN_OR_RETURN(ArrayRef compressed, compressor.compress(slot, exec));
    out.push_back(std::move(compressed));
  }
  return out;
}

// The result keeps the order of schemes_. A scheme falls out if it does not match, is already on
// the path, is named by a rule of a step's parent, or itself names a step it refuses. For the
// codes of a float dictionary the path holds the step tarnel.float.dict with child 1; that
// scheme's rule for tarnel.int.dict covers child 1, so the integer dictionary is dropped there and
// further down the same path.
std::vector<SchemeRef> CascadingCompressor::eligible_schemes(const Canonical& array,
                                                             const CompressorContext& ctx) const {
  std::vector<SchemeRef> eligible;
  const auto& path = ctx.path;
  // The rules of each step's parent scheme, found once for all candidates.
  std::vector<const SchemeRules*> parents;
  parents.reserve(path.size());
  for (const CascadeStep& step : path) parents.push_back(rules_named(step.parent));
  for (size_t s = 0; s < schemes_.size(); ++s) {
    const SchemeRef scheme = schemes_[s];
    if (!scheme->matches(array)) continue;
    const SchemeId id = rules_[s].id;
    bool excluded = false;
    for (const CascadeStep& step : path) excluded = excluded || step.parent == id.name;
    for (size_t i = 0; i < path.size() && !excluded; ++i) {
      const CascadeStep& step = path[i];
      // root_exclusions_ applies only to a root step at the start of the path, and such a step has
      // no parent scheme whose rules could follow.
      if (i == 0 && step.parent == kRootStepName) {
        for (const SchemeExclusion& rule : root_exclusions_) {
          excluded = excluded || (rule.scheme == id && rule.children.covers(step.child_index));
        }
        continue;
      }
      if (parents[i] == nullptr) continue;
      for (const SchemeExclusion& rule : parents[i]->child_exclusions) {
        excluded = excluded || (rule.scheme == id && rule.children.covers(step.child_index));
      }
    }
    if (!excluded && !path.empty()) {
      // This is the reverse direction: the candidate names the ancestors it refuses, whereas above
      // the parents name the schemes they refuse below them.
      for (const SchemeExclusion& rule : rules_[s].ancestor_exclusions) {
        for (const CascadeStep& step : path) {
          excluded = excluded || (step.parent == rule.scheme.name && rule.children.covers(step.child_index));
        }
      }
    }
    if (!excluded) eligible.push_back(scheme);
  }
  return eligible;
}

}  // namespace tarnel::compressor
