#pragma once
// Which rows of an array are valid (not null).

#include <cstdint>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/nullability.hpp"

namespace tarnel {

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
  const ArrayRef& array() const { return array_; }
  Nullability nullability() const {
    return kind_ == Kind::NonNullable ? Nullability::NonNullable : Nullability::Nullable;
  }

 private:
  Validity(Kind kind, ArrayRef array) : kind_(kind), array_(std::move(array)) {}
  Kind kind_;
  ArrayRef array_;
};

}  // namespace tarnel
