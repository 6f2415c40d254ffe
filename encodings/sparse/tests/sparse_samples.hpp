/*
 * Lists named arrays, each paired with a function that builds it when given an execution context.
 * The functions capture nothing, so a sample can be built repeatedly and apart from the others.
 * Each hands patch indices, patch values, a length and a fill to SparseArray::try_new and leaves
 * any error to the caller; one then slices the array it made. Indices rise strictly and stay below
 * the length, and the fill has the type of the patch values.
 */
#pragma once
// The sparse family's samples for the conformance suite and the program's
// mutation test: integers around a value, a null fill with nullable patches,
// floats, strings, booleans, a patch at every row and patches at an offset.
// What a valid file may hold that our writer never makes comes next: a fill at the type's
// extremes or NaN, patches at both ends and in every block, and all rows
// null.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tarnel/array/arrays/varbinview/varbinview.hpp>

#include "tarnel/sparse/sparse.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::sparse {

inline std::vector<conformance::Sample> conformance_samples() {
  using test::prim;
  using test::validity_of;
  return {
      {"i32 around a value",
       [](ExecutionCtx&) {
         // Patches sit on the first and last row and on the neighbours 5 and 6; the other 16 rows
         // read 7.
         return SparseArray::try_new(prim<uint8_t>({0, 5, 6, 19}), prim<int32_t>({-3, 9, 12, 40}), 20,
                                     Scalar::from_i32(7));
       }},
      {"i64 null fill",
       [](ExecutionCtx&) {
         const DType nullable = DType::primitive(PType::I64, Nullability::Nullable);
         // Row 3 is null through its patch and 13 rows through the fill, so 14 of the 16 rows are
         // null.
         return SparseArray::try_new(prim<uint16_t>({2, 3, 11}), prim<int64_t>({4, 5, -6}, validity_of({true, false, true})),
                                     16, Scalar::null(nullable));
       }},
      {"f64 signed zeros and nan",
       [](ExecutionCtx&) {
         // The patch at row 1 equals the fill under == but differs in sign, so dropping it as
         // redundant would change the row.
         return SparseArray::try_new(prim<uint32_t>({1, 4, 7}), prim<double>({-0.0, __builtin_nan(""), 2.5}), 10,
                                     Scalar::from_f64(0.0));
       }},
      {"utf8 around a long value",
       [](ExecutionCtx&) {
         const std::optional<std::string_view> rows[] = {"tiny", std::nullopt, "another string beyond twelve"};
         const DType utf8 = DType::utf8(Nullability::Nullable);
         const ArrayRef strings = VarBinViewArray::from_values(rows, utf8).into_array();
         return SparseArray::try_new(prim<uint64_t>({0, 3, 8}), strings, 12,
                                     *Scalar::from_str("the fill value of this column").cast(utf8));
       }},
      {"bool around true",
       [](ExecutionCtx&) {
         return SparseArray::try_new(prim<uint8_t>({2, 9}),
                                     BoolArray::from_bools({false, false}, Validity::non_nullable()).into_array(), 11,
                                     Scalar::from_bool(true));
       }},
      {"every row patched",
       [](ExecutionCtx&) {
         // No row shows the fill, so a minimum that counted it would answer 0 instead of 1.
         return SparseArray::try_new(prim<uint8_t>({0, 1, 2, 3}), prim<int16_t>({1, 2, 3, 4}), 4,
                                     Scalar::from_i16(0));
       }},
      {"patches at an offset",
       [](ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
         TN_ASSIGN_OR_RETURN(ArrayRef whole, SparseArray::try_new(prim<uint32_t>({1, 6, 9, 14}),
                                                                  prim<uint8_t>({1, 2, 3, 4}), 16,
                                                                  Scalar::from_u8(0)));
         // Rows 4 to 14 remain: the patch at 1 falls away, and those at 6, 9 and 14 become rows 2,
         // 5 and 10 of 11.
         return SparseArray::from_array(whole)->slice(4, 15, ctx);
       }},
      {"u64 maximum fill with patches at the ends and in every block",
       [](ExecutionCtx&) {
         // The other 1,095 rows hold the fill, so adding the column up in 64 bits overflows.
         return SparseArray::try_new(prim<uint16_t>({0, 517, 1023, 1024, 1099}), prim<uint64_t>({0, 1, 2, 3, 4}), 1100,
                                     Scalar::from_u64(UINT64_MAX));
       },
       {Scalar::from_u64(UINT64_MAX)}},
      {"f64 NaN fill",
       [](ExecutionCtx&) {
         return SparseArray::try_new(prim<uint8_t>({3, 9}), prim<double>({-__builtin_inf(), 4.9e-324}), 12,
                                     Scalar::from_f64(__builtin_nan("")));
       }},
      {"i8 minimum fill with the maximum at the end",
       [](ExecutionCtx&) { return SparseArray::try_new(prim<uint8_t>({9}), prim<int8_t>({INT8_MAX}), 10, Scalar::from_i8(INT8_MIN)); }},
      {"all null",
       [](ExecutionCtx&) {
         const DType nullable = DType::primitive(PType::I32, Nullability::Nullable);
         // The patches store 7 and 8 but are marked null, so an aggregate that read them without
         // their validity would find values in a column that has none.
         return SparseArray::try_new(prim<uint8_t>({1, 4}), prim<int32_t>({7, 8}, validity_of({false, false})), 6,
                                     Scalar::null(nullable));
       }},
  };
}

}  // namespace tarnel::sparse
