#include <vector>

#include <tarnel/pco/pco_codec.hpp>

#include "tarnel/fuzz/fuzz_input.hpp"
#include "tarnel/fuzz/targets.hpp"

namespace tarnel::fuzz {

// u8 mode, then for mode 0 a standalone file; else u8 number type, u16 page
// length in numbers, the wrapped-format header (one or two bytes), the chunk
// metadata and the page.
// A few hundred bytes of constant pages claim hundreds of millions of
// numbers: decoding them is right but would take the run's whole time.
constexpr uint64_t kMostStandaloneNumbers = uint64_t{1} << 20;

TarnelResult<void> run_pco_decode(std::span<const uint8_t> input) {
  InputReader in(input);
  if (in.next<uint8_t>() % 2 == 0) {
    TN_ASSIGN_OR_RETURN(pco::StandaloneFile file, pco::read_standalone(in.rest(), kMostStandaloneNumbers));
    if (file.has_type && file.values.size() != file.count * (pco::number_type_bits(file.type) / 8)) {
      broken_promise("standalone file values disagree with their count");
    }
    return {};
  }
  const uint8_t type_byte = in.next<uint8_t>();
  const uint16_t n = in.next<uint16_t>();
  const std::span<const uint8_t> rest = in.rest();
  if (!in.ok() || n == 0) return TarnelError::invalid_argument("fuzz input ends before its chunk");
  if (!pco::is_number_type_byte(type_byte)) return TarnelError::invalid_argument("fuzz input names no number type");
  const auto type = static_cast<pco::NumberType>(type_byte);
  size_t header_len = 0;
  TN_ASSIGN_OR_RETURN(pco::FormatVersion version, pco::parse_file_header(rest, &header_len));
  size_t meta_len = 0;
  TN_ASSIGN_OR_RETURN(pco::ChunkDecoder decoder,
                      pco::ChunkDecoder::open(version, type, rest.subspan(header_len), &meta_len));
  std::vector<uint8_t> out(size_t{n} * (pco::number_type_bits(type) / 8));
  TN_ASSIGN_OR_RETURN(size_t page_len, decoder.decode_page(rest.subspan(header_len + meta_len), n, out.data()));
  if (page_len > rest.size() - header_len - meta_len) broken_promise("page read past its bytes");
  return {};
}

}  // namespace tarnel::fuzz
