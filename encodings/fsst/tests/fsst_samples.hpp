/*
 * Builds small FSST arrays on demand, each as a name paired with a function that makes the array
 * when it is given an execution context. The builders write their rows out from fixed formulas, so
 * every call gives the same input, and they share no state. They pass through one helper that
 * trains a compressor on the rows and compresses those same rows with it. The last builder then
 * takes the packed array apart and puts it together again with another validity. Failures travel
 * back to the caller in the result.
 */
#pragma once
// The FSST family's samples for the conformance suite and the program's
// mutation test: URLs with nulls, short words, binary bytes, empty strings,
// all-null, one row and none.
// What a valid file may hold that our writer never makes comes next: every byte value,
// long strings beside empty ones, and null rows that still hold their codes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/array/arrays/varbin/varbin.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>

#include "tarnel/fsst/fsst.hpp"
#include "tarnel/fsst/fsst_compress.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::fsst {

inline TarnelResult<ArrayRef> compressed_sample(const std::vector<std::optional<std::string>>& rows, DType dtype,
                                                ExecutionCtx& ctx) {
  std::vector<std::optional<std::string_view>> views;
  // Binding `r` by reference matters: each view points into the caller's string, and a copy would
  // die at the end of its turn. A null becomes nullopt, while an empty string stays a present
  // value.
  for (const auto& r : rows) views.push_back(r ? std::optional<std::string_view>(*r) : std::nullopt);
  const ArrayRef input = VarBinViewArray::from_values(views, std::move(dtype)).into_array();
  TN_ASSIGN_OR_RETURN(FsstCompressor compressor, fsst_train_compressor(input, ctx));
  return fsst_compress(input, compressor, ctx);
}

inline std::vector<conformance::Sample> conformance_samples() {
  using Rows = std::vector<std::optional<std::string>>;
  return {
      {"urls with nulls",
       [](ExecutionCtx& ctx) {
         Rows rows;
         // Rows 2, 9, 16 and 23 are null. The number in the URL repeats after 17 rows, so rows 1
         // and 18 both end in "p/14".
         for (int i = 0; i < 30; ++i) {
           if (i % 7 == 2) {
             rows.emplace_back();
           } else {
             rows.emplace_back("https://example.com/p/" + std::to_string(i * 31 % 17));
           }
         }
         return compressed_sample(rows, DType::utf8(Nullability::Nullable), ctx);
       }},
      {"words",
       [](ExecutionCtx& ctx) {
         return compressed_sample(Rows{"apple", "banana", "apple", "cherry", "", "banana split", "kiwi", "apple pie",
                                       "zebra", "a"},
                                  DType::utf8(Nullability::NonNullable), ctx);
       }},
      {"binary bytes",
       [](ExecutionCtx& ctx) {
         Rows rows;
         // Lengths run 0 to 4, so rows 0, 5 and 10 are empty and row 4 is four bytes of 204. Such
         // runs are not valid UTF-8, hence the binary type.
         for (int i = 0; i < 12; ++i) rows.emplace_back(std::string(static_cast<size_t>(i % 5), static_cast<char>(200 + i)));
         return compressed_sample(rows, DType::binary(Nullability::Nullable), ctx);
       }},
      {"all null", [](ExecutionCtx& ctx) { return compressed_sample(Rows(5), DType::utf8(Nullability::Nullable), ctx); }},
      {"one row",
       [](ExecutionCtx& ctx) { return compressed_sample(Rows{"only"}, DType::utf8(Nullability::NonNullable), ctx); }},
      {"empty", [](ExecutionCtx& ctx) { return compressed_sample(Rows{}, DType::utf8(Nullability::Nullable), ctx); }},
      {"every byte value",
       [](ExecutionCtx& ctx) {
         Rows rows;
         // Row i holds the bytes i * 16 to i * 16 + 15, so each of the 256 values occurs once, the
         // zero byte at the start of row 0 included.
         for (int i = 0; i < 16; ++i) {
           std::string text;
           for (int b = 0; b < 16; ++b) text.push_back(static_cast<char>(i * 16 + b));
           rows.emplace_back(text);
         }
         return compressed_sample(rows, DType::binary(Nullability::NonNullable), ctx);
       }},
      {"long strings and empty ones",
       [](ExecutionCtx& ctx) {
         Rows rows;
         // Rows 0, 3, 6 and 9 are empty; the others repeat one letter, as row 1 with 301 times
         // "b".
         for (int i = 0; i < 10; ++i) rows.emplace_back(i % 3 == 0 ? std::string() : std::string(300 + i, static_cast<char>('a' + i)));
         // Turns a row of 304 letters into a null between long neighbours.
         rows[4].reset();
         return compressed_sample(rows, DType::utf8(Nullability::Nullable), ctx);
       }},
      {"null rows that hold codes",
       [](ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
         Rows rows;
         std::vector<bool> valid;
         // Every row goes into compression with its text, so all of them get codes; `valid` marks
         // rows 1, 5, 9, 13, 17 and 21 as null only afterwards.
         for (int i = 0; i < 24; ++i) {
           rows.emplace_back("row " + std::to_string(i * 37 % 11) + (i % 3 == 0 ? " and more" : ""));
           valid.push_back(i % 4 != 1);
         }
         TN_ASSIGN_OR_RETURN(ArrayRef packed, compressed_sample(rows, DType::utf8(Nullability::Nullable), ctx));
         const FSSTArray view = *FSSTArray::from_array(packed);
         // Swaps the validity of the codes alone. The table and the uncompressed lengths are
         // passed on unchanged below, so the null rows keep a length that fits their codes.
         TN_ASSIGN_OR_RETURN(ArrayRef codes, view.codes().rebuild(view.codes().dtype(), test::validity_of(valid), ctx));
         return FSSTArray::try_new_with_table(packed.dtype(), view.table(), *VarBinArray::from_array(codes),
                                              view.uncompressed_lengths(), ctx);
       }},
  };
}

}  // namespace tarnel::fsst
