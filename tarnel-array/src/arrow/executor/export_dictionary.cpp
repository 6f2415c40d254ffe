// Arrow Dictionary targets: a DictArray's codes become the keys and its
// values the dictionary; a constant becomes one value under zero keys; any
// other array is dictionary-encoded first, as Arrow's cast to a dictionary
// type would. Keys read from a file may point past the dictionary, and a
// consumer indexes with them unchecked: every valid key is checked before it
// leaves.

#include <algorithm>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "all_null.hpp"
#include "export_common.hpp"
#include "exporters.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/dict/dict_encode.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/array/arrow/dtype_to_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::arrow_detail {

namespace {

bool is_valid_row(const std::optional<ByteBuffer>& bits, uint64_t row) {
  return !bits || ((bits->data()[row / 8] >> (row % 8)) & 1) != 0;
}

uint64_t key_position(auto key) {
  if constexpr (std::is_signed_v<decltype(key)>) return static_cast<uint64_t>(static_cast<int64_t>(key));
  return static_cast<uint64_t>(key);
}

// A valid key outside [0, nvalues) is an error. A null row's key is set to 0
// when it lies outside, so that no consumer reading it past the validity
// reads past the dictionary; the common case costs one pass and no copy.
template <class K>
TarnelResult<void> check_typed_keys(arrow::ArrowArrayData& keys, uint64_t nvalues) {
  using U = std::make_unsigned_t<K>;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<K>::max());
  if (std::is_unsigned_v<K> && nvalues > kMax) return ok();
  // Compared as unsigned, a negative key lies past every bound a signed key can have.
  const U bound = nvalues > kMax ? static_cast<U>(kMax + 1) : static_cast<U>(nvalues);
  const auto len = static_cast<uint64_t>(keys.length);
  const auto first = static_cast<uint64_t>(keys.offset);
  const ByteBuffer& bytes = *keys.buffers[1];
  if (bytes.len() / sizeof(K) < first || bytes.len() / sizeof(K) - first < len)
    return TarnelError::other("Dictionary keys buffer is shorter than its length");
  const std::span<const K> all(reinterpret_cast<const K*>(bytes.data()), first + len);
  // The largest key, as a reduction the compiler turns into vector code: the
  // pass costs a fraction of what reading the keys into DuckDB does.
  U largest = 0;
  for (const K key : all.subspan(first)) largest = std::max(largest, static_cast<U>(key));
  if (largest < bound) return ok();
  const std::optional<ByteBuffer>& bits = keys.buffers[0];
  BufferMut<K> cleared = BufferMut<K>::copy_from(all);
  for (uint64_t row = first; row < first + len; ++row) {
    if (static_cast<U>(all[row]) < bound) continue;
    if (is_valid_row(bits, row)) return TarnelError::out_of_bounds(key_position(all[row]), 0, nvalues);
    cleared[row] = 0;
  }
  keys.buffers[1] = std::move(cleared).freeze().into_byte_buffer();
  return ok();
}

TarnelResult<ExportedArray> assemble(const DataType& type, ExportedArray keys, ExportedArray values) {
  if (!type.index_type().is_integer())
    return TarnelError::other(unsupported_dictionary_codes(type.index_type()));
  const std::optional<PType> key_type = ptype_of_arrow(keys.data_type.id());
  if (!key_type || !ptype_is_int(*key_type) || keys.data.buffers.size() < 2 || !keys.data.buffers[1])
    return TarnelError::other(unsupported_dictionary_codes(keys.data_type));
  TN_TRY(match_each_integer_ptype(*key_type, [&]<class K>() {
    return check_typed_keys<K>(keys.data, static_cast<uint64_t>(values.data.length));
  }));
  keys.data.dictionary = std::make_unique<arrow::ArrowArrayData>(std::move(values.data));
  return ExportedArray{DataType::dictionary(keys.data_type, std::move(values.data_type), false), std::move(keys.data)};
}

// What the dictionary encoder takes: plain primitive values, decimals or byte strings.
bool is_plain(const ArrayRef& array) {
  return array.is<Primitive>() || array.is<Decimal>() || array.is<VarBin>() || array.is<VarBinView>();
}

// Arrow's cast keeps nulls out of the dictionary: a null row gets a null key.
// The encoder gives every null row the code of one null entry; that entry is
// dropped and the codes past it move down by one.
TarnelResult<DictArray> without_null_entry(DictArray dict, const ArrayRef& plain, ExecutionCtx& ctx) {
  const ArrayRef& values = dict.values();
  TN_ASSIGN_OR_RETURN(Validity entries, values.validity());
  TN_ASSIGN_OR_RETURN(Mask valid_entries, entries.to_logical(values.len(), ctx));
  const std::optional<uint64_t> null_code = (~valid_entries).first();
  if (!null_code) return dict;
  TN_ASSIGN_OR_RETURN(Validity rows, plain.validity());
  TN_ASSIGN_OR_RETURN(PrimitiveArray codes, to_primitive(dict.codes(), ctx));
  ArrayRef keys = match_each_unsigned_integer_ptype(codes.ptype(), [&]<class C>() {
    const auto null = static_cast<C>(*null_code);
    BufferMut<C> moved = BufferMut<C>::with_capacity(codes.len());
    for (const C code : codes.as_slice<C>()) moved.push(code < null ? code : code == null ? C{0} : C(code - 1));
    return PrimitiveArray::from_buffer_mut(std::move(moved), rows).into_array();
  });
  TN_ASSIGN_OR_RETURN(ArrayRef valid_values, values.filter(valid_entries));
  return *DictArray::from_array(DictArray::new_unchecked(std::move(keys), std::move(valid_values)));
}

// A plain array dictionary-encoded, its codes exported as the keys and its
// distinct valid values, in the order they first occur, as the dictionary. A
// key type that cannot index them is Arrow's refusal to cast, an Arrow error.
TarnelResult<ExportedArray> encode_plain(const ArrayRef& plain, const DataType& type, ExecutionCtx& ctx) {
  const DataType& key = type.index_type();
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, dict_encode_all(plain, ctx));
  TN_ASSIGN_OR_RETURN(const DictArray dict, without_null_entry(*DictArray::from_array(encoded), plain, ctx));
  TN_ASSIGN_OR_RETURN(ExportedArray values, to_arrow_with_type(dict.values(), type.value_type(), ctx));
  const std::optional<PType> key_ptype = ptype_of_arrow(key.id());
  if (!key.is_integer() || !key_ptype)
    return TarnelError::from_arrow(unsupported_dictionary_codes(key));
  const uint64_t most_keys = match_each_integer_ptype(
      *key_ptype, []<class K>() { return static_cast<uint64_t>(std::numeric_limits<K>::max()); });
  if (dict.values().len() > 0 && dict.values().len() - 1 > most_keys)
    return TarnelError::from_arrow(
        fmt::format("{} distinct values do not fit dictionary keys of {}", dict.values().len(), to_debug_string(key)));
  TN_ASSIGN_OR_RETURN(ExportedArray keys, to_arrow_with_type(dict.codes(), key, ctx));
  return assemble(type, std::move(keys), std::move(values));
}

// Arrow's cast to a dictionary type of an exported array: the array is read
// back over the same buffers (an extension array as its storage, which the
// value type's export takes as it is) and encoded when the encoder takes it.
TarnelResult<ExportedArray> cast_to_dictionary(ExportedArray exported, const DataType& type, ExecutionCtx& ctx) {
  const auto refused = [&](std::string_view why) {
    return TarnelError::from_arrow(fmt::format("Cannot dictionary-encode values of type {}{}",
                                               to_debug_string(type.value_type()), why));
  };
  const DataType value_type = exported.data_type;
  ArrowArray c{};
  TN_TRY(std::move(exported).into_c(&c));
  TN_ASSIGN_OR_RETURN(arrow::ImportedArray imported, arrow::import_array(&c, value_type));
  TarnelResult<ArrayRef> array = from_arrow(imported, true);
  if (!array.ok()) return refused(fmt::format(": {}", array.error().message()));
  ArrayRef plain = *array;
  if (const std::optional<ExtensionArray> extension = ExtensionArray::from_array(plain)) plain = extension->storage();
  if (!is_plain(plain)) return refused("");
  return encode_plain(plain, type, ctx);
}

}  // namespace

TarnelResult<ExportedArray> to_arrow_dictionary(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  const DataType& key = type.index_type();
  const DataType& value = type.value_type();
  const uint64_t len = array.len();
  if (array.is<Constant>()) {
    const ConstantArray constant = *ConstantArray::from_array(array);
    if (constant.scalar().is_null()) return all_null_array(type, len);
    TN_ASSIGN_OR_RETURN(ExportedArray values, to_arrow_with_type(ConstantArray::make(constant.scalar(), 1), value, ctx));
    if (!key.is_integer())
      return TarnelError::other(unsupported_dictionary_codes(key));
    // The keys are the one allocation of the constant's length, which may be
    // a file's claim with no bytes behind it.
    const uint64_t width = *key.fixed_width();
    TN_TRY(check_allocation(len, width));
    TN_ASSIGN_OR_RETURN(ByteBufferMut zero_keys, ByteBufferMut::try_zeroed(len * width));
    ExportedArray keys{key, node(len, NullBuffer{}, {std::move(zero_keys).freeze()})};
    return assemble(type, std::move(keys), std::move(values));
  }
  if (array.is<Dict>()) {
    const DictArray dict = *DictArray::from_array(array);
    TN_ASSIGN_OR_RETURN(ExportedArray keys, to_arrow_with_type(dict.codes(), key, ctx));
    TN_ASSIGN_OR_RETURN(ExportedArray values, to_arrow_with_type(dict.values(), value, ctx));
    return assemble(type, std::move(keys), std::move(values));
  }
  if (is_plain(array)) return encode_plain(array, type, ctx);
  // Anything else is exported to the value type first and cast from there.
  TN_ASSIGN_OR_RETURN(ExportedArray exported, to_arrow_with_type(std::move(array), value, ctx));
  return cast_to_dictionary(std::move(exported), type, ctx);
}

}  // namespace tarnel::arrow_detail

namespace tarnel {

std::optional<arrow::DataType> dictionary_arrow_type(const ArrayRef& array, const arrow::DataType& value_type) {
  const std::optional<DictArray> dict = DictArray::from_array(array);
  if (!dict || dict->values().len() > dict->len() || !dict->codes().dtype().is_primitive()) return std::nullopt;
  const PType codes = dict->codes().dtype().as_ptype();
  if (!ptype_is_int(codes)) return std::nullopt;
  static const ArrowSession plain;
  TarnelResult<arrow::DataType> key = to_arrow_data_type(plain, DType::primitive(codes, Nullability::NonNullable));
  if (!key.ok()) return std::nullopt;
  return arrow::DataType::dictionary(std::move(*key), value_type, false);
}

}  // namespace tarnel
