#pragma once
// The checks that a plug-in's `build` makes of its serialized input before it
// reads it: no metadata, the number of buffers and children, the optional
// validity child after the fixed children, and a buffer's alignment. Each takes its encoding's own error text, a
// format with one `{}` for the number found, so the reports stay the
// encodings' own:
//
//     TN_TRY(plugin_input::no_metadata(metadata, "PrimitiveArray expects empty metadata, got {} bytes"));
//     TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
//     TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 0, dtype.nullability(), len,
//                                                                         "Expected 0 or 1 child, got {}"));

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/buffer_handle.hpp"

namespace tarnel::plugin_input {

// An error with `text` (the byte count in its `{}`) unless `metadata` is empty.
TarnelResult<void> no_metadata(std::span<const uint8_t> metadata, std::string_view text);

// An error with `text` (the count found in its `{}`) unless there are `expected` buffers.
TarnelResult<void> buffer_count(std::span<const BufferHandle> buffers, size_t expected, std::string_view text);

// An error with `text` (the count found in its `{}`) unless there are `expected` children.
TarnelResult<void> child_count(const ArrayChildren& children, size_t expected, std::string_view text);

// The validity stored as the child at `index` (boolean, non-nullable, `len`
// rows). Whether the type admits it is left to the end of the rebuild
// (`check_stored_validity`): the encoding's own checks of the node, some of
// which judge the validity against the type in their own words, come first.
TarnelResult<Validity> validity_child(const ArrayChildren& children, size_t index, uint64_t len);

// The validity of an array with `fixed` children before an optional validity
// child: that child (`validity_child`) when there are `fixed + 1` children,
// the type's nullability when there are `fixed`; any other count is an error
// with `text` (the count found in its `{}`).
TarnelResult<Validity> validity_after(const ArrayChildren& children, size_t fixed, Nullability nullability,
                                      uint64_t len, std::string_view text);

// The alignment that a rebuilt array reads `buffer` at: a host buffer's own;
// a device allocation is brought into alignment only when it is copied, at
// `BufferHandle::HOST_COPY_ALIGNMENT`.
Alignment read_alignment(const BufferHandle& buffer);

// The PType field of a metadata message (an offsets', codes' or ends' type):
// the type of a code in 0..10, u8 for any other value; the children's own
// checks then refuse whatever does not fit.
constexpr PType ptype_of_code(int32_t code) noexcept {
  return code >= 0 && code < static_cast<int32_t>(kPTypeCount) ? static_cast<PType>(code) : PType::U8;
}

}  // namespace tarnel::plugin_input
