#pragma once
// Dictionary builders: each row gets the code of its value, distinct values
// are collected in the order they are first met, and an `encode` call stops
// at the first row whose value no longer fits the limits (no error: the codes
// are shorter than the input). A value already present always gets its code.
//
// The null rows share one null entry, created at the first null row.

#include <cstdint>
#include <limits>
#include <memory>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ExecutionCtx;

struct DictLimits {
  // The most bytes the values may take (each builder counts its own way).
  uint64_t max_bytes = std::numeric_limits<uint64_t>::max();
  // The most entries, the null entry included; it also picks the code width.
  uint64_t max_entries = std::numeric_limits<uint64_t>::max();

  static DictLimits none() { return {}; }
};

// U8 up to 255 entries, U16 up to 65,535, U32 up to 4,294,967,295, else U64.
PType dict_codes_ptype(uint64_t max_entries);

class DictBuilder {
 public:
  virtual ~DictBuilder() = default;
  // Codes (a non-nullable unsigned array of `codes_ptype`) for a prefix of
  // `array`'s rows; the array may be of any encoding of the builder's type.
  virtual TarnelResult<ArrayRef> encode(const ArrayRef& array, ExecutionCtx& ctx) = 0;
  // The values of every entry so far, in code order; ends the dictionary. A
  // later `encode` starts a new one, whose codes count from zero again.
  virtual ArrayRef take_values() = 0;
  virtual PType codes_ptype() const = 0;
  // The bytes the entries so far take, as the byte limit counts them.
  virtual uint64_t bytes() const = 0;
};

// A builder for `array`'s kind (primitive, decimal, or view or offset byte strings);
// any other encoding stops the program. Reads none of the values.
std::unique_ptr<DictBuilder> new_dict_builder(const ArrayRef& array, DictLimits limits);

}  // namespace tarnel
