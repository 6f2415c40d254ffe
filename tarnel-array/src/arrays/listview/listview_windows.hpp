#pragma once
// The rows of a list view as native slices: offsets and sizes executed and
// read as the unsigned type of their width. Validation refuses negative
// values, so the unsigned view reads the numbers every other reader reads.

#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"

namespace tarnel::listview_detail {

struct Windows {
  PrimitiveArray offsets;
  PrimitiveArray sizes;
};

inline PrimitiveArray as_unsigned(PrimitiveArray values) {
  const PType p = values.ptype();
  switch (p) {
    case PType::I8: return values.reinterpret_cast_(PType::U8);
    case PType::I16: return values.reinterpret_cast_(PType::U16);
    case PType::I32: return values.reinterpret_cast_(PType::U32);
    case PType::I64: return values.reinterpret_cast_(PType::U64);
    default: return values;
  }
}

inline TarnelResult<Windows> read_windows(const ArrayRef& offsets, const ArrayRef& sizes, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray o, to_primitive(offsets, ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray s, to_primitive(sizes, ctx));
  return Windows{as_unsigned(std::move(o)), as_unsigned(std::move(s))};
}

[[noreturn]] inline void unsupported_ptype(PType p) { tarnel_stop(fmt::format("Unsupported ptype {}", ptype_name(p))); }

template <class F>
decltype(auto) match_unsigned(PType p, F&& f) {
  switch (p) {
    case PType::U8: return f.template operator()<uint8_t>();
    case PType::U16: return f.template operator()<uint16_t>();
    case PType::U32: return f.template operator()<uint32_t>();
    case PType::U64: return f.template operator()<uint64_t>();
    default: unsupported_ptype(p);
  }
}

// Offsets and sizes are integers of any width; a float type is an internal error.
template <class F>
decltype(auto) match_integer(PType p, F&& f) {
  if (!ptype_is_int(p)) unsupported_ptype(p);
  return match_each_integer_ptype(p, std::forward<F>(f));
}

// f(std::span<const O> offsets, std::span<const S> sizes) for the two widths.
template <class F>
decltype(auto) visit_windows(const Windows& w, F&& f) {
  return match_unsigned(w.offsets.ptype(), [&]<class O>() -> decltype(auto) {
    return match_unsigned(w.sizes.ptype(), [&]<class S>() -> decltype(auto) {
      return f(w.offsets.template as_slice<O>(), w.sizes.template as_slice<S>());
    });
  });
}

}  // namespace tarnel::listview_detail
