#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace belviko {

// The fixed header at the start of every SND file: seven little-endian
// 32-bit words. Only four of them mean anything to the converter.
struct SndHeader {
    std::uint32_t opaque_0 = 0;
    std::uint32_t opaque_1 = 0;
    std::uint32_t data_bytes = 0; // unsigned for the copy, signed in the report
    std::int32_t sample_rate = 0;
    std::int32_t sample_bits = 0;
    std::int32_t channels = 0;
    std::uint32_t opaque_6 = 0;
};

inline constexpr std::size_t snd_header_size = 28;

// Decodes the header from its first 28 bytes, whatever the host's byte order.
SndHeader decode_snd_header(std::span<const unsigned char, snd_header_size> bytes);

} // namespace belviko
