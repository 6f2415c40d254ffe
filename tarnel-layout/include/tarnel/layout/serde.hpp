#pragma once
// The layout tree as stored in a file: one flatbuffer whose root table is the
// root node (fields encoding, row_count, metadata, children, segments). A node
// names its kind by a 16-bit index into the footer's layout identifiers.
//
// Reading verifies the whole buffer once under `layout_parse_limits` and
// builds only the root; every other node is decoded the first time it is asked
// for and then kept. Writing interns each kind in a `LayoutContext`, children
// before their parent, so a fresh context numbers kinds in post-order.

#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include <tarnel/buffer/byte_buffer.hpp>
#include <tarnel/flatbuffers/generated/layout/layout_generated.h>
#include <tarnel/flatbuffers/verifier.hpp>
#include <tarnel/session/array_context.hpp>

#include "tarnel/layout/layout.hpp"

namespace tarnel {

// The writer's numbering of layout kinds: an `ArrayContext` over layout
// identifiers. With a registry, only registered kinds may be numbered.
using LayoutContext = ArrayContext;

// The verification limits of every layout flatbuffer the process reads, read
// once, on the first call: the nesting depth from TARNEL_MAX_LAYOUT_DEPTH
// (default 64) and the number of tables from TARNEL_MAX_LAYOUT_TABLES
// (default 1000000). A value that is not an unsigned decimal gives the
// default, silently: the limits guard against hostile files, and a mistyped
// one must not stop every command. Apparent size at most 2 GiB.
fb::VerifierOptions layout_parse_limits();

// The root node of a file's layout flatbuffer. `dtype` is the file's row type;
// the contexts are the footer's layout and array identifiers.
TarnelResult<LayoutRef> layout_from_flatbuffer(ByteBuffer flatbuffer, const DType& dtype,
                                               const ReadContext& layout_ctx, const ReadContext& array_ctx,
                                               const TarnelSession& session, bool allow_unknown);

// Writes the subtree under `layout` (post-order) and returns its root table;
// the caller finishes the buffer with it as root and no file identifier.
TarnelResult<::flatbuffers::Offset<fb::layout::Layout>> write_layout_flatbuffer(
    const Layout& layout, const LayoutContext& ctx, ::flatbuffers::FlatBufferBuilder& builder);

}  // namespace tarnel
