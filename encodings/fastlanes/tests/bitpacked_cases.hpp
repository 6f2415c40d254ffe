#pragma once
// Random bit-packed columns for the kernels on packed data: values of a type
// packed at a width, the wider ones kept as patches with indices of a chosen
// type, one of the four validity forms, and cut by a slice so that the
// first row sits anywhere in its block. Each case keeps the plain values and
// valid flags the column stands for, which the tests answer from directly.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/mask/mask.hpp>

#include "fastlanes_test_env.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes::cases {

enum class ValidityForm { NonNullable, AllValid, AllInvalid, Array };
inline constexpr ValidityForm kValidityForms[] = {ValidityForm::NonNullable, ValidityForm::AllValid,
                                                  ValidityForm::AllInvalid, ValidityForm::Array};
inline constexpr PType kIndexTypes[] = {PType::U8, PType::U16, PType::U32, PType::U64};

inline const char* form_name(ValidityForm f) {
  switch (f) {
    case ValidityForm::NonNullable: return "non-nullable";
    case ValidityForm::AllValid: return "all valid";
    case ValidityForm::AllInvalid: return "all invalid";
    case ValidityForm::Array: return "validity array";
  }
  return "";
}

template <class T>
struct Column {
  ArrayRef array;
  std::vector<T> values;  // rows of `array`
  std::vector<bool> valid;
  std::string name;
};

inline Validity make_validity(ValidityForm form, const std::vector<bool>& valid) {
  switch (form) {
    case ValidityForm::NonNullable: return Validity::non_nullable();
    case ValidityForm::AllValid: return Validity::all_valid();
    case ValidityForm::AllInvalid: return Validity::all_invalid();
    case ValidityForm::Array: {
      std::unique_ptr<bool[]> bits(new bool[valid.size()]);
      for (size_t i = 0; i < valid.size(); ++i) bits[i] = valid[i];
      return Validity::from_array(
          BoolArray::from_bools(std::span<const bool>(bits.get(), valid.size()), Validity::non_nullable())
              .into_array());
    }
  }
  return Validity::non_nullable();
}

// `total` rows packed at `width`; about one row in `patch_every` (0: none)
// gets a value too wide for it, kept as a patch with indices of `index_type`;
// then rows [start, start + len) are cut out through the kernel's slice.
template <class T>
Column<T> packed_column(uint64_t seed, uint64_t total, uint64_t start, uint64_t len, unsigned width,
                        uint64_t patch_every, PType index_type, ValidityForm form) {
  using U = std::make_unsigned_t<T>;
  constexpr unsigned bits = sizeof(T) * 8;
  std::mt19937_64 rng(seed);
  const U low_mask = width >= bits ? static_cast<U>(~U{0}) : static_cast<U>((U{1} << width) - 1);
  std::vector<T> values(total);
  std::vector<T> stored(total);
  std::vector<bool> valid(total);
  std::vector<uint64_t> patch_rows;
  for (uint64_t i = 0; i < total; ++i) {
    U v = static_cast<U>(rng()) & low_mask;
    if (patch_every != 0 && width < bits && rng() % patch_every == 0) {
      v = static_cast<U>(rng() | (U{1} << width));
      patch_rows.push_back(i);
    }
    values[i] = static_cast<T>(v);
    stored[i] = static_cast<T>(v & low_mask);
    valid[i] = form == ValidityForm::AllInvalid ? false : form != ValidityForm::Array || rng() % 4 != 0;
  }
  ExecutionCtx ctx(testing_env::session());
  const ArrayRef encoded = tarnel_expect(
      bitpack_encode_unchecked(PrimitiveArray::from_values(std::span<const T>(stored), Validity::non_nullable()),
                               static_cast<uint8_t>(width)),
      "packs");
  std::optional<Patches> patches;
  if (!patch_rows.empty()) {
    std::vector<T> patch_values;
    for (uint64_t r : patch_rows) patch_values.push_back(values[r]);
    ArrayRef indices = match_each_unsigned_integer_ptype(index_type, [&]<class I>() {
      std::vector<I> at;
      for (uint64_t r : patch_rows) at.push_back(static_cast<I>(r));
      return PrimitiveArray::from_values(std::span<const I>(at), Validity::non_nullable()).into_array();
    });
    patches = tarnel_expect(
        Patches::try_new(total, 0, std::move(indices),
                         PrimitiveArray::from_values(std::span<const T>(patch_values), Validity::non_nullable())
                             .into_array(),
                         std::nullopt),
        "patches");
  }
  const ArrayRef whole = tarnel_expect(
      BitPackedArray::try_new(BitPackedArray::from_array(encoded)->packed(), ptype_of<T>, make_validity(form, valid),
                              patches, width, total, 0),
      "builds");
  const ArrayRef cut =
      tarnel_expect(bitpacked_slice(*BitPackedArray::from_array(whole), start, start + len, ctx), "slices");
  Column<T> out{cut, std::vector<T>(values.begin() + static_cast<int64_t>(start),
                                    values.begin() + static_cast<int64_t>(start + len)),
                std::vector<bool>(valid.begin() + static_cast<int64_t>(start),
                                  valid.begin() + static_cast<int64_t>(start + len)),
                fmt::format("{} rows [{}, {}) of {} at width {}, {} patches with {} indices, {}", ptype_of<T>, start,
                            start + len, total, width, patch_rows.size(), ptype_name(index_type), form_name(form))};
  return out;
}

// Row i of a mask.
inline bool mask_bit(const Mask& mask, uint64_t i) {
  return mask.all_true() || (!mask.all_false() && mask.values()->bit_buffer().value(i));
}

// Patch indices may only address rows below 256 in a u8 and 65536 in a u16.
inline bool index_type_fits(PType index_type, uint64_t rows) {
  return index_type == PType::U8 ? rows <= 256 : index_type == PType::U16 ? rows <= 65536 : true;
}

}  // namespace tarnel::fastlanes::cases
