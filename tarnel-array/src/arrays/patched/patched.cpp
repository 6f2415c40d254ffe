// The patched encoding: validation, validity and values through the inner
// array, the walk over the lanes, and the execution step.
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/array/slot_names.hpp"


#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/primitive_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "patched_registration.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// The order is fixed: the code below reaches the slots by number, 0 for inner up to 3 for
// patch_values.
constexpr std::string_view kSlotNames[] = {"inner", "lane_offsets", "patch_indices", "patch_values"};
constexpr std::string_view kSlotReports[] = {"PatchedSlots inner slot", "PatchedSlots lane_offsets slot",
                                             "PatchedSlots patch_indices slot", "PatchedSlots patch_values slot"};

// Gives a slot that must be present. A wrong index or an empty slot is a broken invariant and
// panics, with no error returned to the caller.
const ArrayRef& slot(const ArrayRef& array, size_t index) {
  if (index >= 4) tarnel_panic(TarnelError::other(fmt::format("invalid child index for PatchedArray: {}", index)));
  const ArrayRef& child = array.slots()[index];
  if (!child) tarnel_panic(TarnelError::assertion_failed(std::string(kSlotReports[index])));
  return child;
}

// Tells the executor when the slot it was asked to execute is far enough along.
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

// Checks the shape only: types, lengths and the two layout numbers. The contents of the lane
// offsets and patch indices are not read here, so scalar_at and lane_patches check ranges as they
// meet them.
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
  // The k-th index and the k-th value make up one patch, so the two children must be equally long.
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
  // Answers an index past the last slot with nothing, where slot() would panic.
  if (index >= 4) return std::nullopt;
  return slot(array, index);
}

void Patched::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("n_lanes: {}, offset: {}", data.n_lanes, data.offset);
}

// Covers the same two fields that eq compares, so equal data hashes alike.
void Patched::hash(const Data& data, Hasher& h, EqPrecision) {
  h.write_u64(data.offset);
  h.write_u64(data.n_lanes);
}

bool Patched::eq(const Data& a, const Data& b, EqPrecision) { return a.n_lanes == b.n_lanes && a.offset == b.offset; }

TarnelResult<Scalar> Patched::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  // Rows are counted from the offset, positions from the start of the first chunk. With offset 5
  // and 4 lanes, row 10 is position 15; if that lies in the first chunk, its lane is 15 % 4 = 3
  // and its pair is 3. The same place one chunk later has pair 4 + 3 = 7.
  const uint64_t position = index + data.offset;
  const uint64_t within = position % kChunkLen;
  const uint64_t pair = (position / kChunkLen) * data.n_lanes + within % data.n_lanes;
  TN_ASSIGN_OR_RETURN(Scalar first, slot(array, 1).scalar_at(pair, ctx));
  // The next entry closes the lane's range. It exists for the last lane too, because lane_offsets
  // has one entry more than there are pairs.
  TN_ASSIGN_OR_RETURN(Scalar last, slot(array, 1).scalar_at(pair + 1, ctx));
  if (first.is_null() || last.is_null()) return TarnelError::other("could not cast lane_offset to usize");
  TN_ASSIGN_OR_RETURN(uint64_t begin, first.try_into_u64());
  TN_ASSIGN_OR_RETURN(uint64_t end, last.try_into_u64());
  const ArrayRef& indices = slot(array, 2);
  if (begin > end || end > indices.len()) return corrupt(fmt::format("lane {} has the range {}..{}", pair, begin, end));
  // The last patch of the row, as execution writes them in order.
  for (uint64_t k = end; k > begin; --k) {
    TN_ASSIGN_OR_RETURN(Scalar at, indices.scalar_at(k - 1, ctx));
    TN_ASSIGN_OR_RETURN(uint64_t patched_within, at.try_into_u64());
    if (patched_within != within) continue;
    TN_ASSIGN_OR_RETURN(Scalar value, slot(array, 3).scalar_at(k - 1, ctx));
    // The patch value's type may differ from the array's in nullability, so the scalar is cast to
    // the type that an unpatched row has.
    return value.cast(array.dtype());
  }
  return slot(array, 0).scalar_at(index, ctx);
}

// Patch values replace values only: the validity stays the inner's, so the
// patches are written in lane order, with no sort and no validity patch.
TarnelResult<ExecutionStep> Patched::execute(ArrayRef array, ExecutionCtx& ctx) {
  // The patches are written over a canonical inner array. Until it is one, this step asks for slot
  // 0 to be executed and leaves the patches alone.
  if (!slot(array, 0).is_canonical()) return ExecutionStep::execute_slot(std::move(array), 0, &canonical_done);
  const PatchedArray patched = *PatchedArray::from_array(array);
  TN_ASSIGN_OR_RETURN(PatchedArray::RowPatches found, patched.row_patches(ctx));
  const ArrayRef& inner = patched.inner();
  // Without a patch in range, as in a slice that misses them all, the inner array is already the
  // answer.
  if (found.rows.empty()) return ExecutionStep::finished(inner);
  std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(inner);
  if (!primitive) return TarnelError::not_implemented("patched execute", std::string(inner.encoding_id().as_str()));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(patched.child(3), ctx));
  // Both sides are read below as the same T, so their types must match before the dispatch.
  if (values.ptype() != primitive->ptype()) {
    return corrupt(fmt::format("patch values of {} over values of {}", values.ptype(), primitive->ptype()));
  }
  // Taken before the array is moved into its mutable buffer.
  Validity validity = primitive->validity();
  return match_each_ptype(values.ptype(), [&]<class T>() -> TarnelResult<ExecutionStep> {
    BufferMut<T> out = std::move(*primitive).into_buffer_mut<T>();
    const std::span<const T> patch = values.as_slice<T>();
    // Writing in the order found lets a later patch overwrite an earlier one of the same row. A
    // patch on a null row changes the value beneath, and the row stays null.
    for (size_t k = 0; k < found.rows.size(); ++k) out[found.rows[k]] = patch[found.value_indices[k]];
    return ExecutionStep::finished(PrimitiveArray::from_buffer_mut(std::move(out), std::move(validity)).into_array());
  });
}

// The values are copied once, into the builder: no canonical copy of the
// inner array is made first. The lanes are read before anything is appended,
// so a damaged layout leaves the builder as it was.
TarnelResult<void> Patched::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx) {
  // The typed path below handles primitive values only; other types are executed to canonical form
  // and appended from there.
  if (!array.dtype().is_primitive()) {
    TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(array, ctx));
    return canonical.append_to_builder(builder, ctx);
  }
  const PatchedArray patched = *PatchedArray::from_array(array);
  TN_ASSIGN_OR_RETURN(PatchedArray::RowPatches found, patched.row_patches(ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(patched.child(3), ctx));
  const PType ptype = array.dtype().as_ptype();
  if (values.ptype() != ptype) return corrupt(fmt::format("patch values of {} over values of {}", values.ptype(), ptype));
  return match_each_ptype(ptype, [&]<class T>() -> TarnelResult<void> {
    auto* typed = builder_as<PrimitiveBuilder<T>>(builder);
    if (typed == nullptr) tarnel_expect_failed("correctly typed builder");
    TN_TRY(patched.inner().append_to_builder(builder, ctx));
    // Taken after the append, which may move the builder's storage, and limited to the rows just
    // added. If the builder held 100 rows before, a patch for row 3 lands at 103.
    const std::span<T> rows = typed->values_mut().last(array.len());
    const std::span<const T> patch = values.as_slice<T>();
    for (size_t k = 0; k < found.rows.size(); ++k) rows[found.rows[k]] = patch[found.value_indices[k]];
    return ok();
  });
}

// ---- PatchedArray ----------------------------------------------------------------

uint64_t PatchedArray::lane_offsets_len(uint64_t len, uint64_t offset, uint64_t n_lanes) {
  const uint64_t positions = len + offset;
  // Rounds up to whole chunks, counting the rows skipped by the offset. One full chunk of rows at
  // offset 1 touches two chunks, so 4 lanes need 2 * 4 + 1 = 9 entries; no rows at offset 0 need
  // just the closing entry.
  const uint64_t chunks = positions / Patched::kChunkLen + (positions % Patched::kChunkLen != 0 ? 1 : 0);
  return chunks * n_lanes + 1;
}

TarnelResult<ArrayRef> PatchedArray::try_new(ArrayRef inner, uint64_t n_lanes, uint64_t offset, ArrayRef lane_offsets,
                                             ArrayRef patch_indices, ArrayRef patch_values) {
  // Type and length come from the inner array and are read before it is moved into its slot.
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
  // The array covers the positions from offset up to, but not including, offset + len.
  return patched_detail::lane_patches(child(1), child(2), n_lanes(), offset(), offset() + len(), ctx);
}

namespace patched_detail {

// Scalar access reads the patches of one lane, the rest all of them: a patch
// in another lane would give the roads different answers, so it is refused.
// Of two patches of one position every road takes the later.
TarnelResult<PatchedArray::RowPatches> lane_patches(const ArrayRef& lane_offsets, const ArrayRef& patch_indices,
                                                    uint64_t n_lanes, uint64_t first, uint64_t last,
                                                    ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray lanes, to_primitive(lane_offsets, ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray within, to_primitive(patch_indices, ctx));
  // The spans below are read as exactly these types, so any other is refused first.
  if (lanes.ptype() != PType::U32 || within.ptype() != PType::U16) {
    return corrupt("lane offsets must be u32 and patch indices u16");
  }
  const std::span<const uint32_t> bounds = lanes.as_slice<uint32_t>();
  const std::span<const uint16_t> at = within.as_slice<uint16_t>();
  PatchedArray::RowPatches out;
  // Written as pair + 1 < size so that an empty list ends the loop at once, where size - 1 would
  // wrap.
  for (size_t pair = 0; pair + 1 < bounds.size(); ++pair) {
    const uint64_t begin = bounds[pair];
    const uint64_t end = bounds[pair + 1];
    if (begin > end || end > at.size()) return corrupt(fmt::format("lane {} has the range {}..{}", pair, begin, end));
    // Pairs run through all lanes of one chunk before the next. With 4 lanes, pair 6 is lane 2 of
    // chunk 1, where indices such as 2, 6 and 10 belong.
    const uint64_t chunk_start = (pair / n_lanes) * Patched::kChunkLen;
    for (uint64_t k = begin; k < end; ++k) {
      // A u16 can hold more than a chunk has rows, and such an index would spill into the next
      // chunk.
      if (at[k] >= Patched::kChunkLen) return corrupt(fmt::format("patch index {} lies outside its chunk", at[k]));
      if (at[k] % n_lanes != pair % n_lanes) {
        return corrupt(fmt::format("patch index {} lies outside lane {}", at[k], pair % n_lanes));
      }
      const uint64_t position = chunk_start + at[k];
      // Slices keep the patches of the chunks they touch; rows outside are not theirs.
      if (position < first || position >= last) continue;
      // Rows are counted from the start of the array: with first = 5, position 9 is row 4. The
      // patch's own number k is kept beside it, because skipped patches leave the rows out of step
      // with the patch values.
      out.rows.push_back(position - first);
      out.value_indices.push_back(k);
    }
  }
  return out;
}

}  // namespace patched_detail

// The encoding's table of operations, made once here.
template struct VTableAdapter<Patched>;

}  // namespace tarnel
