#include <vector>

#include <tarnel/fsst/fsst_codec.hpp>

#include "tarnel/fuzz/fuzz_input.hpp"
#include "tarnel/fuzz/targets.hpp"

namespace tarnel::fuzz {

// u8 symbol count n, n lengths, n x u64 symbols, u16 room for the decoded
// bytes, then the codes. Lengths go in as they come: the decoder must keep a
// stray one inside its word.
TarnelResult<void> run_fsst_decode(std::span<const uint8_t> input) {
  InputReader in(input);
  const uint8_t n = in.next<uint8_t>();
  const std::span<const uint8_t> lengths = in.take(n);
  std::vector<uint64_t> symbols(n);
  for (uint64_t& s : symbols) s = in.next<uint64_t>();
  const uint16_t room = in.next<uint16_t>();
  const std::span<const uint8_t> codes = in.rest();
  if (!in.ok()) return TarnelError::invalid_argument("fuzz input ends before its codes");

  const fsst::FsstDecoder decoder(symbols, lengths);
  std::vector<uint8_t> out(size_t{room} + fsst::kDecodeSlack);
  bool non_ascii = false;
  TN_ASSIGN_OR_RETURN(size_t written, decoder.decompress(codes, out, &non_ascii));
  if (written > room) broken_promise("decoded past the room given");
  TN_ASSIGN_OR_RETURN(std::vector<uint8_t> value, decoder.decompress_value(codes));
  if (value.size() != written) broken_promise("the two decoders disagree on the length");
  return {};
}

}  // namespace tarnel::fuzz
