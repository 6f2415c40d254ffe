#pragma once
// Which rows of an array are valid (not null). Three forms carry no per-row
// storage; only an array that mixes valid and null rows holds a boolean
// array. A validity stores no length: operations that need one take it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/nullability.hpp"

namespace tarnel {

class BitBuffer;
class ExecutionCtx;
class Mask;

class Validity {
 public:
  enum class Kind : uint8_t {
    NonNullable = 0,  // the type admits no nulls
    AllValid = 1,
    AllInvalid = 2,
    Array = 3,  // a non-nullable boolean array as long as the array it describes
  };

  static Validity non_nullable() { return Validity(Kind::NonNullable, {}); }
  static Validity all_valid() { return Validity(Kind::AllValid, {}); }
  static Validity all_invalid() { return Validity(Kind::AllInvalid, {}); }
  static Validity from_array(ArrayRef bools) { return Validity(Kind::Array, std::move(bools)); }
  // NonNullable or AllValid, by the nullability.
  static Validity from_nullability(Nullability n) {
    return n == Nullability::Nullable ? all_valid() : non_nullable();
  }

  Kind kind() const { return kind_; }
  bool is_array() const { return kind_ == Kind::Array; }
  // A null row is possible: all invalid, or an array whose bits are not read.
  bool may_have_nulls() const { return kind_ == Kind::AllInvalid || kind_ == Kind::Array; }
  const ArrayRef& array() const { return array_; }
  Nullability nullability() const {
    return kind_ == Kind::NonNullable ? Nullability::NonNullable : Nullability::Nullable;
  }
  // An error ("validity … incompatible with nullability …") unless this form
  // fits a type of nullability `n`: the NonNullable form exactly when the
  // type admits no nulls. Every rebuild of a stored validity child checks
  // it: under a non-nullable type the child would make a row valid to one
  // reader and null to another.
  TarnelResult<void> check_fits(Nullability n) const;

  // ---- The slot an array stores its validity in ----------------------------
  // Empty for NonNullable and AllValid (the type's nullability tells them
  // apart), a constant false of `len` rows for AllInvalid, the array itself.
  ArrayRef to_slot(uint64_t len) const;
  // Reads a slot back: empty by the nullability; a constant holding a present
  // boolean is AllValid (true) or AllInvalid (false); anything else, a
  // constant null included, is the array form.
  static Validity from_slot(const ArrayRef& slot, Nullability nullability);

  // ---- Bits and masks --------------------------------------------------------
  // Stops when a validity array's length is not `len`.
  TarnelResult<Mask> to_logical(uint64_t len, ExecutionCtx& ctx) const;
  // Uniform bits become a form without payload; only all-set bits look at the nullability.
  static Validity from_bit_buffer(BitBuffer bits, Nullability nullability);
  // A non-nullable nullability requires an all-true mask (a stop otherwise).
  static Validity from_mask(Mask mask, Nullability nullability);

  // ---- Casts ------------------------------------------------------------------
  TarnelResult<Validity> cast_nullability(Nullability target, uint64_t len, ExecutionCtx& ctx) &&;
  // Decides the cast without computing anything; none leaves it to `cast_nullability`.
  TarnelResult<std::optional<Validity>> reduce_cast_nullability(Nullability target, uint64_t len) &&;

  // ---- Reshaping -----------------------------------------------------------------
  // Valid only where both are valid. Two arrays give a lazy And of them
  // (nothing is executed here).
  static TarnelResult<Validity> and_(Validity a, Validity b);
  // The validity after taking rows at `indices`; a null index gives a null row.
  TarnelResult<Validity> take(const ArrayRef& indices) const;
  TarnelResult<Validity> take(const ArrayRef& indices, ExecutionCtx& ctx) const;
  // The validity of the rows a mask keeps; the mask must have the array's
  // length. A lazy filter: nothing is executed, so the context is not used.
  TarnelResult<Validity> filter(const Mask& mask) const;
  TarnelResult<Validity> filter(const Mask& mask, ExecutionCtx& ctx) const;
  // The validity of `len` rows after the rows at index - offset took patch
  // values whose validity is `patch_validity`.
  TarnelResult<Validity> patch(uint64_t len, uint64_t offset, const ArrayRef& indices,
                               const Validity& patch_validity, ExecutionCtx& ctx) &&;
  // The validity of chunks laid end to end (chunk validity, chunk length); none for no chunks.
  static std::optional<Validity> from_chunks(std::vector<std::pair<Validity, uint64_t>> chunks);
  // A validity array run to its canonical form.
  TarnelResult<Validity> execute(ExecutionCtx& ctx) &&;
  // A boolean array of the rows' validity; a validity array is returned as
  // it is, whatever its length.
  ArrayRef to_array(uint64_t len) const;

  // "NonNullable", "AllValid", "AllInvalid" or "SomeValid([true, false, …])"
  // (the validity values, at most 16 shown).
  void fmt_display(std::string& out) const;
  std::string to_string() const;
  // NonNullable, AllValid, AllInvalid or Array(<array debug form>).
  void fmt_debug(DebugWriter& w) const;

 private:
  Validity(Kind kind, ArrayRef array) : kind_(kind), array_(std::move(array)) {}
  Kind kind_;
  ArrayRef array_;
};

}  // namespace tarnel
