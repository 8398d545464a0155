/*
 * Builds each header word from single bytes, so neither the buffer's alignment nor the host's byte
 * order affects the result.
 */
#include "snd_header.hpp"

namespace belviko {

namespace {

std::uint32_t le32(std::span<const unsigned char, snd_header_size> bytes, std::size_t offset)
{
    // Each byte is widened to unsigned before its shift, as a promoted int shifted by 24 could
    // reach the sign bit. The bytes 44 AC 00 00 give 0xAC44, or 44100.
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8U |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16U |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24U;
}

// Two's complement by definition in C++20, so this is exact for every word.
std::int32_t le32_signed(std::span<const unsigned char, snd_header_size> bytes, std::size_t offset)
{
    return static_cast<std::int32_t>(le32(bytes, offset));
}

} // namespace

SndHeader decode_snd_header(std::span<const unsigned char, snd_header_size> bytes)
{
    return SndHeader{
        .opaque_0 = le32(bytes, 0),
        .opaque_1 = le32(bytes, 4),
        .data_bytes = le32(bytes, 8),
        .sample_rate = le32_signed(bytes, 12),
        .sample_bits = le32_signed(bytes, 16),
        .channels = le32_signed(bytes, 20),
        .opaque_6 = le32(bytes, 24),
    };
}

} // namespace belviko
