#include "snd_header.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>

namespace belviko {
namespace {

using Bytes = std::array<unsigned char, snd_header_size>;

SndHeader decode(const Bytes& bytes)
{
    return decode_snd_header(bytes);
}

TEST(SndHeader, DecodesEachWordLeastSignificantByteFirst)
{
    Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i + 1);
    }
    const SndHeader header = decode(bytes);
    EXPECT_EQ(header.opaque_0, 0x04030201U);
    EXPECT_EQ(header.opaque_1, 0x08070605U);
    EXPECT_EQ(header.data_bytes, 0x0C0B0A09U);
    EXPECT_EQ(header.sample_rate, 0x100F0E0D);
    EXPECT_EQ(header.sample_bits, 0x14131211);
    EXPECT_EQ(header.channels, 0x18171615);
    EXPECT_EQ(header.opaque_6, 0x1C1B1A19U);
}

struct Word {
    std::array<unsigned char, 4> bytes;
    std::uint32_t as_unsigned;
    std::int32_t as_signed;
};

class SignedWords : public testing::TestWithParam<Word> {};

// data_bytes is unsigned, the three reported fields signed; both read the same bits.
TEST_P(SignedWords, KeepTheirBitsInBothReadings)
{
    const Word& word = GetParam();
    for (const std::size_t offset : {8U, 12U, 16U, 20U}) {
        Bytes bytes{};
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[offset + i] = word.bytes[i];
        }
        const SndHeader header = decode(bytes);
        switch (offset) {
        case 8:
            EXPECT_EQ(header.data_bytes, word.as_unsigned);
            EXPECT_EQ(static_cast<std::int32_t>(header.data_bytes), word.as_signed);
            break;
        case 12:
            EXPECT_EQ(header.sample_rate, word.as_signed);
            break;
        case 16:
            EXPECT_EQ(header.sample_bits, word.as_signed);
            break;
        default:
            EXPECT_EQ(header.channels, word.as_signed);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, SignedWords,
                         testing::Values(Word{{0x00, 0x00, 0x00, 0x00}, 0U, 0},
                                         Word{{0x01, 0x00, 0x00, 0x00}, 1U, 1},
                                         Word{{0x08, 0x00, 0x00, 0x00}, 8U, 8},
                                         Word{{0x11, 0x2B, 0x00, 0x00}, 11025U, 11025},
                                         Word{{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFU, -1},
                                         Word{{0x00, 0x00, 0x00, 0x80}, 0x80000000U, INT32_MIN},
                                         Word{{0xFF, 0xFF, 0xFF, 0x7F}, 0x7FFFFFFFU, INT32_MAX}));

TEST(SndHeader, OpaqueWordsChangeNoOtherField)
{
    Bytes plain{};
    plain[8] = 4;
    plain[12] = 0x44;
    plain[13] = 0xAC;
    plain[16] = 16;
    plain[20] = 2;
    Bytes noisy = plain;
    for (const std::size_t offset : {0U, 4U, 24U}) {
        for (std::size_t i = 0; i < 4; ++i) {
            noisy[offset + i] = 0xFF;
        }
    }
    const SndHeader a = decode(plain);
    const SndHeader b = decode(noisy);
    EXPECT_EQ(b.opaque_0, 0xFFFFFFFFU);
    EXPECT_EQ(b.opaque_6, 0xFFFFFFFFU);
    EXPECT_EQ(a.data_bytes, b.data_bytes);
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    EXPECT_EQ(b.sample_rate, 44100);
    EXPECT_EQ(a.sample_bits, b.sample_bits);
    EXPECT_EQ(a.channels, b.channels);
}

} // namespace
} // namespace belviko
