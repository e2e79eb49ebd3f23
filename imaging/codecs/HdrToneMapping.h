#pragma once

#include <cstdint>
#include <vector>

namespace fotoshuttle {

// How HDR samples (PQ or HLG) become SDR sRGB, with the curve documented in
// HdrToneMapping.cpp: light in nits (HLG through its reference display of 1000 nits), scaled
// so that HDR reference white (203 nits) is twice SDR white, its luminance compressed by the
// extended Reinhard curve L (1 + L / W^2) / (1 + L) whose white point W is the picture's peak,
// so reference white lands at two thirds of SDR white (level 214) and the peak at SDR white;
// the primaries converted to sRGB's, then sRGB's encoding, rounded to 8 bits. Every decoder
// of HDR pictures maps through it from the samples' full depth, so one picture shows the same
// in every format.
enum class HdrTransfer { Pq, Hlg };

// A set of RGB primaries and its white, as CIE 1931 x, y.
struct Chromaticities {
    float redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY;
};

inline constexpr Chromaticities kSrgbPrimaries{0.640f, 0.330f, 0.300f,  0.600f,
                                               0.150f, 0.060f, 0.3127f, 0.3290f};
inline constexpr Chromaticities kDisplayP3Primaries{0.680f, 0.320f, 0.265f,  0.690f,
                                                    0.150f, 0.060f, 0.3127f, 0.3290f};
inline constexpr Chromaticities kRec2020Primaries{0.708f, 0.292f, 0.170f,  0.797f,
                                                  0.131f, 0.046f, 0.3127f, 0.3290f};

class HdrToneMapper {
  public:
    // primaries: the picture's (a white other than D65 is adapted to it); peakNits: the
    // brightest light the picture holds (PQ's intensity target or content light level; HLG's
    // is its reference display's); sampleBits: the depth of the integer samples MapSamples
    // takes, 1 to 16 (0 when only Map is used).
    HdrToneMapper(HdrTransfer transfer, const Chromaticities& primaries, float peakNits,
                  int sampleBits = 0);

    // One pixel of coded samples in 0..1 to 8-bit sRGB red, green, blue.
    void Map(const float coded[3], std::uint8_t out[3]) const;
    // The same for integer samples of sampleBits bits (larger values count as the largest).
    void MapSamples(const unsigned samples[3], std::uint8_t out[3]) const;

  private:
    // A coded sample's light: PQ's display light in SDR whites; HLG's relative scene light.
    float ChannelLight(float coded) const;
    // Light of the three channels to sRGB levels.
    void Show(float light[3], std::uint8_t out[3]) const;

    HdrTransfer m_transfer;
    float m_toSrgb[3][3];
    float m_luminance[3];  // the primaries' share of luminance
    float m_whiteSquared;  // the curve's white point, in SDR whites, squared
    unsigned m_largestSample = 0;
    std::vector<float> m_sampleLight;        // ChannelLight of each integer sample
    std::vector<std::uint8_t> m_srgbLevels;  // sRGB level of linear light in fine steps
};

}  // namespace fotoshuttle
