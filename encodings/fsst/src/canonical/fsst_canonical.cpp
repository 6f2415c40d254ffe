// Decoding to the view array: every row's codes in one pass of the decoder
// into one buffer sized from the lengths, then views over it.
#include <fmt/format.h>

#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/arrays/varbinview/varbinview_build_views.hpp>
#include <tarnel/array/builders/varbinview_builder.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/mask/mask.hpp>

#include <tarnel/utils/utf8.hpp>

#include "array/fsst_rows.hpp"
#include "canonical/fsst_decode.hpp"

namespace tarnel::fsst {

namespace {

// Codes from a damaged file can decode to anything; a Utf8 view array must
// hold UTF-8 in every row. The whole buffer is valid and no row starts inside
// a character exactly when every row is valid.
TarnelResult<void> check_utf8_rows(std::span<const uint8_t> bytes, const PrimitiveArray& lengths) {
  if (const std::optional<Utf8Error> e = validate_utf8(bytes)) {
    return TarnelError::invalid_argument(fmt::format("FSST codes decode to invalid UTF-8 at byte {}", e->valid_up_to));
  }
  return match_each_integer_ptype(lengths.ptype(), [&]<class L>() -> TarnelResult<void> {
    uint64_t start = 0;
    for (const L len : lengths.as_slice<L>()) {
      if (start < bytes.size() && (bytes[start] & 0xC0) == 0x80) {
        return TarnelError::invalid_argument(
            fmt::format("FSST row at byte {} starts inside a UTF-8 character", start));
      }
      start += widen(len);
    }
    return ok();
  });
}

}  // namespace

TarnelResult<BuiltViews> fsst_decode_views(const FSSTArray& array, uint32_t start_buffer_index, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(CheckedOffsets offsets, checked_offsets(array, ctx));
  TN_ASSIGN_OR_RETURN(CheckedLengths lengths, checked_lengths(array, ctx));
  uint64_t first = 0;
  uint64_t last = 0;
  if (!offsets.offsets.array().is_empty()) {
    match_each_integer_ptype(offsets.offsets.ptype(), [&]<class O>() {
      first = widen(offsets.offsets.as_slice<O>().front());
      last = widen(offsets.offsets.as_slice<O>().back());
    });
  }
  const std::span<const uint8_t> codes = offsets.codes->as_slice().subspan(first, last - first);
  // No code decodes to more than 8 bytes: a larger total is a damaged array,
  // refused before anything is allocated for it.
  if (lengths.total > codes.size() * kMaxSymbolLength) {
    return TarnelError::invalid_argument(
        fmt::format("FSST lengths total {} bytes, more than {} codes can hold", lengths.total, codes.size()));
  }
  ByteBufferMut bytes = ByteBufferMut::with_capacity_aligned(lengths.total + kDecodeSlack, Alignment(1));
  bool non_ascii = false;
  TN_ASSIGN_OR_RETURN(size_t n, array.table()->decoder().decompress(
                                    codes, bytes.spare_capacity().first(lengths.total + kDecodeSlack), &non_ascii));
  if (n != lengths.total) {
    return TarnelError::invalid_argument(
        fmt::format("FSST codes decode to {} bytes, the lengths total {}", n, lengths.total));
  }
  bytes.set_len(n);
  // ASCII bytes are valid UTF-8 with every row starting on a character.
  if (array.dtype().is_utf8() && non_ascii) TN_TRY(check_utf8_rows(bytes.as_slice(), lengths.lengths));
  return match_each_integer_ptype(lengths.lengths.ptype(), [&]<class L>() {
    return build_views<L>(start_buffer_index, std::move(bytes), lengths.lengths.as_slice<L>());
  });
}

TarnelResult<ArrayRef> fsst_canonicalize(const FSSTArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(BuiltViews built, fsst_decode_views(array, 0, ctx));
  return VarBinViewArray::new_unchecked(std::move(built.views), std::move(built.buffers), array.dtype(),
                                        array.validity())
      .into_array();
}

// Into a view builder the decoded buffer and views go as they are, numbered
// after the builder's own buffers: no view array in between and no second
// pass over the views. Nothing reaches the builder before every step that
// can fail has run.
TarnelResult<void> FSST::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                           ExecutionCtx& ctx) {
  VarBinViewBuilder* views_builder = builder_as<VarBinViewBuilder>(builder);
  if (views_builder == nullptr) {
    TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(array, ctx));
    return canonical.append_to_builder(builder, ctx);
  }
  const FSSTArray fsst = *FSSTArray::from_array(array);
  TN_ASSIGN_OR_RETURN(BuiltViews built, fsst_decode_views(fsst, views_builder->next_block_index(), ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(array.len(), ctx));
  views_builder->append_blocks_and_views(std::move(built.buffers), built.views.as_slice(), mask);
  return ok();
}

TarnelResult<ExecutionStep> FSST::execute(ArrayRef array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef views, fsst_canonicalize(*FSSTArray::from_array(std::move(array)), ctx));
  return ExecutionStep::finished(std::move(views));
}

}  // namespace tarnel::fsst
