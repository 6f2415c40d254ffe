#pragma once
// Schemas and fields across the C data interface.
//
// Export fills a caller-provided `ArrowSchema` with a tree that owns its
// strings; the consumer calls its release callback once. Import takes over a
// producer's tree: it reads it, checks it as hostile input (formats, child
// counts, null pointers, nesting) and releases it before returning, whether
// or not the import succeeded.

#include "tarnel/array/arrow/c_abi.hpp"
#include "tarnel/array/arrow/schema.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow {

// Deepest nesting of fields, and most nodes in one tree, that an import or an
// export accepts; beyond them the tree is refused as corrupt.
inline constexpr int kMaxNestingDepth = 64;
inline constexpr int64_t kMaxTreeNodes = 1'000'000;

// A struct-typed root ("+s") whose children are the schema's fields. Fails for
// names or time zones that C strings cannot carry (an embedded NUL byte).
TarnelResult<void> export_schema(const Schema& schema, ArrowSchema* out);
TarnelResult<void> export_field(const Field& field, ArrowSchema* out);

// The root must be a struct ("+s"); its own name and nullability are dropped.
TarnelResult<Schema> import_schema(ArrowSchema* schema);
TarnelResult<Field> import_field(ArrowSchema* schema);

}  // namespace tarnel::arrow
