/*
 * Reads what HEIF's HEVC items need before decoding: the hvcC decoder configuration with its
 * parameter sets, a NAL unit's type, the picture size an SPS declares, and the NAL units of
 * length-prefixed coded data. BitReader removes the emulation prevention bytes from a payload and
 * reads it bit by bit and as unsigned exp-Golomb codes, and ReadHevcSpsSize skips the SPS fields
 * that come before the size. The returned spans point into the input, which must outlive them.
 */
#include "imaging/codecs/HevcParameters.h"

#include "imaging/codecs/ByteOrder.h"

namespace fotoshuttle {

namespace {

constexpr int kSpsType = 33;
// Far more than any SPS holds before its picture size.
constexpr std::size_t kSpsPrefixBytes = 256;

// Reads the bits of a NAL unit's payload with its emulation prevention bytes taken out.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> nal) {
        int zeros = 0;
        // Starts after the two-byte NAL header and stops once kSpsPrefixBytes unescaped bytes are
        // held.
        for (std::size_t i = 2; i < nal.size() && m_bytes.size() < kSpsPrefixBytes; ++i) {
            // A 3 after two zeros is an emulation prevention byte: it is dropped, and the zero
            // count starts again.
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            m_bytes.push_back(nal[i]);
        }
    }

    std::uint32_t Bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            // Past the end, m_failed is set and 0 returned; the position does not move, so every
            // later read fails too, and one check at the end is enough.
            if (m_position >= m_bytes.size() * 8) {
                m_failed = true;
                return 0;
            }
            value = value << 1 | ((m_bytes[m_position / 8] >> (7 - m_position % 8)) & 1u);
            ++m_position;
        }
        return value;
    }
    void Skip(int count) { Bits(count); }
    // Unsigned exponential Golomb code.
    std::uint32_t Golomb() {
        // For example, the bits 00101 give two leading zeros, then the bits 01: (1 << 2) - 1 + 1 =
        // 4.
        int leadingZeros = 0;
        while (Bits(1) == 0 && !m_failed) {
            // More than 31 leading zeros would not fit in 32 bits.
            if (++leadingZeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        return (std::uint32_t{1} << leadingZeros) - 1 + Bits(leadingZeros);
    }
    bool Failed() const { return m_failed; }

  private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_position = 0;
    bool m_failed = false;
};

}  // namespace

std::optional<HevcConfiguration> ReadHevcConfiguration(std::span<const std::uint8_t> contents) {
    // 23 bytes is the fixed part of hvcC, up to and including the count of arrays.
    if (contents.size() < 23) {
        return std::nullopt;
    }
    HevcConfiguration configuration;
    // Byte 16 holds the chroma format in its low two bits, bytes 17 and 18 the bit depths less 8,
    // and byte 21 the NAL length size less one.
    configuration.chromaFormat = contents[16] & 3;
    configuration.lumaBits = 8 + (contents[17] & 7);
    configuration.chromaBits = 8 + (contents[18] & 7);
    configuration.lengthBytes = 1 + (contents[21] & 3);
    // Each array is a type byte and a 16-bit unit count, then each unit is a 16-bit length and its
    // bytes.
    const int arrays = contents[22];
    std::size_t at = 23;
    for (int array = 0; array < arrays; ++array) {
        if (at + 3 > contents.size()) {
            return std::nullopt;
        }
        const int units = ReadBigEndian16(&contents[at + 1]);
        at += 3;
        for (int unit = 0; unit < units; ++unit) {
            if (at + 2 > contents.size()) {
                return std::nullopt;
            }
            const std::size_t length = ReadBigEndian16(&contents[at]);
            at += 2;
            if (length > contents.size() - at) {
                return std::nullopt;
            }
            configuration.parameterSets.push_back(contents.subspan(at, length));
            at += length;
        }
    }
    return configuration;
}

int HevcNalType(std::span<const std::uint8_t> nal) {
    // The type is bits 1 to 6 of the first header byte: 0x42 gives 33, an SPS.
    return nal.size() < 2 ? -1 : (nal[0] >> 1) & 0x3F;
}

std::optional<HevcPictureSize> ReadHevcSpsSize(std::span<const std::uint8_t> nal) {
    if (HevcNalType(nal) != kSpsType) {
        return std::nullopt;
    }
    BitReader bits(nal);
    bits.Skip(4);  // sps_video_parameter_set_id
    // The number of sub-layers less one, 3 bits, so at most 7, and eight flag slots are enough.
    const std::uint32_t subLayers = bits.Bits(3);
    bits.Skip(1);  // sps_temporal_id_nesting_flag
    // profile_tier_level: the general profile and level, then what each sub-layer adds.
    bits.Skip(2 + 1 + 5 + 32 + 4 + 43 + 1 + 8);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (std::uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.Bits(1) != 0;
        levelPresent[i] = bits.Bits(1) != 0;
    }
    if (subLayers > 0) {
        // With sub-layers, two reserved bits pad each remaining slot up to eight.
        for (std::uint32_t i = subLayers; i < 8; ++i) {
            bits.Skip(2);
        }
    }
    for (std::uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) {
            bits.Skip(2 + 1 + 5 + 32 + 4 + 43 + 1);
        }
        if (levelPresent[i]) {
            bits.Skip(8);
        }
    }
    bits.Golomb();  // sps_seq_parameter_set_id
    // chroma_format_idc; only 3, 4:4:4, carries the separate colour plane flag.
    if (bits.Golomb() == 3) {
        bits.Skip(1);  // separate_colour_plane_flag
    }
    HevcPictureSize size;
    size.width = bits.Golomb();
    size.height = bits.Golomb();
    if (bits.Failed()) {
        return std::nullopt;
    }
    return size;
}

std::optional<std::vector<std::span<const std::uint8_t>>> SplitHevcNalUnits(
    std::span<const std::uint8_t> data, int lengthBytes) {
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t at = 0;
    while (at < data.size()) {
        // Trailing bytes too few for a length prefix make the data unusable; empty data gives no
        // units.
        if (data.size() - at < std::size_t(lengthBytes)) {
            return std::nullopt;
        }
        const std::uint64_t length = ReadUnsigned(&data[at], lengthBytes, true);
        at += std::size_t(lengthBytes);
        if (length > data.size() - at) {
            return std::nullopt;
        }
        units.push_back(data.subspan(at, std::size_t(length)));
        at += std::size_t(length);
    }
    return units;
}

}  // namespace fotoshuttle
