/*
 * Maps a primitive type to the codec's number type, or to nullopt where there is none. Compression
 * and decompression both look the type up here first and return an error on nullopt.
 */
#pragma once
// The codec's number type of each primitive type Pcodec arrays hold.

#include <optional>

#include <tarnel/array/dtype/ptype.hpp>

#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {

inline std::optional<NumberType> number_type_of(PType ptype) {
  switch (ptype) {
    case PType::U16: return NumberType::U16;
    case PType::U32: return NumberType::U32;
    case PType::U64: return NumberType::U64;
    case PType::I16: return NumberType::I16;
    case PType::I32: return NumberType::I32;
    case PType::I64: return NumberType::I64;
    case PType::F16: return NumberType::F16;
    case PType::F32: return NumberType::F32;
    case PType::F64: return NumberType::F64;
    default: return std::nullopt;
  }
}

}  // namespace tarnel::pco
