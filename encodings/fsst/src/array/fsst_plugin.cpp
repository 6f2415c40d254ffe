// Writing and reading the metadata of an FSST node (both forms), and the
// encoding's one registration routine.
#include "tarnel/fsst/fsst_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/proto/encode.hpp>

#include "array/fsst_symbols.hpp"
#include "fsst_registration.hpp"

namespace tarnel::fsst {

namespace {

// Writes the metadata of an FSST node and turns stored nodes back into arrays. `build` decodes the
// metadata, reads the symbol table from the first two buffers and chooses the form by the buffer
// count: three go to `build_current`, two to `build_older`. Both fetch their children with the
// types named in the metadata, pass `FSSTArray::validate` and fill the same three slots, so later
// code sees no difference between the forms. The registration routines at the end put the plug-in,
// the kernels and the row-fetch hook into a session.
constexpr auto kFsstMetadata = proto::message_schema<FSSTMetadata>(
    "FSSTMetadata",
    proto::implicit_field<proto::codec::Enum>(1, "uncompressed_lengths_ptype",
                                              &FSSTMetadata::uncompressed_lengths_ptype),
    proto::implicit_field<proto::codec::Enum>(2, "codes_offsets_ptype", &FSSTMetadata::codes_offsets_ptype));

// The code comes from stored bytes, so it is range-checked before the cast: 0 to 10 are accepted,
// while -1 and 11 are errors.
TarnelResult<PType> lengths_ptype(int32_t code) {
  if (code < 0 || code > 10) return TarnelError::other(fmt::format("Invalid PType {}", code));
  return static_cast<PType>(code);
}

// Accepts the same range as `lengths_ptype` but reports a bad code with a different error; merging
// the two would change what callers see.
TarnelResult<PType> offsets_ptype(int32_t code) {
  if (code < 0 || code > 10) return TarnelError::from_unknown_enum_value(code);
  return static_cast<PType>(code);
}

DType plain(PType ptype) { return DType::primitive(ptype, Nullability::NonNullable); }

// Children are the lengths at 0, the offsets at 1 and, if there is a third, the validity at 2. The
// code bytes come as a buffer of the node.
TarnelResult<ArrayParts<FSST>> build_current(const DType& dtype, uint64_t len, const FSSTMetadata& metadata,
                                             SymbolTableRef table, BufferHandle codes_bytes,
                                             const ArrayChildren& children, ExecutionCtx& ctx) {
  const auto child_count_error = [&] {
    return TarnelError::other(fmt::format("Expected 2 or 3 children, got {}", children.len()));
  };
  // Too few children fail before any is read; too many once the two that
  // every node has are read, after the types that describe them.
  if (children.len() < 2) return child_count_error();
  TN_ASSIGN_OR_RETURN(PType lengths_type, lengths_ptype(metadata.uncompressed_lengths_ptype));
  TN_ASSIGN_OR_RETURN(ArrayRef lengths, children.get(0, plain(lengths_type), len));
  TN_ASSIGN_OR_RETURN(PType offsets_type, offsets_ptype(metadata.codes_offsets_ptype));
  // `len + 1` would wrap to 0 here and ask for an offsets child without rows.
  if (len == UINT64_MAX) return TarnelError::invalid_argument("FSSTArray length has no room for its offsets");
  TN_ASSIGN_OR_RETURN(ArrayRef offsets, children.get(1, plain(offsets_type), len + 1));
  if (children.len() > 3) return child_count_error();
  // With two children the validity follows from the dtype alone; a third child replaces it.
  Validity validity = Validity::from_nullability(dtype.nullability());
  if (children.len() == 3) {
    TN_ASSIGN_OR_RETURN(validity, plugin_input::validity_child(children, 2, len));
  }
  // Borrows the parts, so it must come before the moves below. The codes have no type of their own
  // in this form, hence the outer nullability is passed for them.
  TN_TRY(FSSTArray::validate(*table, codes_bytes, offsets, dtype.nullability(), lengths, dtype, len, ctx));
  ArraySlots slots(3);
  slots[0] = std::move(lengths);
  slots[1] = std::move(offsets);
  slots[2] = validity.to_slot(len);
  return ArrayParts<FSST>{FSSTData{std::move(table), std::move(codes_bytes), len}, dtype, len, std::move(slots),
                          std::nullopt};
}

TarnelResult<ArrayParts<FSST>> build_older(const DType& dtype, uint64_t len, const FSSTMetadata& metadata,
                                           SymbolTableRef table, const ArrayChildren& children, ExecutionCtx& ctx) {
  // The child order differs from the current form: codes at 0, lengths at 1. Offsets and validity
  // arrive inside the codes child, so there is no third child and `codes_offsets_ptype` is not
  // used.
  if (children.len() != 2) {
    return TarnelError::invalid_argument(fmt::format("Expected 2 children, got {}", children.len()));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef codes_child, children.get(0, DType::binary(dtype.nullability()), len));
  // The offsets and bytes are taken over as they are, which needs this very encoding; a binary
  // child encoded in another way is an error and is not converted.
  const std::optional<VarBinArray> codes = VarBinArray::from_array(codes_child);
  if (!codes) {
    return TarnelError::other(fmt::format("Expected VarBinArray for codes, got {}", codes_child.encoding_id()));
  }
  TN_ASSIGN_OR_RETURN(PType lengths_type, lengths_ptype(metadata.uncompressed_lengths_ptype));
  TN_ASSIGN_OR_RETURN(ArrayRef lengths, children.get(1, plain(lengths_type), len));
  TN_TRY(FSSTArray::validate(*table, codes->bytes(), codes->offsets(), codes->dtype().nullability(), lengths, dtype,
                             len, ctx));
  ArraySlots slots(3);
  slots[0] = std::move(lengths);
  // Unpacking the codes child gives the slot layout of the current form. An array read from an
  // older node therefore exposes three buffers, and is written back in the current form.
  slots[1] = codes->offsets();
  slots[2] = codes->validity().to_slot(len);
  return ArrayParts<FSST>{FSSTData{std::move(table), codes->bytes(), len}, dtype, len, std::move(slots),
                          std::nullopt};
}

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(FSSTMetadata, kFsstMetadata)

TarnelResult<std::vector<uint8_t>> FSSTPlugin::serialize_metadata(const FSSTData&, const ArrayRef& array) {
  // The types are taken from the children the array holds now, since a reader asks for its
  // children with exactly these types. The dereference relies on `array` being an FSST array.
  const FSSTArray view = *FSSTArray::from_array(array);
  const ArrayRef& offsets = view.codes_offsets();
  const ArrayRef& lengths = view.uncompressed_lengths();
  return proto::encode_to_vec(
      FSSTMetadata{.uncompressed_lengths_ptype = ptype_code(lengths.dtype().as_ptype()),
                   .codes_offsets_ptype = ptype_code(offsets.dtype().as_ptype())});
}

TarnelResult<ArrayParts<FSST>> FSSTPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle> buffers,
                                                 const ArrayChildren& children, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(FSSTMetadata decoded, FSSTMetadata::decode(metadata));
  const auto buffer_count_error = [&] {
    return TarnelError::other(fmt::format("InvalidArgument: Expected 2 or 3 buffers, got {}", buffers.size()));
  };
  // Too few buffers fail before any is touched; too many once the symbol
  // table is read.
  if (buffers.size() < 2) return buffer_count_error();
  TN_ASSIGN_OR_RETURN(SymbolTableRef table, symbol_table_from_buffers(buffers[0], buffers[1]));
  // `validate` reads the last codes offset through this context, so the read uses the session the
  // node is opened in.
  ExecutionCtx ctx(session);
  if (buffers.size() > 3) return buffer_count_error();
  // Only 2 or 3 buffers get this far. The third one holds the code bytes, and its presence is the
  // only mark that tells the two forms apart.
  if (buffers.size() == 3) return build_current(dtype, len, decoded, std::move(table), buffers[2], children, ctx);
  return build_older(dtype, len, decoded, std::move(table), children, ctx);
}

void register_fsst(const EncodingTables& tables) {
  tables.plugin(array_plugin<FSSTPlugin>());
  register_fsst_cast(tables);
  register_fsst_compare(tables);
  register_fsst_filter(tables);
  register_fsst_take(tables);
  register_fsst_like(tables);
  register_fsst_byte_length(tables);
  register_fsst_row_fetch(tables);
}

void add_fsst_session_parts(SessionAssembly& assembly) {
  // Hands over a routine and registers nothing itself; the tables are looked up from the session
  // that the routine is called with.
  assembly.provide(SessionPart::Fsst,
                   [](const TarnelSession& session) { register_fsst(EncodingTables::of(session)); });
}

}  // namespace tarnel::fsst
