#include "imaging/codecs/HdrToneMapping.h"

#include <algorithm>
#include <cmath>

namespace fotoshuttle {

namespace {

// HDR reference white (ITU-R BT.2408): diffuse white of an HDR picture, shown as SDR white.
constexpr float kReferenceWhiteNits = 203.0f;
// Reference white is shown at twice SDR white's light before the curve, which brings it down
// to two thirds of it (sRGB level 214): bright, with room above it for the highlights.
constexpr float kExposure = 2.0f;
// HLG is scene light; a display of this peak shows it (ITU-R BT.2100's reference display).
constexpr float kHlgDisplayPeakNits = 1000.0f;

// Linear light from one primaries' set to sRGB's (BT.709), D65 both.
constexpr float kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr float kRec2020ToSrgb[3][3] = {{1.660491f, -0.587641f, -0.072850f},
                                        {-0.124550f, 1.132900f, -0.008349f},
                                        {-0.018151f, -0.100579f, 1.118730f}};
constexpr float kDisplayP3ToSrgb[3][3] = {{1.224940f, -0.224940f, 0.0f},
                                          {-0.042057f, 1.042057f, 0.0f},
                                          {-0.019638f, -0.078636f, 1.098274f}};

// SMPTE ST 2084: coded value to nits.
float PqToNits(float coded) {
    constexpr float m1 = 2610.0f / 16384.0f;
    constexpr float m2 = 2523.0f / 4096.0f * 128.0f;
    constexpr float c1 = 3424.0f / 4096.0f;
    constexpr float c2 = 2413.0f / 4096.0f * 32.0f;
    constexpr float c3 = 2392.0f / 4096.0f * 32.0f;
    const float p = std::pow(std::clamp(coded, 0.0f, 1.0f), 1.0f / m2);
    return 10000.0f * std::pow(std::max(p - c1, 0.0f) / (c2 - c3 * p), 1.0f / m1);
}

// ITU-R BT.2100 HLG inverse OETF: coded value to relative scene light 0..1.
float HlgToScene(float coded) {
    constexpr float a = 0.17883277f;
    constexpr float b = 1.0f - 4.0f * a;
    const float c = 0.5f - a * std::log(4.0f * a);
    const float e = std::clamp(coded, 0.0f, 1.0f);
    return e <= 0.5f ? e * e / 3.0f : (std::exp((e - c) / a) + b) / 12.0f;
}

float SrgbEncode(float linear) {
    const float v = std::clamp(linear, 0.0f, 1.0f);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

float Luminance(const float* rgb, HdrPrimaries primaries) {
    switch (primaries) {
        case HdrPrimaries::Rec2020:
            return 0.2627f * rgb[0] + 0.6780f * rgb[1] + 0.0593f * rgb[2];
        case HdrPrimaries::DisplayP3:
            return 0.2290f * rgb[0] + 0.6917f * rgb[1] + 0.0793f * rgb[2];
        case HdrPrimaries::Srgb:
            break;
    }
    return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
}

}  // namespace

HdrToneMapper::HdrToneMapper(HdrTransfer transfer, HdrPrimaries primaries, float peakNits)
    : m_transfer(transfer),
      m_primaries(primaries),
      m_toSrgb(primaries == HdrPrimaries::Rec2020     ? kRec2020ToSrgb
               : primaries == HdrPrimaries::DisplayP3 ? kDisplayP3ToSrgb
                                                      : kIdentity),
      m_peakNits(transfer == HdrTransfer::Hlg
                     ? kHlgDisplayPeakNits
                     : std::clamp(peakNits, kReferenceWhiteNits, 10000.0f)),
      m_whiteSquared((kExposure * m_peakNits / kReferenceWhiteNits) *
                     (kExposure * m_peakNits / kReferenceWhiteNits)) {}

void HdrToneMapper::Map(const float coded[3], std::uint8_t out[3]) const {
    // Display light in reference whites.
    float light[3];
    if (m_transfer == HdrTransfer::Pq) {
        for (int c = 0; c < 3; ++c) {
            light[c] = kExposure * PqToNits(coded[c]) / kReferenceWhiteNits;
        }
    } else {
        float scene[3];
        for (int c = 0; c < 3; ++c) {
            scene[c] = HlgToScene(coded[c]);
        }
        // The reference display's system gamma of 1.2 on the scene's luminance.
        const float y = Luminance(scene, m_primaries);
        const float gain = y > 0.0f ? std::pow(y, 0.2f) : 0.0f;
        for (int c = 0; c < 3; ++c) {
            light[c] = kExposure * scene[c] * gain * kHlgDisplayPeakNits / kReferenceWhiteNits;
        }
    }
    // Extended Reinhard on luminance: L (1 + L / W^2) / (1 + L), W the peak; the colour
    // channels scaled alike, so hues keep their ratios.
    const float y = Luminance(light, m_primaries);
    const float scale = y > 0.0f ? (1.0f + y / m_whiteSquared) / (1.0f + y) : 0.0f;
    for (int c = 0; c < 3; ++c) {
        light[c] *= scale;
    }
    for (int c = 0; c < 3; ++c) {
        const float linear =
            m_toSrgb[c][0] * light[0] + m_toSrgb[c][1] * light[1] + m_toSrgb[c][2] * light[2];
        out[c] = static_cast<std::uint8_t>(std::lround(SrgbEncode(linear) * 255.0f));
    }
}

}  // namespace fotoshuttle
