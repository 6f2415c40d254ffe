#pragma once
// `ValueSet`: the members of an IN list, prepared once for any number of
// rows. They are kept sorted and without repeats, so that the members within
// a zone's [min, max] are found by binary search, and indexed for one lookup
// per row: by bits over their range when they are dense integers, else by an
// open-addressing hash table. Building costs O(k log k) for k members; a row
// costs O(1) and a range O(log k), whatever k is.
//
// Members compare as the library's equality does: integers by value,
// decimals by value whatever their storage width, strings and binary values
// byte by byte, and floats by totalOrder (-0.0 is not 0.0, and a NaN matches
// only a NaN of the same bits). An extension type's members are its storage
// values. Booleans and nested types have no set form.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

class ValueSet {
 public:
  // The distinct non-null values of `members`, each of `dtype` up to
  // nullability; a null member is remembered as `has_null`. An error of kind
  // Other for a type without a set form or a member of another type.
  static TarnelResult<std::shared_ptr<const ValueSet>> try_new(const DType& dtype, std::span<const Scalar> members,
                                                               const TarnelSession& session);
  // The same of the rows of `members`, a null row a null member.
  static TarnelResult<std::shared_ptr<const ValueSet>> try_new(ArrayRef members, const TarnelSession& session);
  // Whether values of `dtype` can form a set.
  static bool supports(const DType& dtype);

  ValueSet(const ValueSet&) = delete;
  ValueSet& operator=(const ValueSet&) = delete;
  ~ValueSet();

  // The members' type, non-nullable.
  const DType& dtype() const noexcept { return dtype_; }
  // The number of distinct non-null members.
  uint64_t len() const noexcept { return order_.size(); }
  bool has_null() const noexcept { return has_null_; }
  // Member `index` (below `len()`) in the type's order.
  TarnelResult<Scalar> member(uint64_t index) const;

  // Per row of `values` (of the set's type up to nullability), whether its
  // value is a member (the bits under null rows mean nothing); a string
  // view outside its data is an error at a valid row.
  TarnelResult<BitBuffer> contains(const ArrayRef& values, ExecutionCtx& ctx) const;
  // Per row, whether no member lies within [low, high] in the type's order
  // (totalOrder for floats); the bits where a bound is null mean nothing.
  TarnelResult<BitBuffer> none_between(const ArrayRef& low, const ArrayRef& high, ExecutionCtx& ctx) const;

  // The same type, members and null.
  friend bool operator==(const ValueSet& a, const ValueSet& b);
  void hash(Hasher& h) const { h.write_u64(hash_); }
  // "(1i64, 2i64, null)": the members in order, then null when the list held one.
  void fmt_display(std::string& out) const;

  struct Keys;  // the sorted members and their index, by kind of key

 private:
  ValueSet(DType dtype, ArrayRef members, std::vector<uint32_t> order, std::unique_ptr<const Keys> keys,
           bool has_null);

  DType dtype_;
  ArrayRef members_;             // canonical, as given; the keys of strings view its bytes
  std::vector<uint32_t> order_;  // the distinct members' positions in it, in key order
  std::unique_ptr<const Keys> keys_;
  bool has_null_;
  uint64_t hash_ = 0;
};

}  // namespace tarnel
