#include "imaging/codecs/HdrToneMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/ColourMatrix.h"

namespace fotoshuttle {

namespace {

// HDR reference white (ITU-R BT.2408): diffuse white of an HDR picture, shown as SDR white.
constexpr float kReferenceWhiteNits = 203.0f;
// Reference white is shown at twice SDR white's light before the curve, which brings it down
// to two thirds of it (sRGB level 214): bright, with room above it for the highlights.
constexpr float kExposure = 2.0f;
// HLG is scene light; a display of this peak shows it (ITU-R BT.2100's reference display).
constexpr float kHlgDisplayPeakNits = 1000.0f;
// The sRGB encoding is looked up in this many steps of linear light: one step moves a level by
// a twentieth at most (the curve is steepest at black, 12.92 levels a level).
constexpr int kEncodingSteps = 65535;

using Matrix = ColourMatrix;

std::array<double, 3> Xyz(double x, double y) {
    return {x / y, 1.0, (1.0 - x - y) / y};
}

double Determinant(const Matrix& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) +
           m[0][1] * (m[1][2] * m[2][0] - m[1][0] * m[2][2]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Chromaticities inside the diagram whose primaries span a gamut (a damaged file's may not).
bool AreUsable(const Chromaticities& c) {
    const float points[4][2] = {
        {c.redX, c.redY}, {c.greenX, c.greenY}, {c.blueX, c.blueY}, {c.whiteX, c.whiteY}};
    for (const auto& point : points) {
        if (!(point[0] >= 0.0f && point[1] > 0.001f && point[0] + point[1] <= 1.0f)) {
            return false;
        }
    }
    const Matrix columns = {
        {{c.redX, c.greenX, c.blueX},
         {c.redY, c.greenY, c.blueY},
         {1.0 - c.redX - c.redY, 1.0 - c.greenX - c.greenY, 1.0 - c.blueX - c.blueY}}};
    return std::abs(Determinant(columns)) > 1e-4;
}

// Linear RGB (white 1) to CIE XYZ (white's Y 1), from the primaries and their white.
Matrix RgbToXyz(const Chromaticities& c) {
    const std::array<double, 3> primaries[3] = {Xyz(c.redX, c.redY), Xyz(c.greenX, c.greenY),
                                                Xyz(c.blueX, c.blueY)};
    Matrix columns{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            columns[row][column] = primaries[column][row];
        }
    }
    const std::array<double, 3> white = Xyz(c.whiteX, c.whiteY);
    const Matrix inverse = Inverse(columns);
    for (int column = 0; column < 3; ++column) {
        const double scale = inverse[column][0] * white[0] + inverse[column][1] * white[1] +
                             inverse[column][2] * white[2];
        for (int row = 0; row < 3; ++row) {
            columns[row][column] *= scale;
        }
    }
    return columns;
}

// Bradford's adaptation of XYZ under one white to D65.
Matrix AdaptToD65(double whiteX, double whiteY) {
    constexpr Matrix kBradford = {
        {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    const auto cone = [&](const std::array<double, 3>& xyz) {
        std::array<double, 3> response{};
        for (int i = 0; i < 3; ++i) {
            response[i] =
                kBradford[i][0] * xyz[0] + kBradford[i][1] * xyz[1] + kBradford[i][2] * xyz[2];
        }
        return response;
    };
    const std::array<double, 3> from = cone(Xyz(whiteX, whiteY));
    const std::array<double, 3> to = cone(Xyz(kSrgbPrimaries.whiteX, kSrgbPrimaries.whiteY));
    Matrix scale{};
    for (int i = 0; i < 3; ++i) {
        scale[i][i] = to[i] / from[i];
    }
    return Multiply(Inverse(kBradford), Multiply(scale, kBradford));
}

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

}  // namespace

HdrToneMapper::HdrToneMapper(HdrTransfer transfer, const Chromaticities& picturePrimaries,
                             float peakNits, int sampleBits)
    : m_transfer(transfer) {
    const Chromaticities& primaries =
        AreUsable(picturePrimaries) ? picturePrimaries : kSrgbPrimaries;
    const Matrix toXyz = RgbToXyz(primaries);
    const Matrix toSrgb = Multiply(Inverse(RgbToXyz(kSrgbPrimaries)),
                                   Multiply(AdaptToD65(primaries.whiteX, primaries.whiteY), toXyz));
    for (int i = 0; i < 3; ++i) {
        m_luminance[i] = static_cast<float>(toXyz[1][i]);
        for (int j = 0; j < 3; ++j) {
            m_toSrgb[i][j] = static_cast<float>(toSrgb[i][j]);
        }
    }
    const float peak = transfer == HdrTransfer::Hlg     ? kHlgDisplayPeakNits
                       : peakNits > kReferenceWhiteNits ? std::min(peakNits, 10000.0f)
                                                        : kReferenceWhiteNits;
    const float white = kExposure * peak / kReferenceWhiteNits;
    m_whiteSquared = white * white;
    if (sampleBits > 0) {
        m_largestSample = (1u << std::min(sampleBits, 16)) - 1;
        m_sampleLight.resize(m_largestSample + 1);
        for (unsigned sample = 0; sample <= m_largestSample; ++sample) {
            m_sampleLight[sample] = ChannelLight(float(sample) / float(m_largestSample));
        }
    }
    m_srgbLevels.resize(kEncodingSteps + 1);
    for (int step = 0; step <= kEncodingSteps; ++step) {
        m_srgbLevels[step] = static_cast<std::uint8_t>(
            std::lround(SrgbEncode(float(step) / kEncodingSteps) * 255.0f));
    }
}

float HdrToneMapper::ChannelLight(float coded) const {
    if (m_transfer == HdrTransfer::Pq) {
        return kExposure * PqToNits(coded) / kReferenceWhiteNits;
    }
    return HlgToScene(coded);
}

void HdrToneMapper::Map(const float coded[3], std::uint8_t out[3]) const {
    float light[3];
    for (int c = 0; c < 3; ++c) {
        light[c] = ChannelLight(coded[c]);
    }
    Show(light, out);
}

void HdrToneMapper::MapSamples(const unsigned samples[3], std::uint8_t out[3]) const {
    float light[3];
    for (int c = 0; c < 3; ++c) {
        light[c] = m_sampleLight[std::min(samples[c], m_largestSample)];
    }
    Show(light, out);
}

void HdrToneMapper::Show(float light[3], std::uint8_t out[3]) const {
    const auto luminance = [this](const float* rgb) {
        return m_luminance[0] * rgb[0] + m_luminance[1] * rgb[1] + m_luminance[2] * rgb[2];
    };
    if (m_transfer == HdrTransfer::Hlg) {
        // The reference display's system gamma of 1.2 on the scene's luminance, then its
        // light in SDR whites.
        const float y = luminance(light);
        const float gain = y > 0.0f ? std::pow(y, 0.2f) : 0.0f;
        for (int c = 0; c < 3; ++c) {
            light[c] *= kExposure * gain * kHlgDisplayPeakNits / kReferenceWhiteNits;
        }
    }
    // Extended Reinhard on luminance: L (1 + L / W^2) / (1 + L), W the peak; the colour
    // channels scaled alike, so hues keep their ratios.
    const float y = luminance(light);
    const float scale = y > 0.0f ? (1.0f + y / m_whiteSquared) / (1.0f + y) : 0.0f;
    for (int c = 0; c < 3; ++c) {
        light[c] *= scale;
    }
    for (int c = 0; c < 3; ++c) {
        const float linear =
            m_toSrgb[c][0] * light[0] + m_toSrgb[c][1] * light[1] + m_toSrgb[c][2] * light[2];
        // Written so that a sample that is not a number (a damaged float) comes out black.
        const float clamped = linear > 0.0f ? std::min(linear, 1.0f) : 0.0f;
        out[c] = m_srgbLevels[static_cast<std::size_t>(clamped * kEncodingSteps + 0.5f)];
    }
}

}  // namespace fotoshuttle
