/*
 * Expands scheme_list.inc three times under different macros: to declare the scheme accessors,
 * then to collect the default schemes, then the compact ones. Both lists therefore follow the
 * order of that one file.
 */
#include "scheme_list.hpp"

namespace tarnel::btrblocks {

using compressor::CompressorScheme;
using compressor::SchemeRef;

#define DEFAULT_SCHEME(name) const CompressorScheme& name##_scheme();
#define COMPACT_SCHEME(name) const CompressorScheme& name##_scheme();
#include "scheme_list.inc"
#undef DEFAULT_SCHEME
#undef COMPACT_SCHEME

std::vector<SchemeRef> default_schemes() {
  std::vector<SchemeRef> list;
#define DEFAULT_SCHEME(name) list.push_back(&name##_scheme());
// Defined as empty so that compact entries add nothing to this list.
#define COMPACT_SCHEME(name)
#include "scheme_list.inc"
#undef DEFAULT_SCHEME
#undef COMPACT_SCHEME
  return list;
}

std::vector<SchemeRef> compact_schemes() {
  std::vector<SchemeRef> list;
#define DEFAULT_SCHEME(name)
#define COMPACT_SCHEME(name) list.push_back(&name##_scheme());
#include "scheme_list.inc"
#undef DEFAULT_SCHEME
#undef COMPACT_SCHEME
  return list;
}

}  // namespace tarnel::btrblocks
