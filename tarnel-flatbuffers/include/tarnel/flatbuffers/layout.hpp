#pragma once
// The layout-tree flatbuffer: generated tables (namespace tarnel::fb::layout)
// and the table description its verification walks.

#include <tarnel/flatbuffers/generated/layout/layout_generated.h>
#include <tarnel/flatbuffers/schema.hpp>
#include <tarnel/flatbuffers/verifier.hpp>

namespace tarnel::fb {

extern const TableSchema layout_table;

}  // namespace tarnel::fb
