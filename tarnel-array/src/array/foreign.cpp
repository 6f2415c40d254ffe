/*
 * Holds an array whose encoding is not interpreted here: the metadata bytes, buffers and children
 * are kept as they came, under the encoding id the caller supplies. ForeignArray::try_new packs
 * them into ArrayParts, and the Foreign operations then answer what needs no decoding, such as
 * names, hashing, equality and swapping buffers. Reading a scalar or executing the array would
 * need the encoding's own logic, so scalar_at and execute return errors.
 */
#include "tarnel/array/array/foreign.hpp"
#include "tarnel/array/buffer/handle_debug.hpp"

#include <algorithm>

#include "tarnel/array/buffer/handle_eq.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

void ForeignArrayData::fmt_debug(DebugWriter& w) const {
  w.record("ForeignArrayData")
      .field("metadata", metadata)
      .field_with("buffers",
                  [&](DebugWriter& bw) {
                    DebugList list = bw.list();
                    for (const BufferHandle& buffer : buffers) list.entry(buffer);
                    list.finish();
                  })
      .finish();
}

// Names the Foreign table itself. The id of the encoding an array came with is a separate value,
// passed to try_new.
Id Foreign::id() {
  static constinit IdCell cell{"tarnel.foreign"};
  return Id::intern_static(cell);
}

TarnelResult<Validity> Foreign::validity(const Data&, const ArrayRef& array) {
  // The slots are opaque: nothing says which of them, if any, is a validity.
  return Validity::from_nullability(array.dtype().nullability());
}

TarnelResult<Scalar> Foreign::scalar_at(const Data&, const ArrayRef& array, uint64_t, ExecutionCtx&) {
  return TarnelError::other(
      fmt::format("Legacy scalar_at operation is not supported for {} arrays", array.encoding_id()));
}

std::string Foreign::slot_name(const Data&, size_t slot) { return fmt::format("child[{}]", slot); }

std::vector<std::string> Foreign::buffer_names(const Data& data) {
  std::vector<std::string> names;
  names.reserve(data.buffers.size());
  for (size_t i = 0; i < data.buffers.size(); ++i) names.push_back(fmt::format("buffer[{}]", i));
  return names;
}

// Copies the metadata unchanged and accepts any number of buffers, since no layout is known to
// check them against.
TarnelResult<ForeignArrayData> Foreign::with_buffers(const Data& data, const ArrayRef&,
                                                     std::vector<BufferHandle> buffers) {
  return ForeignArrayData{data.metadata, std::move(buffers)};
}

void Foreign::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("ForeignArrayData({}B)", data.metadata.size());
}

// Each size is written before its contents, so bytes cannot shift between the metadata and the
// buffers and still feed the hasher the same input. The precision reaches only the buffers, in
// step with eq.
void Foreign::hash(const Data& data, Hasher& h, EqPrecision precision) {
  h.write_u64(data.metadata.size());
  h.write_bytes(data.metadata);
  h.write_u64(data.buffers.size());
  for (const BufferHandle& buffer : data.buffers) hash_buffer(buffer, h, precision);
}

// The four-iterator form of std::equal also takes the lengths into account, so arrays with
// different buffer counts are unequal and neither list is read past its end.
bool Foreign::eq(const Data& a, const Data& b, EqPrecision precision) {
  // The metadata is always compared by content, whatever the precision.
  return a.metadata == b.metadata &&
         std::equal(a.buffers.begin(), a.buffers.end(), b.buffers.begin(), b.buffers.end(),
                    [&](const BufferHandle& x, const BufferHandle& y) { return buffer_eq(x, y, precision); });
}

TarnelResult<ExecutionStep> Foreign::execute(ArrayRef array, ExecutionCtx&) {
  return TarnelError::other(fmt::format("Cannot execute unknown array encoding '{}'", array.encoding_id()));
}

// Passes the encoding id explicitly, where BoolArray::assemble passes nullopt, because the table
// alone cannot tell one foreign encoding from another.
TarnelResult<ArrayRef> ForeignArray::try_new(Id encoding, DType dtype, uint64_t len, std::vector<uint8_t> metadata,
                                             std::vector<BufferHandle> buffers, ArraySlots children) {
  return tarnel::into_array(ArrayParts<Foreign>{ForeignArrayData{std::move(metadata), std::move(buffers)}, std::move(dtype),
                                        len, std::move(children), encoding});
}

std::optional<ForeignArray> ForeignArray::from_array(ArrayRef array) {
  if (!array.is<Foreign>()) return std::nullopt;
  return ForeignArray(std::move(array));
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Foreign>;

}  // namespace tarnel
