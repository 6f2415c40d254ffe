// The patched encoding: validation, validity and values through the inner
// array, the walk over the lanes, and the execution step.
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/array/slot_names.hpp"


#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

constexpr std::string_view kSlotNames[] = {"inner", "lane_offsets", "patch_indices", "patch_values"};
constexpr std::string_view kSlotReports[] = {"PatchedSlots inner slot", "PatchedSlots lane_offsets slot",
                                             "PatchedSlots patch_indices slot", "PatchedSlots patch_values slot"};

const ArrayRef& slot(const ArrayRef& array, size_t index) {
  TN_ASSERT(index < 4, "patched slot index < 4");
  const ArrayRef& child = array.slots()[index];
  if (!child) tarnel_panic(TarnelError::assertion_failed(std::string(kSlotReports[index])));
  return child;
}

bool canonical_done(const ArrayRef& a) { return a.is_canonical(); }

TarnelError corrupt(std::string what) { return TarnelError::other(fmt::format("PatchedArray {}", what)); }

}  // namespace

void PatchedData::fmt_debug(DebugWriter& w) const {
  w.record("PatchedData").field("n_lanes", n_lanes).field("offset", offset).finish();
}

Id Patched::id() {
  static constinit IdCell cell{"tarnel.patched"};
  return Id::intern_static(cell);
}

TarnelResult<void> Patched::validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots) {
  TN_ASSERT(slots.size() == 4, "patched arrays have four slots");
  for (size_t i = 0; i < 4; ++i) {
    if (!slots[i]) tarnel_panic(TarnelError::assertion_failed(std::string(kSlotReports[i])));
  }
  const ArrayRef& inner = slots[0];
  if (!(inner.dtype() == dtype)) {
    return TarnelError::other(
        fmt::format("PatchedArray base dtype {} does not match outer dtype {}", inner.dtype(), dtype));
  }
  if (inner.len() != len) {
    return TarnelError::other(fmt::format("PatchedArray base len {} does not match outer len {}", inner.len(), len));
  }
  if (slots[2].len() != slots[3].len()) {
    return TarnelError::other(fmt::format("PatchedArray patch indices len {} does not match patch values len {}",
                                          slots[2].len(), slots[3].len()));
  }
  // Positions are placed in lanes modulo the lane count: zero lanes (or a
  // count that splits no chunk evenly) come only from corrupt input.
  if (data.n_lanes == 0 || Patched::kChunkLen % data.n_lanes != 0) {
    return corrupt(fmt::format("n_lanes {} does not divide a chunk of {} rows", data.n_lanes, Patched::kChunkLen));
  }
  if (data.offset >= Patched::kChunkLen) {
    return corrupt(fmt::format("offset {} lies outside the first chunk", data.offset));
  }
  const uint64_t expected = PatchedArray::lane_offsets_len(len, data.offset, data.n_lanes);
  if (slots[1].len() != expected) {
    return corrupt(fmt::format("lane_offsets len {} does not match the {} entries of its lanes", slots[1].len(),
                               expected));
  }
  return ok();
}

TarnelResult<Validity> Patched::validity(const Data&, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  // Patch values are never null: the patches leave the validity as it is.
  return slot(array, 0).validity();
}

std::string Patched::slot_name(const Data&, size_t index) {
  return fixed_slot_name(kSlotNames, index);
}

std::optional<ArrayRef> Patched::nth_child(const Data&, const ArrayRef& array, size_t index) {
  if (index >= 4) return std::nullopt;
  return slot(array, index);
}

void Patched::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("n_lanes: {}, offset: {}", data.n_lanes, data.offset);
}

void Patched::hash(const Data& data, Hasher& h, EqPrecision) {
  h.write_u64(data.offset);
  h.write_u64(data.n_lanes);
}

bool Patched::eq(const Data& a, const Data& b, EqPrecision) { return a.n_lanes == b.n_lanes && a.offset == b.offset; }

TarnelResult<Scalar> Patched::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const uint64_t position = index + data.offset;
  const uint64_t within = position % kChunkLen;
  const uint64_t pair = (position / kChunkLen) * data.n_lanes + within % data.n_lanes;
  TN_ASSIGN_OR_RETURN(Scalar first, slot(array, 1).scalar_at(pair, ctx));
  TN_ASSIGN_OR_RETURN(Scalar last, slot(array, 1).scalar_at(pair + 1, ctx));
  TN_ASSIGN_OR_RETURN(uint64_t begin, first.try_into_u64());
  TN_ASSIGN_OR_RETURN(uint64_t end, last.try_into_u64());
  const ArrayRef& indices = slot(array, 2);
  if (begin > end || end > indices.len()) return corrupt(fmt::format("lane {} has the range {}..{}", pair, begin, end));
  for (uint64_t k = begin; k < end; ++k) {
    TN_ASSIGN_OR_RETURN(Scalar at, indices.scalar_at(k, ctx));
    TN_ASSIGN_OR_RETURN(uint64_t patched_within, at.try_into_u64());
    if (patched_within != within) continue;
    TN_ASSIGN_OR_RETURN(Scalar value, slot(array, 3).scalar_at(k, ctx));
    return value.cast(array.dtype());
  }
  return slot(array, 0).scalar_at(index, ctx);
}

TarnelResult<ExecutionStep> Patched::execute(ArrayRef array, ExecutionCtx& ctx) {
  if (!slot(array, 0).is_canonical()) return ExecutionStep::execute_slot(std::move(array), 0, &canonical_done);
  const PatchedArray patched = *PatchedArray::from_array(array);
  TN_ASSIGN_OR_RETURN(PatchedArray::RowPatches found, patched.row_patches(ctx));
  const ArrayRef& inner = patched.inner();
  if (found.rows.empty()) return ExecutionStep::finished(inner);
  ArrayRef rows = PrimitiveArray::from_values<uint64_t>(std::span<const uint64_t>(found.rows), Validity::non_nullable())
                      .into_array();
  ArrayRef picks =
      PrimitiveArray::from_values<uint64_t>(std::span<const uint64_t>(found.value_indices), Validity::non_nullable())
          .into_array();
  TN_ASSIGN_OR_RETURN(ArrayRef values, patched.child(3).take(picks));
  // Rows come lane by lane, so they are not sorted; the patch below checks each one.
  const Patches patches =
      Patches::from_parts_unchecked(inner.len(), 0, std::move(rows), std::move(values), std::nullopt, std::nullopt);
  if (std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(inner)) {
    TN_ASSIGN_OR_RETURN(PrimitiveArray out, std::move(*primitive).patch(patches, ctx));
    return ExecutionStep::finished(std::move(out).into_array());
  }
  if (std::optional<BoolArray> bools = BoolArray::from_array(inner)) {
    TN_ASSIGN_OR_RETURN(BoolArray out, std::move(*bools).patch(patches, ctx));
    return ExecutionStep::finished(std::move(out).into_array());
  }
  return TarnelError::not_implemented("patched execute", std::string(inner.encoding_id().as_str()));
}

// ---- PatchedArray ----------------------------------------------------------------

uint64_t PatchedArray::lane_offsets_len(uint64_t len, uint64_t offset, uint64_t n_lanes) {
  const uint64_t positions = len + offset;
  const uint64_t chunks = positions / Patched::kChunkLen + (positions % Patched::kChunkLen != 0 ? 1 : 0);
  return chunks * n_lanes + 1;
}

TarnelResult<ArrayRef> PatchedArray::try_new(ArrayRef inner, uint64_t n_lanes, uint64_t offset, ArrayRef lane_offsets,
                                             ArrayRef patch_indices, ArrayRef patch_values) {
  DType dtype = inner.dtype();
  const uint64_t len = inner.len();
  return try_from_parts<Patched>(ArrayParts<Patched>{
      PatchedData{n_lanes, offset}, std::move(dtype), len,
      ArraySlots{std::move(inner), std::move(lane_offsets), std::move(patch_indices), std::move(patch_values)},
      std::nullopt});
}

std::optional<PatchedArray> PatchedArray::from_array(ArrayRef array) {
  if (!array.is<Patched>()) return std::nullopt;
  return PatchedArray(std::move(array));
}

const ArrayRef& PatchedArray::child(size_t index) const { return slot(array_, index); }

TarnelResult<PatchedArray::RowPatches> PatchedArray::row_patches(ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(PrimitiveArray lanes, to_primitive(child(1), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray within, to_primitive(child(2), ctx));
  if (lanes.ptype() != PType::U32 || within.ptype() != PType::U16) {
    return corrupt("lane offsets must be u32 and patch indices u16");
  }
  const std::span<const uint32_t> bounds = lanes.as_slice<uint32_t>();
  const std::span<const uint16_t> at = within.as_slice<uint16_t>();
  const uint64_t first = offset();
  const uint64_t last = offset() + len();
  RowPatches out;
  for (size_t pair = 0; pair + 1 < bounds.size(); ++pair) {
    const uint64_t begin = bounds[pair];
    const uint64_t end = bounds[pair + 1];
    if (begin > end || end > at.size()) return corrupt(fmt::format("lane {} has the range {}..{}", pair, begin, end));
    const uint64_t chunk_start = (pair / n_lanes()) * Patched::kChunkLen;
    for (uint64_t k = begin; k < end; ++k) {
      if (at[k] >= Patched::kChunkLen) return corrupt(fmt::format("patch index {} lies outside its chunk", at[k]));
      const uint64_t position = chunk_start + at[k];
      // Slices keep the patches of the chunks they touch; rows outside are not theirs.
      if (position < first || position >= last) continue;
      out.rows.push_back(position - first);
      out.value_indices.push_back(k);
    }
  }
  return out;
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Patched>;

}  // namespace tarnel
