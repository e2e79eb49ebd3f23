#pragma once

#include <cstdint>

namespace fotoshuttle {

// How HDR samples (PQ or HLG) become SDR sRGB, with the curve documented in
// HdrToneMapping.cpp: light in nits (HLG through its reference display of 1000 nits), scaled
// so that HDR reference white (203 nits) is twice SDR white, its luminance compressed by the
// extended Reinhard curve L (1 + L / W^2) / (1 + L) whose white point W is the picture's peak,
// so reference white lands at two thirds of SDR white and the peak at SDR white; the
// primaries converted to sRGB's, then sRGB's encoding, rounded to 8 bits.
enum class HdrTransfer { Pq, Hlg };
enum class HdrPrimaries { Srgb, DisplayP3, Rec2020 };

class HdrToneMapper {
  public:
    // peakNits: the brightest light the picture holds (its intensity target).
    HdrToneMapper(HdrTransfer transfer, HdrPrimaries primaries, float peakNits);

    // One pixel of coded samples in 0..1 to 8-bit sRGB red, green, blue.
    void Map(const float coded[3], std::uint8_t out[3]) const;

  private:
    HdrTransfer m_transfer;
    HdrPrimaries m_primaries;
    const float (*m_toSrgb)[3];
    float m_peakNits;
    float m_whiteSquared;  // the curve's white point, in reference whites, squared
};

}  // namespace fotoshuttle
