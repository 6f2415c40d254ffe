// The bytes an FSST column is written as: a trained table and every row's
// codes over fixed, seeded columns, pinned by hashes. Files written before a
// change to the trainer or the encoder must stay the files written after it,
// so these hashes move only on purpose.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "fsst_test_env.hpp"

namespace tarnel::fsst::testing {
namespace {

// Builds fixed columns from seeded generators, compresses them, and folds the symbol table, code
// bytes, offsets and lengths into one 64-bit hash per column. The hash depends on the order of the
// bytes fed to it, so written_hash must keep its sequence of fields. The generators are as much a
// part of the expected values as the codec: another seed, word list, row count or number of draws
// per row moves a hash although the encoder has not changed.
struct Fnv {
  uint64_t h = 1469598103934665603ULL;
  void byte(uint8_t b) {
    h ^= b;
    h *= 1099511628211ULL;
  }
  void word(uint64_t v) {
    // Feeds the low byte first by shifting, so the hash does not depend on the machine's byte
    // order: 0x0102 goes in as 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
};

struct Lcg {
  uint64_t state;
  uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of a generator modulo 2^64 repeat quickly, the lowest one simply alternating,
    // and callers take small remainders. Dropping 33 bits leaves a 31-bit result from the better
    // ones.
    return state >> 33;
  }
};

Rows emails(size_t n) {
  static const char* kHosts[] = {"gmail.com", "yahoo.com", "outlook.com", "example.org", "company.co.uk", "mail.ru"};
  Lcg r{11};
  Rows out;
  for (size_t i = 0; i < n; ++i) out.push_back("user" + std::to_string(r.next() % 200000) + "@" + kHosts[r.next() % 6]);
  return out;
}

Rows urls(size_t n) {
  static const char* kSites[] = {"shop", "news", "blog", "docs", "api"};
  static const char* kPaths[] = {"products", "articles", "users", "search"};
  static const char* kSources[] = {"google", "newsletter", "twitter", "direct"};
  Lcg r{13};
  Rows out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(std::string("https://www.") + kSites[r.next() % 5] + ".example.com/" + kPaths[r.next() % 4] + "/" +
                  std::to_string(r.next() % 100000) + "?utm_source=" + kSources[r.next() % 4]);
  }
  return out;
}

Rows names(size_t n) {
  static const char* kFirst[] = {"Ann", "Bo", "Cy", "Dee", "Eli", "Fay", "Gus", "Hal", "Ivy", "Jo"};
  Lcg r{17};
  Rows out;
  for (size_t i = 0; i < n; ++i) {
    // About one row in seven is null. A null row takes one draw and a named row two, so changing
    // the null test shifts all the rows after it.
    out.push_back(r.next() % 7 == 0 ? std::optional<std::string>() : std::string(kFirst[r.next() % 10]));
  }
  return out;
}

// Long texts: sampled in pieces by the trainer.
Rows texts(size_t n) {
  static const char* kWords[] = {"the", "order", "arrived", "late", "and", "was", "damaged", "please", "refund",
                                 "great", "service", "fast", "delivery", "quality", "is", "good"};
  Lcg r{19};
  Rows out;
  for (size_t i = 0; i < n; ++i) {
    // Between 3 and 402 words.
    const uint64_t words = 3 + r.next() % 400;
    std::string t;
    for (uint64_t w = 0; w < words; ++w) t += (w ? " " : "") + std::string(kWords[r.next() % 16]);
    out.push_back(t);
  }
  return out;
}

// Every byte value, with runs, at lengths around the 8-byte word.
Rows binary(size_t n) {
  Lcg r{23};
  Rows out;
  for (size_t i = 0; i < n; ++i) {
    std::string v;
    const uint64_t len = r.next() % 24;
    // A third of the bytes are forced to zero, which makes runs of zeros common. Lengths go from 0
    // to 23, so values end before, on and after multiples of 8.
    for (uint64_t k = 0; k < len; ++k) v.push_back(static_cast<char>(r.next() % 3 == 0 ? 0 : r.next() % 256));
    out.push_back(v);
  }
  return out;
}

// Hash of the table, the codes offsets, the code bytes and the lengths.
uint64_t written_hash(const Rows& rows, DType dtype) {
  const FSSTArray fsst = *FSSTArray::from_array(compressed(strings(rows, std::move(dtype))));
  Fnv f;
  const FSSTSymbolTable& table = *fsst.table();
  f.word(table.nsymbols());
  for (size_t i = 0; i < table.nsymbols(); ++i) {
    // The whole 8-byte word is hashed, so any bytes above the symbol's length count as well.
    f.word(table.symbols().as_slice()[i]);
    f.byte(table.symbol_lengths().as_slice()[i]);
  }
  for (const uint8_t b : fsst.codes_bytes().as_host()->as_slice()) f.byte(b);
  const PrimitiveArray offsets = *PrimitiveArray::from_array(fsst.codes_offsets());
  // Each offset is widened to 8 bytes before hashing; the typed slice relies on the offsets being
  // stored as 32-bit integers, as do the lengths below.
  for (const int32_t o : offsets.as_slice<int32_t>()) f.word(static_cast<uint64_t>(o));
  const PrimitiveArray lengths = *PrimitiveArray::from_array(fsst.uncompressed_lengths());
  for (const int32_t l : lengths.as_slice<int32_t>()) f.word(static_cast<uint64_t>(l));
  return f.h;
}

TEST(FsstGolden, WrittenBytesStayTheSame) {
  struct Case {
    const char* name;
    Rows rows;
    DType dtype;
    uint64_t hash;
  };
  const Case cases[] = {
      {"e-mails (own sample)", emails(2000), DType::utf8(Nullability::NonNullable), 17683451116224035314ULL},
      {"e-mails (sampled)", emails(40000), DType::utf8(Nullability::NonNullable), 7071805117280909933ULL},
      {"urls (sampled)", urls(20000), DType::utf8(Nullability::NonNullable), 12594661579848842350ULL},
      {"short names with nulls", names(30000), DType::utf8(Nullability::Nullable), 8073886944281833421ULL},
      {"long texts", texts(600), DType::utf8(Nullability::NonNullable), 5906820403475398403ULL},
      {"every byte value", binary(20000), DType::binary(Nullability::NonNullable), 1263605798889626004ULL},
  };
  for (const Case& c : cases) {
    // EXPECT and not ASSERT, so one run names every column whose bytes moved.
    EXPECT_EQ(written_hash(c.rows, c.dtype), c.hash) << c.name;
  }
}

}  // namespace
}  // namespace tarnel::fsst::testing
