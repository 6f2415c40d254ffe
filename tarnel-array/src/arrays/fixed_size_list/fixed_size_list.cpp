/*
 * Keeps lists of one common size as a single flat elements child, so that row i is elements [i *
 * size, (i + 1) * size) and no offsets are stored. Slot 0 holds the elements and slot 1 the
 * validity, and every reader and builder here depends on that order. Checked construction,
 * deserialization and the encoding's own validation share one length check, while new_unchecked
 * skips it and relies on its caller. The encoding's table functions mostly forward to the static
 * functions of FixedSizeListArray, which build a new node around existing children instead of
 * changing one in place.
 */
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/array/slot_names.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/builders/fixed_size_list_builder.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "fixed_size_list_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// Guards the static readers below: what the slots mean, and whether a list size exists at all,
// depends on the dtype.
void require_fixed_size_list(const DType& dtype) {
  if (!dtype.is_fixed_size_list())
    TN_UNREACHABLE("FixedSizeListArrayExt requires a fixed-size list dtype");
}

// The reference points into the array's own slots, so it must not outlive the array. An empty slot
// panics instead of returning an error, since validation refuses such an array.
const ArrayRef& elements_slot(const ArrayRef& array) {
  const ArrayRef& elements = array.slots()[0];
  if (!elements) tarnel_panic(TarnelError::assertion_failed("FixedSizeListArray elements slot"));
  return elements;
}

// With list size 0 the elements are empty whatever the row count, so the count is recorded
// separately: 5 rows of size 0 give 5, 5 rows of size 3 give 0.
uint64_t degenerate_len(uint32_t list_size, uint64_t len) { return list_size == 0 ? len : 0; }

// The element count of `len` rows, none when it does not fit 64 bits.
std::optional<uint64_t> element_count(uint32_t list_size, uint64_t len) {
  uint64_t n = 0;
  // A wrapped product could match a wrong child: 2^62 rows of 4 elements would wrap to 0 and agree
  // with an empty elements array.
  if (__builtin_mul_overflow(len, static_cast<uint64_t>(list_size), &n)) return std::nullopt;
  return n;
}

ArrayRef build(ArrayRef elements, uint32_t list_size, const Validity& validity, uint64_t len, uint64_t degenerate) {
  // The element type must be read before the elements are moved into the slots below. Nullability
  // comes from the validity, so the dtype follows from the parts passed in.
  DType dtype = DType::fixed_size_list(elements.dtype(), list_size, validity.nullability());
  ArraySlots slots;
  slots.push_back(std::move(elements));
  slots.push_back(validity.to_slot(len));
  return into_array<FixedSizeList>(
      ArrayParts<FixedSizeList>{FixedSizeListData{degenerate}, std::move(dtype), len, std::move(slots), std::nullopt});
}

}  // namespace

// ---- The encoding's table -------------------------------------------------------

Id FixedSizeList::id() {
  // Constant initialization makes the cell ready before any dynamic initializer runs.
  static constinit IdCell cell{"tarnel.fixed_size_list"};
  return Id::intern_static(cell);
}

TarnelResult<void> FixedSizeList::validate(const Data& data, const DType& dtype, uint64_t len,
                                           std::span<const ArrayRef> slots) {
  if (!dtype.is_fixed_size_list())
    return TarnelError::other(fmt::format("Expected fixed-size list dtype, found {}", dtype.to_string()));
  // Two slots are required even when there is no validity child; only slot 1 may then be an empty
  // reference. This has to come before the dereferences of slot 0 below.
  if (slots.size() != 2 || !slots[0])
    return TarnelError::invalid_argument(
        fmt::format("FixedSizeListArray has {} slots but expected elements and validity", slots.size()));
  const Validity validity = Validity::from_slot(slots[1], dtype.nullability());
  TN_ASSIGN_OR_RETURN(uint64_t degenerate, FixedSizeListArray::validate(slots[0], dtype.list_size(), validity, len));
  // The stored value must equal the one derived from list size and length, for example 0 for 4
  // rows of size 2, because equality and hashing of the data look at this field alone.
  if (degenerate != data.degenerate_len)
    return TarnelError::invalid_argument(
        fmt::format("FixedSizeListArray degenerate length {} does not match {}", data.degenerate_len, degenerate));
  // The shared length check knows nothing of the declared dtype, so the element type is compared
  // here.
  if (slots[0].dtype() != dtype.element_type())
    return TarnelError::invalid_argument(fmt::format("FixedSizeListArray elements of type {} where {} is expected",
                                                     slots[0].dtype().to_string(), dtype.element_type().to_string()));
  return {};
}

TarnelResult<Validity> FixedSizeList::validity(const Data&, const ArrayRef& array) {
  return FixedSizeListArray::validity(array);
}

TarnelResult<void> FixedSizeList::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                                    ExecutionCtx& ctx) {
  auto* target = builder_as<FixedSizeListBuilder>(builder);
  // A builder of another kind gives an error, not a conversion.
  if (target == nullptr) {
    return TarnelError::other("append_to_builder for FixedSizeList requires a FixedSizeListBuilder");
  }
  return target->extend_from_fixed_size_list(array, ctx);
}

TarnelResult<Scalar> FixedSizeList::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  return FixedSizeListArray::scalar_at(array, index, ctx);
}

std::string FixedSizeList::slot_name(const Data&, size_t slot) {
  // Same order as the slots are pushed in build and deserialize.
  static constexpr std::string_view kNames[] = {"elements", "validity"};
  return fixed_slot_name(kNames, slot);
}

void FixedSizeList::fmt_metadata(const Data& data, std::string& out) { out += fmt::format("degenerate_len: {}", data.degenerate_len); }

// For any list size above zero this is 0, so it does not tell such arrays apart.
void FixedSizeList::hash(const Data& data, Hasher& h, EqPrecision) { h.write_u64(data.degenerate_len); }

bool FixedSizeList::eq(const Data& a, const Data& b, EqPrecision) { return a.degenerate_len == b.degenerate_len; }

TarnelResult<std::optional<ArrayRef>> FixedSizeList::reduce_parent(const Data&, const ArrayRef& child,
                                                                   const ArrayRef& parent, size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &FixedSizeListArray::slice);
  // Only the elements slot of the cast expression counts, and its target is the parent's own
  // dtype. The result of the cast rule is final here: when it declines, the mask case below is not
  // tried.
  if (slot == 0 && parent.is<ScalarFn>() && parent.encoding_id() == CastFn::id()) {
    return FixedSizeListArray::cast(child, parent.dtype());
  }
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, slot));
  // An empty optional leaves the parent as it is, whereas an error is passed on.
  if (!mask) return std::optional<ArrayRef>{};
  return FixedSizeListArray::mask(child, *mask);
}

// ---- Construction ------------------------------------------------------------------

TarnelResult<uint64_t> FixedSizeListArray::validate(const ArrayRef& elements, uint32_t list_size,
                                                    const Validity& validity, uint64_t len) {
  // Only a validity held as an array has a length to disagree with; the other kinds fit any row
  // count.
  if (validity.is_array() && validity.array().len() != len)
    return TarnelError::invalid_argument(fmt::format(
        "validity with size {} does not match fixed-size list array size {}", validity.array().len(), len));
  if (list_size != 0) {
    const std::optional<uint64_t> expected = element_count(list_size, len);
    // The match is exact: 3 rows of 4 elements need 12, neither more nor fewer. A product that
    // overflows counts as a mismatch.
    if (!expected || elements.len() != *expected)
      return TarnelError::invalid_argument(fmt::format(
          "the `elements` array has the incorrect number of elements to construct a `FixedSizeList[{}] array of "
          "length {}",
          list_size, len));
  } else if (elements.len() != 0) {
    return TarnelError::invalid_argument(
        "a degenerate (`list_size == 0`) `FixedSizeList` should have no underlying elements");
  }
  return degenerate_len(list_size, len);
}

// The caller guarantees that the elements number list_size * len and that a validity array has len
// rows. Casting, slicing, masking and taking use this, as their lengths follow from an array that
// already exists.
ArrayRef FixedSizeListArray::new_unchecked(ArrayRef elements, uint32_t list_size, Validity validity, uint64_t len) {
  return build(std::move(elements), list_size, validity, len, degenerate_len(list_size, len));
}

TarnelResult<ArrayRef> FixedSizeListArray::try_new(ArrayRef elements, uint32_t list_size, Validity validity,
                                                   uint64_t len) {
  // Checks by reference first; the elements are moved only once the lengths agree.
  TN_ASSIGN_OR_RETURN(uint64_t degenerate, validate(elements, list_size, validity, len));
  return build(std::move(elements), list_size, validity, len, degenerate);
}

ArrayRef FixedSizeListArray::new_(ArrayRef elements, uint32_t list_size, Validity validity, uint64_t len) {
  TarnelResult<ArrayRef> array = try_new(std::move(elements), list_size, std::move(validity), len);
  // For callers with no way to report an error: a failed check ends here, so value() is reached
  // only on success.
  if (!array.ok()) tarnel_expect_err_failed("FixedSizeListArray construction failed", std::move(array).take_error());
  return std::move(array).value();
}

// ---- Reading back --------------------------------------------------------------------

Validity FixedSizeListArray::validity(const ArrayRef& array) {
  require_fixed_size_list(array.dtype());
  // An empty validity slot says nothing of nullability by itself, so the dtype's is passed along.
  return Validity::from_slot(array.slots()[1], array.dtype().nullability());
}

const ArrayRef& FixedSizeListArray::elements(const ArrayRef& array) {
  require_fixed_size_list(array.dtype());
  return elements_slot(array);
}

uint32_t FixedSizeListArray::list_size(const ArrayRef& array) {
  require_fixed_size_list(array.dtype());
  return array.dtype().list_size();
}

FixedSizeListParts FixedSizeListArray::into_parts(ArrayRef array) {
  require_fixed_size_list(array.dtype());
  // Copied out as a handle of its own, because the array is a by-value parameter and a reference
  // into its slots would dangle after return.
  ArrayRef elements = elements_slot(array);
  Validity validity = FixedSizeListArray::validity(array);
  return FixedSizeListParts{std::move(validity), array.dtype(), std::move(elements)};
}

TarnelResult<Scalar> FixedSizeListArray::scalar_at(const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  require_fixed_size_list(array.dtype());
  const ArrayRef& elements = elements_slot(array);
  const uint64_t size = array.dtype().list_size();
  // Row 2 of size 3 reads elements [6, 9); size 0 gives an empty slice and so an empty list. The
  // row's own validity is not consulted, so the caller settles null rows first.
  TN_ASSIGN_OR_RETURN(ArrayRef row, elements.slice(index * size, (index + 1) * size));
  std::vector<Scalar> values;
  values.reserve(row.len());
  for (uint64_t j = 0; j < row.len(); ++j) {
    TN_ASSIGN_OR_RETURN(Scalar value, row.scalar_at(j, ctx));
    values.push_back(std::move(value));
  }
  // The slice's dtype is the element type, while the nullability is that of the list array, not of
  // its elements.
  return Scalar::create_list(row.dtype(), std::move(values), array.dtype().nullability(), ListKind::FixedSizeList);
}

// ---- Kernels ---------------------------------------------------------------------------

TarnelResult<std::optional<ArrayRef>> FixedSizeListArray::mask(const ArrayRef& array, const ArrayRef& mask) {
  const ArrayRef& elements = FixedSizeListArray::elements(array);
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  // A row stays valid only if it was valid before and the mask keeps it: 1101 with mask 1011
  // leaves 1001. The elements under newly null rows stay in place, since the flat layout needs
  // size elements for every row.
  TN_ASSIGN_OR_RETURN(Validity masked, Validity::and_(std::move(validity), Validity::from_array(mask)));
  return std::optional<ArrayRef>(
      new_unchecked(elements, array.dtype().list_size(), std::move(masked), array.len()));
}

// List size and row count come from the old array, so the new elements must keep the old count and
// the validity must cover the same rows. Nothing checks this here.
ArrayRef FixedSizeListArray::rebuild(const ArrayRef& array, ArrayRef elements, Validity validity) {
  return new_unchecked(std::move(elements), list_size(array), std::move(validity), array.len());
}

// ---- Serialized nodes ------------------------------------------------------------------

TarnelResult<ArrayParts<FixedSizeList>> FixedSizeListArray::deserialize(const DType& dtype, uint64_t len,
                                                                        std::span<const uint8_t> metadata,
                                                                        const ArrayChildren& children) {
  // Nothing needs storing: the degenerate length is derived again from the dtype and the row
  // count.
  TN_TRY(plugin_input::no_metadata(metadata, "FixedSizeListArray expects empty metadata, got {} bytes"));
  if (!dtype.is_fixed_size_list())
    return TarnelError::other(fmt::format("Expected fixed-size list dtype, found {}", dtype.to_string()));
  const uint32_t list_size = dtype.list_size();
  const size_t c = children.len();
  if (c != 1 && c != 2) return TarnelError::other(fmt::format("Expected 1 or 2 children, found {}", c));
  const std::optional<uint64_t> count = element_count(list_size, len);
  // The count is passed on as the expected length of the elements child, so an overflow has to
  // stop before that child is requested.
  if (!count)
    return TarnelError::invalid_argument(fmt::format(
        "the `elements` array has the incorrect number of elements to construct a `FixedSizeList[{}] array of "
        "length {}",
        list_size, len));
  TN_ASSIGN_OR_RETURN(ArrayRef elements, children.get(0, dtype.element_type(), *count));
  // With one child the validity follows from the dtype's nullability alone; a second child
  // replaces it.
  Validity validity = Validity::from_nullability(dtype.nullability());
  if (c == 2) {
    TN_ASSIGN_OR_RETURN(validity, plugin_input::validity_child(children, 1, len));
  }
  TN_ASSIGN_OR_RETURN(uint64_t degenerate, validate(elements, list_size, validity, len));
  ArraySlots slots;
  slots.push_back(std::move(elements));
  slots.push_back(validity.to_slot(len));
  // Keeps the dtype it was given, where build derives one from the children.
  return ArrayParts<FixedSizeList>{FixedSizeListData{degenerate}, dtype, len, std::move(slots), std::nullopt};
}

TarnelResult<ArrayParts<FixedSizeList>> FixedSizeListPlugin::build(const DType& dtype, uint64_t len,
                                                                   std::span<const uint8_t> metadata,
                                                                   std::span<const BufferHandle>,
                                                                   const ArrayChildren& children,
                                                                   const TarnelSession&) {
  // The buffers and the session go unused, as the node's content lies entirely in its children.
  return FixedSizeListArray::deserialize(dtype, len, metadata, children);
}

void register_fixed_size_list(const EncodingTables& tables) {
  // The plugin covers reading serialized nodes; the three calls after it add the operations
  // defined in their own files to the same tables.
  tables.plugin(array_plugin<FixedSizeListPlugin>());
  register_fixed_size_list_take(tables);
  register_fixed_size_list_cast(tables);
  register_fixed_size_list_row_fetch(tables);
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<FixedSizeList>;

}  // namespace tarnel
