// The zstd array: its metadata messages, the checks every constructor runs,
// the buffers and their names, and the record's text, hash and equality.
#include "tarnel/zstd/zstd.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/adapter_impl.hpp>
#include <tarnel/array/arrays/slice/row_window.hpp>
#include <tarnel/array/buffer/handle_eq.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/proto/encode.hpp>

namespace tarnel::zstd {

namespace {

// Defines what a zstd array's record is and when it is consistent, without compressing or
// decompressing anything. The schemas fix the metadata's wire form, `validate` ties the record's
// window, dictionary and frames to the array's type, length and validity, and `with_slice` derives
// narrower windows. The buffer methods share one order, the dictionary first when there is one and
// then the frames, so a change to that order must be made in all of them. Hash and equality look
// at the same parts of the record and must stay in step.
constexpr auto kFrameSchema = proto::message_schema<ZstdFrameMetadata>(
    "ZstdFrameMetadata",
    proto::implicit_field<proto::codec::Uint64>(1, "uncompressed_size", &ZstdFrameMetadata::uncompressed_size),
    proto::implicit_field<proto::codec::Uint64>(2, "n_values", &ZstdFrameMetadata::n_values));

// The field numbers identify the fields in stored metadata, so renumbering them would make
// existing arrays unreadable; the names are not part of the encoded bytes.
constexpr auto kMetadataSchema = proto::message_schema<ZstdMetadata>(
    "ZstdMetadata", proto::implicit_field<proto::codec::Uint32>(1, "dictionary_size", &ZstdMetadata::dictionary_size),
    proto::repeated_field<proto::codec::Message<ZstdFrameMetadata>>(2, "frames", &ZstdMetadata::frames));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(ZstdFrameMetadata, kFrameSchema)
TARNEL_PROTO_DEFINE_MESSAGE(ZstdMetadata, kMetadataSchema)

void ZstdFrameMetadata::fmt_debug(DebugWriter& w) const {
  w.record("ZstdFrameMetadata").field("uncompressed_size", uncompressed_size).field("n_values", n_values).finish();
}

void ZstdMetadata::fmt_debug(DebugWriter& w) const {
  w.record("ZstdMetadata").field("dictionary_size", dictionary_size).field("frames", frames).finish();
}

std::vector<uint8_t> encode_zstd_metadata(const ZstdMetadata& metadata) { return proto::encode_to_vec(metadata); }

// Lets a reader derive a missing value count for primitives: with 8-byte values, a frame of 64
// uncompressed bytes holds 64 / 8 = 8. `as_ptype` is reached only for primitive types.
uint64_t value_width(const DType& dtype) {
  if (dtype.is_primitive()) return ptype_byte_width(dtype.as_ptype());
  return 1;
}

TarnelResult<void> ZstdData::validate(const ZstdData& data, const DType& dtype, uint64_t len,
                                      const Validity& validity) {
  if (!dtype.is_primitive() && !dtype.is_utf8() && !dtype.is_binary()) {
    return TarnelError::other(fmt::format("Unsupported dtype for Zstd array: {}", dtype));
  }
  // Must come before the length check, whose unsigned subtraction would wrap round if the stop lay
  // below the start.
  if (data.slice_stop < data.slice_start) {
    return TarnelError::other(fmt::format("Invalid slice range {}..{}", data.slice_start, data.slice_stop));
  }
  if (data.slice_stop > data.unsliced_n_rows) {
    return TarnelError::other(
        fmt::format("Slice stop {} exceeds unsliced row count {}", data.slice_stop, data.unsliced_n_rows));
  }
  // `len` is the number of shown rows, not of stored ones: a window 10..20 over 1000 rows needs an
  // array length of 10.
  if (data.slice_stop - data.slice_start != len) {
    return TarnelError::other(
        fmt::format("Slice length {} does not match array length {}", data.slice_stop - data.slice_start, len));
  }
  // Validity covers the unsliced rows, so that it stays usable when the window moves. For the
  // window 10..20 over 1000 rows it must have 1000 entries. Validity that is not held as an array
  // has no length to compare.
  if (validity.is_array() && validity.array().len() != data.unsliced_n_rows) {
    return TarnelError::other(fmt::format("Validity length {} does not match unsliced row count {}",
                                          validity.array().len(), data.unsliced_n_rows));
  }
  // Dictionary and recorded size must agree both ways: a buffer needs its exact length in the
  // metadata, and no buffer needs a size of 0.
  if (data.dictionary) {
    if (data.metadata.dictionary_size != data.dictionary->len()) {
      return TarnelError::other(fmt::format("Dictionary size metadata {} does not match buffer size {}",
                                            data.metadata.dictionary_size, data.dictionary->len()));
    }
  } else if (data.metadata.dictionary_size != 0) {
    return TarnelError::other("Dictionary metadata present without dictionary buffer");
  }
  // Frames and their metadata are paired by position, so both lists need the same length. Only the
  // counts are compared here; the frames' contents are not opened.
  if (data.frames.size() != data.metadata.frames.size()) {
    return TarnelError::other(fmt::format("Frame count {} does not match metadata frame count {}",
                                          data.frames.size(), data.metadata.frames.size()));
  }
  return ok();
}

// `start` and `stop` count from the current window, not from the first stored row: on a window
// 10..20, `with_slice(2, 5)` gives 12..15. The frames, metadata and unsliced row count stay as
// they were.
ZstdData ZstdData::with_slice(uint64_t start, uint64_t stop) const {
  ZstdData out = *this;
  out.slice_start = slice_start + start;
  out.slice_stop = slice_start + stop;
  // The bounds are tested against the old window's end rather than `unsliced_n_rows`, so a slice
  // cannot bring back rows an earlier slice hid. A start equal to the end passes and gives an
  // empty window. Going past it stops instead of returning an error, so callers must check ranges
  // first.
  if (out.slice_start > slice_stop) {
    tarnel_stop(fmt::format("new slice start {} exceeds end {}", out.slice_start, slice_stop));
  }
  if (out.slice_stop > slice_stop) {
    tarnel_stop(fmt::format("new slice stop {} exceeds end {}", out.slice_stop, slice_stop));
  }
  return out;
}

void ZstdData::fmt_debug(DebugWriter& w) const {
  w.record("ZstdData")
      .field("dictionary", dictionary)
      .field("frames", frames)
      .field("metadata", metadata)
      .field("unsliced_n_rows", unsliced_n_rows)
      .field("slice_start", slice_start)
      .field("slice_stop", slice_stop)
      .finish();
}

// The cell is constant-initialized and kept for the whole run, so repeated calls intern through
// the same one.
Id Zstd::id() {
  static constinit IdCell cell{"tarnel.zstd"};
  return Id::intern_static(cell);
}

TarnelResult<ArrayRef> ZstdArray::try_new(DType dtype, ZstdData data, const Validity& unsliced_validity) {
  return try_new_row_window<Zstd>(std::move(dtype), std::move(data), unsliced_validity);
}

// Frame numbers skip the dictionary: index 1 is "frame_0" when there is a dictionary and "frame_1"
// when there is none.
std::string ZstdArray::buffer_name(const ZstdData& data, size_t index) {
  if (data.dictionary) {
    if (index == 0) return "dictionary";
    return fmt::format("frame_{}", index - 1);
  }
  return fmt::format("frame_{}", index);
}

BufferHandle ZstdArray::buffer(const ZstdData& data, size_t index) {
  // With a dictionary and three frames `count` is 4: index 0 is the dictionary, index 3 is
  // `frames[2]`, and index 4 stops.
  const size_t first_frame = data.dictionary ? 1 : 0;
  const size_t count = data.frames.size() + first_frame;
  if (index >= count) tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", count, index));
  if (index < first_frame) return BufferHandle(*data.dictionary);
  return BufferHandle(data.frames[index - first_frame]);
}

std::vector<BufferHandle> Zstd::buffers(const Data& data) {
  std::vector<BufferHandle> out;
  out.reserve(data.frames.size() + 1);
  if (data.dictionary) out.emplace_back(*data.dictionary);
  for (const ByteBuffer& frame : data.frames) out.emplace_back(frame);
  return out;
}

std::vector<std::string> Zstd::buffer_names(const Data& data) {
  const size_t count = data.frames.size() + (data.dictionary ? 1 : 0);
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(ZstdArray::buffer_name(data, i));
  return out;
}

// Takes buffers in the order `buffers` gives them. Whether the first is a dictionary is decided by
// the old record, not by the buffers, and the metadata and window are carried over unchanged.
TarnelResult<ZstdData> Zstd::with_buffers(const Data& data, const ArrayRef&, std::vector<BufferHandle> buffers) {
  ZstdData out = data;
  size_t next = 0;
  if (data.dictionary) {
    if (buffers.empty()) return TarnelError::other("Expected dictionary buffer");
    // Frames and dictionary are kept as host buffers, so each handle is brought to the host first;
    // a failure there ends the call and leaves `data` untouched.
    TN_ASSIGN_OR_RETURN(ByteBuffer dictionary, buffers[0].try_to_host());
    out.dictionary = std::move(dictionary);
    next = 1;
  }
  out.frames.clear();
  for (; next < buffers.size(); ++next) {
    TN_ASSIGN_OR_RETURN(ByteBuffer frame, buffers[next].try_to_host());
    out.frames.push_back(std::move(frame));
  }
  return out;
}

void Zstd::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("nrows: {}, slice: {}..{}", data.unsliced_n_rows, data.slice_start, data.slice_stop);
}

void Zstd::hash(const Data& data, Hasher& h, EqPrecision precision) {
  // Marks whether a dictionary follows, so that a dictionary and a first frame with the same bytes
  // do not feed the hasher alike.
  h.write_u8(data.dictionary ? 1 : 0);
  if (data.dictionary) hash_buffer(*data.dictionary, h, precision);
  hash_buffers(data.frames, h, precision);
  h.write_u64(data.unsliced_n_rows);
  h.write_u64(data.slice_start);
  h.write_u64(data.slice_stop);
}

// Compares just what `hash` writes, so equal records hash equally under the same precision. The
// metadata is in neither; a part added to one must be added to the other.
bool Zstd::eq(const Data& a, const Data& b, EqPrecision precision) {
  if (a.dictionary.has_value() != b.dictionary.has_value()) return false;
  // Presence was found equal above, so `b.dictionary` can be dereferenced whenever `a.dictionary`
  // is set.
  if (a.dictionary && !buffer_eq(*a.dictionary, *b.dictionary, precision)) return false;
  if (!buffers_eq(a.frames, b.frames, precision)) return false;
  return a.unsliced_n_rows == b.unsliced_n_rows && a.slice_start == b.slice_start && a.slice_stop == b.slice_stop;
}

}  // namespace tarnel::zstd

namespace tarnel {
// The encoding's table of operations, made once here.
template struct VTableAdapter<zstd::Zstd>;
}  // namespace tarnel
