// The footer is a Thrift struct in the compact protocol, followed by its
// length (4 bytes, little-endian) and "PAR1". Only the top-level fields are
// read; the values of the others are skipped by their types.
#include "parquet_footer_patch.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnel::tui::testing {
namespace {

// The values are the type nibbles found on the wire; a field header whose low nibble is 0 ends a
// struct.
enum CompactType : uint8_t {
  kStop = 0, kTrue = 1, kFalse = 2, kByte = 3, kI16 = 4, kI32 = 5, kI64 = 6,
  kDouble = 7, kBinary = 8, kList = 9, kSet = 10, kMap = 11, kStruct = 12,
};

constexpr int16_t kNumRowsField = 3;

// A cursor over the file's own string, held by reference, so `pos` is an offset into the whole
// file and not into the footer.
struct CompactReader {
  const std::string& bytes;
  size_t pos;

  uint8_t byte() {
    if (pos >= bytes.size()) throw std::runtime_error("Parquet footer ends early");
    return static_cast<uint8_t>(bytes[pos++]);
  }
  uint64_t varint() {
    uint64_t value = 0;
    // Seven bits a byte, lowest group first: D8 04 is 0x58 + (4 << 7) = 600. Ten bytes without an
    // end throw.
    for (int shift = 0; shift < 64; shift += 7) {
      const uint8_t b = byte();
      value |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return value;
    }
    throw std::runtime_error("Parquet footer holds an overlong varint");
  }
  // A field's header: its id (from the one before) and its value's type;
  // false at the struct's end.
  bool field(int16_t& id, uint8_t& type) {
    const uint8_t header = byte();
    type = header & 0x0F;
    if (type == kStop) return false;
    const uint64_t delta = header >> 4;
    // The header's high nibble is the step from the previous id: 0x26 after field 1 is field 3 of
    // type i64. A step of 0 means the id itself follows as a zigzag varint.
    id = delta != 0 ? static_cast<int16_t>(id + delta) : static_cast<int16_t>(zigzag(varint()));
    return true;
  }
  void skip_element(uint8_t type) {
    if (type == kTrue || type == kFalse) {
      byte();  // a list's booleans take a byte each
    } else {
      skip(type);
    }
  }
  void skip(uint8_t type) {
    switch (type) {
      case kTrue:
      case kFalse: return;  // a field's boolean is its header
      case kByte: byte(); return;
      case kI16:
      case kI32:
      case kI64: varint(); return;
      case kDouble: pos += 8; return;
      case kBinary: pos += varint(); return;
      case kList:
      case kSet: {
        const uint8_t header = byte();
        // Sizes up to 14 sit in the header's high nibble, so 0x35 is three i32; 15 says that a
        // varint holds the size.
        const uint64_t size = (header >> 4) == 15 ? varint() : header >> 4;
        for (uint64_t i = 0; i < size; ++i) skip_element(header & 0x0F);
        return;
      }
      case kMap: {
        const uint64_t size = varint();
        // An empty map is its size alone: reading a types byte here would eat the next field's
        // header.
        if (size == 0) return;
        const uint8_t types = byte();
        for (uint64_t i = 0; i < size; ++i) {
          skip_element(types >> 4);
          skip_element(types & 0x0F);
        }
        return;
      }
      case kStruct: {
        // Ids count from 0 again in a nested struct, so the outer struct's id must stay untouched.
        int16_t id = 0;
        uint8_t field_type = 0;
        while (field(id, field_type)) skip(field_type);
        return;
      }
      default: throw std::runtime_error("Parquet footer holds an unknown type");
    }
  }
  static int64_t zigzag(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }
};

// Zigzag puts the sign in the lowest bit, so small negatives stay short: 300 becomes 600, written
// D8 04. Zero still gives one byte.
std::string zigzag_varint(int64_t value) {
  uint64_t rest = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
  std::string out;
  do {
    out += static_cast<char>((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0));
    rest >>= 7;
  } while (rest != 0);
  return out;
}

}  // namespace

void set_footer_row_count(const std::string& path, int64_t rows) {
  std::string file;
  {
    // The block closes the input before the same path is opened again for writing.
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The least possible size is "PAR1" at both ends plus the four length bytes.
  if (file.size() < 12 || file.compare(file.size() - 4, 4, "PAR1") != 0) throw std::runtime_error("not Parquet");
  uint32_t footer_length = 0;
  for (int i = 3; i >= 0; --i) footer_length = footer_length << 8 | static_cast<uint8_t>(file[file.size() - 8 + i]);
  if (footer_length > file.size() - 12) throw std::runtime_error("Parquet footer longer than the file");
  const size_t footer_start = file.size() - 8 - footer_length;

  CompactReader reader{file, footer_start};
  int16_t id = 0;
  uint8_t type = 0;
  while (reader.field(id, type)) {
    if (id != kNumRowsField || type != kI64) {
      reader.skip(type);
      continue;
    }
    const size_t start = reader.pos;
    reader.varint();
    const std::string replacement = zigzag_varint(rows);
    file.replace(start, reader.pos - start, replacement);
    // `reader.pos` still marks the old value's end, so the difference is its old length: going
    // from 10000 (three bytes) to 5 (one byte) shortens the footer by 2. The length field has
    // moved with the tail, hence the fresh `file.size()` below.
    footer_length = static_cast<uint32_t>(footer_length + replacement.size() - (reader.pos - start));
    for (int i = 0; i < 4; ++i) file[file.size() - 8 + i] = static_cast<char>(footer_length >> (8 * i));
    // Nothing is written before this point, so a footer that throws leaves the file as it was.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
    return;
  }
  throw std::runtime_error("Parquet footer without a row count");
}

}  // namespace tarnel::tui::testing
