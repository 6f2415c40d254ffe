// The shared encoding: the source executed once into the shared cell; reads
// of validity and values answer from the cached result when there is one,
// else from the source, and never start the computation.
#include "tarnel/array/arrays/shared/shared.hpp"
#include "tarnel/array/array/slot_names.hpp"

#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// Counts on validate having refused an empty slot 0. The reference points into the array's slots,
// so it must not outlive them.
const ArrayRef& source_slot(const ArrayRef& array) {
  const ArrayRef& source = array.slots()[0];
  TN_ASSERT(static_cast<bool>(source), "validated shared source slot");
  return source;
}

// The canonical result if one is stored, else the source.
const ArrayRef& answering(const SharedData& data, const ArrayRef& array) {
  // get() only looks and never computes: null means nothing is stored yet. A stored error fits
  // neither return here, so after a failed execution single reads still go to the source instead
  // of repeating the error.
  if (const SharedArrayCell::Outcome* outcome = data.cached->get()) {
    if (const ArrayRef* done = std::get_if<ArrayRef>(outcome)) return *done;
  }
  return source_slot(array);
}

}  // namespace

void SharedData::fmt_debug(DebugWriter& w) const {
  const SharedArrayCell::Outcome* outcome = cached->get();
  w.record("SharedData")
      .field_with("cached",
                  [&](DebugWriter& cw) {
                    if (outcome == nullptr) {
                      cw.unit("Empty");
                    } else if (const ArrayRef* done = std::get_if<ArrayRef>(outcome)) {
                      cw.value(*done);
                    } else {
                      cw.unit("Failed");
                    }
                  })
      .field("async_compute_lock", *async_compute_lock)
      .finish();
}

Id Shared::id() {
  static constinit IdCell cell{"tarnel.shared"};
  return Id::intern_static(cell);
}

// The wrapper must match its source in dtype and length, because reads pass the row index on
// unchanged and execute hands out the source's canonical form as its own.
TarnelResult<void> Shared::validate(const Data&, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  TN_ASSERT(!slots.empty(), "shared slot index 0 < slot count");
  const ArrayRef& source = slots[0];
  if (!source) return TarnelError::other("SharedArray source slot must be present");
  if (!(source.dtype() == dtype)) return TarnelError::other("SharedArray dtype mismatch");
  if (source.len() != len) return TarnelError::other("SharedArray len mismatch");
  return ok();
}

TarnelResult<Validity> Shared::validity(const Data& data, const ArrayRef& array) {
  return answering(data, array).validity();
}

TarnelResult<Scalar> Shared::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  return answering(data, array).scalar_at(index, ctx);
}

std::string Shared::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"source"};
  return fixed_slot_name(kNames, slot);
}

TarnelResult<ExecutionStep> Shared::execute(ArrayRef array, ExecutionCtx& ctx) {
  // The first call runs the source to canonical form inside the cell, and later calls get the
  // stored outcome, an error included, without running it again. The lambda borrows array and ctx,
  // which both outlive this call.
  const SharedArrayCell::Outcome& outcome = array.data<Shared>().cached->get_or_compute([&]() -> SharedArrayCell::Outcome {
    TarnelResult<ArrayRef> canonical = execute_until_canonical(source_slot(array), ctx);
    if (canonical.ok()) return std::move(canonical).value();
    return SharedError(std::move(canonical).take_error());
  });
  if (const ArrayRef* done = std::get_if<ArrayRef>(&outcome)) return ExecutionStep::finished(*done);
  // The error is kept in the cell as a SharedError because every later execute must be able to
  // return it too.
  return TarnelError::from_shared(std::get<SharedError>(outcome));
}

ArrayRef SharedArray::make(ArrayRef source) {
  // The dtype and length are read before source is moved into the slots below.
  DType dtype = source.dtype();
  const uint64_t len = source.len();
  return tarnel::into_array(ArrayParts<Shared>{SharedData{}, std::move(dtype), len, ArraySlots{std::move(source)}, std::nullopt});
}

// Puts the shared cell as deep as it is useful. An extension over a function of encoded a and b
// becomes the extension over the function of shared a and shared b, so each input is decoded once.
ArrayRef SharedArray::decoded_once(ArrayRef array) {
  // Returning an already shared array as it is keeps a second call from stacking one cell on
  // another.
  if (array.is<Shared>()) return array;
  if (const std::optional<ExtensionArray> ext = ExtensionArray::from_array(array)) {
    return ext->rewrap(decoded_once(ext->storage()));
  }
  // A function is cheap beside the decoding of its inputs, which are shared:
  // shared itself, its nulls could be read only from its values.
  if (const std::optional<ScalarFnArray> function = ScalarFnArray::from_array(array)) {
    std::vector<ArrayRef> children;
    for (ArrayRef& child : function->children()) children.push_back(decoded_once(std::move(child)));
    // The length comes from the original array, since the function may have no children to take it
    // from.
    TarnelResult<ArrayRef> rebuilt =
        ScalarFnArray::try_new_with_len(function->scalar_fn(), std::move(children), array.len());
    // If the rebuild fails, the caller gets the original array back, still valid but with nothing
    // shared.
    return rebuilt.ok() ? std::move(rebuilt).value() : array;
  }
  // Canonical data has nothing left to decode, so a cell would gain nothing. The test stands after
  // the extension case so that an extension's storage is looked into in any event.
  if (array.is_canonical()) return array;
  return make(std::move(array));
}

std::optional<SharedArray> SharedArray::from_array(ArrayRef array) {
  if (!array.is<Shared>()) return std::nullopt;
  return SharedArray(std::move(array));
}

const ArrayRef& SharedArray::source() const { return source_slot(array_); }

// Empty both before the first execution and after a failed one; a caller cannot tell the two apart
// here.
std::optional<ArrayRef> SharedArray::cached() const {
  if (const SharedArrayCell::Outcome* outcome = array_.data<Shared>().cached->get()) {
    if (const ArrayRef* done = std::get_if<ArrayRef>(outcome)) return *done;
  }
  return std::nullopt;
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Shared>;

}  // namespace tarnel
