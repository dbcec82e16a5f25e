#pragma once

#include <cstdint>

namespace vextral::desktop {

// Spreads every bit of `x` over the whole word (MurmurHash3's 64-bit finaliser), so that both the
// low bits (a table slot) and the high bits (a tag) of a weak hash are usable.
[[nodiscard]] constexpr std::uint64_t mix_hash_bits(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

} // namespace vextral::desktop
