/*
 * Hashes an ordered pair of identifier keys by a seeded 128-bit multiplication whose halves are
 * folded together. The seed is drawn once per process, so hashes must not be kept beyond it.
 */
#include "tarnel/session/kernel_tables.hpp"

namespace tarnel {

std::uint64_t kernel_key_hash(Id parent, Id child) {
  static const std::uint64_t seed = session_detail::next_random_seed();
  constexpr std::uint64_t kMultiplier = 0xa0761d6478bd642fULL;
  const std::uint64_t x = ((std::uint64_t{child.key()} << 32) | parent.key()) ^ seed;
  const unsigned __int128 product = static_cast<unsigned __int128>(x) * kMultiplier;
  return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
}

}  // namespace tarnel
