#pragma once
// The static scheme lists of scheme_list.inc.

#include <vector>

#include "tarnel/compressor/scheme.hpp"

namespace tarnel::btrblocks {

std::vector<compressor::SchemeRef> default_schemes();
std::vector<compressor::SchemeRef> compact_schemes();

}  // namespace tarnel::btrblocks
