#pragma once
// The ALP family's samples for the conformance suite: ALP over prices with
// and without patches (NaN, -0.0, infinities), nullable, f32, and ALP-RD
// over real doubles with and without patched left parts.
// What a valid file may hold that our writer never makes comes next: subnormals, the
// type's extremes, a NaN with its sign set, every special in f32 with nulls,
// all rows null, and ALP-RD over specials. Then three blocks of each with
// patches at both ends and in every block, which the patched comparison and
// between walk block by block; last, exponents that scale up instead of
// down, and ALP-RD right parts with bits at and above the split, which the
// decode ORs into the left part.

#include <cmath>
#include <limits>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_compress.hpp"
#include "tarnel/alp/alp_rd.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::alp {

namespace samples_detail {

inline std::vector<double> prices(size_t n) {
  std::vector<double> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<double>((i * 7919) % 5000) / 100.0);
  return out;
}

// `v` with a value of no short decimal form and no dictionary left part at
// both ends and a few rows of every 1,024-row block.
inline std::vector<double> patched_in_every_block(std::vector<double> v) {
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(), -0.0, 1.0 / 3.0, -1e300, 5e-324};
  for (size_t i = 0; i < v.size(); i += 337) v[i] = odd[(i / 337) % std::size(odd)];
  v.back() = -std::numeric_limits<double>::infinity();
  return v;
}

template <class T>
TarnelResult<ArrayRef> rd(PrimitiveArray input) {
  return ALPRDEncoder::from_sample(input.as_slice<T>()).encode(input);
}

// An ALP-RD array of `v` whose right parts every `step` rows also set the
// bits from `bit` up.
inline TarnelResult<ArrayRef> rd_with_wide_right_parts(std::vector<double> v, size_t step, unsigned bit, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, rd<double>(test::primitive<double>(v)));
  const ALPRDParts parts = ALPRDArray::into_parts(encoded);
  TN_ASSIGN_OR_RETURN(PrimitiveArray right, PrimitiveArray::execute(parts.right_parts, ctx));
  std::vector<uint64_t> wide(right.as_slice<uint64_t>().begin(), right.as_slice<uint64_t>().end());
  for (size_t i = 0; i < wide.size(); i += step) wide[i] |= ~uint64_t{0} << bit;
  return ALPRDArray::try_new(encoded.dtype(), parts.left_parts, parts.left_parts_dictionary,
                             test::primitive<uint64_t>(wide).into_array(), parts.right_bit_width, parts.patches);
}

}  // namespace samples_detail

inline std::vector<conformance::Sample> conformance_samples() {
  using namespace samples_detail;
  using test::every_third_null;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  return {
      {"f64 prices", [](ExecutionCtx& ctx) { return alp_encode(test::primitive<double>(prices(40)), std::nullopt, ctx); }},
      {"f64 with patches",
       [](ExecutionCtx& ctx) {
         std::vector<double> v = prices(40);
         v[0] = kNaN;
         v[7] = -0.0;
         v[20] = kInf;
         v[39] = -kInf;
         v[25] = 1.0 / 3.0;
         return alp_encode(test::primitive<double>(v), std::nullopt, ctx);
       }},
      {"f64 nullable with patches",
       [](ExecutionCtx& ctx) {
         std::vector<double> v = prices(30);
         v[2] = kNaN;
         v[4] = kNaN;  // under a null: not patched
         return alp_encode(test::primitive<double>(v, every_third_null(30)), std::nullopt, ctx);
       }},
      {"f32 tenths",
       [](ExecutionCtx& ctx) {
         std::vector<float> v;
         for (int i = 0; i < 33; ++i) v.push_back(static_cast<float>(i - 16) * 0.1f);
         v[5] = std::numeric_limits<float>::quiet_NaN();
         return alp_encode(test::primitive<float>(v), std::nullopt, ctx);
       }},
      {"f64 real doubles",
       [](ExecutionCtx&) {
         std::vector<double> v;
         for (int i = 0; i < 40; ++i) v.push_back(1.0 + std::sqrt(static_cast<double>(i)) / 8.0);
         return rd<double>(test::primitive<double>(v));
       }},
      {"f64 real doubles with patches and nulls",
       [](ExecutionCtx&) {
         std::vector<double> v;
         for (int i = 0; i < 30; ++i) v.push_back(std::ldexp(1.0 + std::sqrt(static_cast<double>(i)) / 8.0, i % 11 - 5));
         return rd<double>(test::primitive<double>(v, every_third_null(30)));
       }},
      {"f32 real floats",
       [](ExecutionCtx&) {
         std::vector<float> v;
         for (int i = 0; i < 20; ++i) v.push_back(std::ldexp(1.0f + static_cast<float>(i) / 3.0f, i % 13));
         return rd<float>(test::primitive<float>(v));
       }},
      {"f64 subnormals and extremes",
       [](ExecutionCtx& ctx) {
         using L = std::numeric_limits<double>;
         std::vector<double> v = prices(40);
         v[0] = L::denorm_min();
         v[5] = -L::denorm_min();
         v[10] = L::max();
         v[15] = L::lowest();
         v[20] = L::min();
         v[39] = -kNaN;
         return alp_encode(test::primitive<double>(v), std::nullopt, ctx);
       }},
      {"f32 every special",
       [](ExecutionCtx& ctx) {
         using L = std::numeric_limits<float>;
         std::vector<float> v;
         for (int i = 0; i < 30; ++i) v.push_back(static_cast<float>(i) * 0.25f);
         const float specials[] = {L::quiet_NaN(), -0.0f, L::infinity(), -L::infinity(), L::denorm_min(), L::max(), L::lowest()};
         for (size_t i = 0; i < std::size(specials); ++i) v[i * 4] = specials[i];
         return alp_encode(test::primitive<float>(v, every_third_null(30)), std::nullopt, ctx);
       }},
      {"f64 all null",
       [](ExecutionCtx& ctx) { return alp_encode(test::primitive<double>(prices(12), Validity::all_invalid()), std::nullopt, ctx); }},
      {"f64 real doubles with specials",
       [](ExecutionCtx&) {
         std::vector<double> v;
         for (int i = 0; i < 30; ++i) v.push_back(1.0 + std::sqrt(static_cast<double>(i)) / 8.0);
         v[0] = kNaN;
         v[9] = -kInf;
         v[18] = -0.0;
         v[29] = std::numeric_limits<double>::denorm_min();
         return rd<double>(test::primitive<double>(v));
       }},
      {"f64 three blocks patched in every block",
       [](ExecutionCtx& ctx) {
         return alp_encode(test::primitive<double>(patched_in_every_block(prices(2600)), every_third_null(2600)),
                           std::nullopt, ctx);
       }},
      {"f64 real doubles three blocks patched in every block",
       [](ExecutionCtx&) {
         std::vector<double> v;
         for (int i = 0; i < 2600; ++i) v.push_back(1.0 + std::sqrt(static_cast<double>(i)) / 8.0);
         return rd<double>(test::primitive<double>(patched_in_every_block(std::move(v))));
       }},
      {"f64 exponents that scale up",
       [](ExecutionCtx&) {
         std::vector<int64_t> n;
         for (int i = 0; i < 30; ++i) n.push_back((i * 7919) % 5000 - 2500);
         return ALPArray::try_new(test::primitive<int64_t>(n).into_array(), Exponents{0, 18}, std::nullopt);
       }},
      {"f64 real doubles with right parts past the split",
       [](ExecutionCtx& ctx) {
         std::vector<double> v;
         for (int i = 0; i < 30; ++i) v.push_back(1.0 + std::sqrt(static_cast<double>(i)) / 8.0);
         // From bit 52 on: the exponent bits that the left part holds.
         return rd_with_wide_right_parts(v, 4, 52, ctx);
       }},
      {"f64 real doubles with patches and right parts past the split",
       [](ExecutionCtx& ctx) {
         // One left part but for a dozen of other exponents, which the encoder patches.
         std::vector<double> v;
         for (int i = 0; i < 60; ++i) v.push_back(i % 5 == 3 ? std::ldexp(1.5, i) : 1.0 + i * 1e-6);
         return rd_with_wide_right_parts(v, 1, 60, ctx);
       }},
  };
}

}  // namespace tarnel::alp
