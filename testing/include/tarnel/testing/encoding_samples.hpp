/*
 * Pairs each sample name with a lambda that captures nothing, so no array exists until a build is
 * called, and each call assembles its children anew. The helpers at the top turn literal rows into
 * child arrays, validities and byte buffers. Builders return a bare array, so they unwrap a
 * constructor's result on the spot, and the literals must satisfy that constructor. Those that
 * need an execution context make one from the plain array library session;
 * session_with_every_encoding() additionally covers the extension and patched samples.
 */
#pragma once
// Arrays of every encoding that the array library registers, small but with
// nulls, children and several buffers where the encoding has them, for the
// serialization tests.

#include <functional>
#include <string>
#include <vector>

#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/tag_extension.hpp"

namespace tarnel::serde_samples {

// T has to be named at the call, as in values<uint8_t>({0, 1}): a braced list does not deduce it.
// Callers use it to pick the width of offsets, sizes and codes.
template <NativePType T>
ArrayRef values(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

inline ArrayRef ints(std::vector<int32_t> v) { return values<int32_t>(std::move(v)); }

// True marks a valid row. The flags become a boolean array, so a sample using this carries its
// validity as an array, not just as a nullability.
inline Validity bits(std::initializer_list<bool> v) {
  return Validity::from_array(BoolArray::from_bools(v, Validity::non_nullable()).into_array());
}

// The length comes from the view, so "abc" gives three bytes and no terminator.
inline ByteBuffer bytes_of(std::string_view s) {
  return ByteBuffer::copy_from(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

struct Sample {
  std::string name;
  std::function<ArrayRef()> build;
};

// One or more samples per registered encoding, the canonical ones first.
inline std::vector<Sample> samples() {
  return {
      {"null", [] { return NullArray::make(3); }},
      {"bool", [] { return BoolArray::from_bools({true, false, true, true, false}, Validity::non_nullable()).into_array(); }},
      {"bool with validity",
       [] { return BoolArray::from_bools({true, false, true}, bits({true, false, true})).into_array(); }},
      {"primitive i32 with validity", [] { return values<int32_t>({1, -2, 3, 40000}, bits({true, false, true, true})); }},
      {"primitive f64", [] { return values<double>({1.5, -0.0, 1e300}); }},
      {"primitive u8 empty", [] { return values<uint8_t>({}); }},
      {"decimal i32",
       [] { return DecimalArray::new_i32(Buffer<int32_t>::copy_from({10, 20, -30}), DecimalDType(5, 1), bits({true, false, true})); }},
      {"decimal i128",
       [] { return DecimalArray::new_i128(Buffer<__int128>::copy_from({10, -20}), DecimalDType(30, 2), Validity::non_nullable()); }},
      {"varbinview",
       [] {
         // Rows of 4 and 1 bytes fit inside their views; the 33-byte one does not, so the sample
         // also has string data outside them. The null needs the nullable type below.
         const std::optional<std::string_view> rows[] = {"tiny", "a string that does not fit inline", std::nullopt, "x"};
         return VarBinViewArray::from_values(rows, DType::utf8(Nullability::Nullable)).into_array();
       }},
      {"listview",
       [] {
         ExecutionCtx ctx(array_library_session());
         // Offsets {0, 1, 2} with sizes {1, 2, 0} give [1], [2, 3] and an empty list that is null.
         // Offsets and sizes differ in width on purpose of the sample: u8 and u16.
         return ListViewArray::try_new(ints({1, 2, 3}), values<uint8_t>({0, 1, 2}), values<uint16_t>({1, 2, 0}),
                                       bits({true, true, false}), ctx)
             ->array();
       }},
      {"fixed_size_list", [] { return *FixedSizeListArray::try_new(ints({1, 2, 3, 4}), 2, bits({true, false}), 2); }},
      {"struct",
       [] {
         // Both fields, the length argument and the validity describe two rows; change them
         // together.
         return tarnel_expect(StructArray::new_unchecked(FieldNames{"a", "b"}, {ints({1, 2}), values<int64_t>({3, 4})},
                                                         2, bits({true, false})),
                              "struct");
       }},
      {"variant",
       [] {
         // The second child repeats the core's value as plain i32, one entry for each of the two
         // rows.
         const ArrayRef core = ConstantArray::make(Scalar::variant(Scalar::from_i32(1)), 2);
         return tarnel_expect(VariantArray::try_new(core, ints({1, 1})), "variant");
       }},
      {"ext", [] {
         const DType storage = DType::primitive(PType::I32, Nullability::NonNullable);
         return ExtensionArray::make(serde_test::tag(storage, "t").as_extension(), ints({1, 2}));
       }},
      {"chunked", [] {
         // The type is passed apart from the chunks and must match both; the chunk boundary falls
         // after the first of three rows.
         return *ChunkedArray::try_new({ints({1}), ints({2, 3})}, DType::primitive(PType::I32, Nullability::NonNullable));
       }},
      {"constant", [] { return ConstantArray::make(Scalar::from_i32(7), 3); }},
      {"constant string", [] { return ConstantArray::make(Scalar::from_str("abc"), 2); }},
      {"dict", [] { return *DictArray::try_new(values<uint8_t>({0, 1, 0}), ints({5, 6})); }},
      {"list",
       [] {
         ExecutionCtx ctx(array_library_session());
         // Two lists take three offsets: {0, 1, 3} gives [1] and [2, 3], the second null although
         // its offsets still span two elements.
         return ListArray::try_new(ints({1, 2, 3}), values<int32_t>({0, 1, 3}), bits({true, false}), ctx)->array();
       }},
      {"masked",
       [] {
         ExecutionCtx ctx(array_library_session());
         // The child itself has no nulls; the mask alone makes the rows null, 2.
         return *MaskedArray::try_new(ints({1, 2}), bits({false, true}), ctx);
       }},
      {"varbin",
       [] {
         // Row 0 is "a"; row 1 is null but still spans the bytes "bc".
         return VarBinArray::make(values<int32_t>({0, 1, 3}), bytes_of("abc"), DType::utf8(Nullability::Nullable),
                                  bits({true, false}))
             .into_array();
       }},
      {"patched",
       [] {
         return *PatchedArray::try_new(ints({0, 1, 2, 3}), 1, 0, values<uint32_t>({0, 1}), values<uint16_t>({2}),
                                       ints({7}));
       }},
  };
}

// A session whose array registry holds every plug-in of the array library,
// the experimental ones included, and which knows the test extension type.
inline TarnelSession session_with_every_encoding() {
  TarnelSession session = serde_test::tag_session();
  // Added by hand on top of the tag session, so that the patched sample's encoding is known too.
  register_array_plugin(session, array_plugin<PatchedPlugin>());
  return session;
}

}  // namespace tarnel::serde_samples
