#include "imaging/codecs/CicpColour.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace fotoshuttle {

namespace {

// Code points of colour primaries and transfer characteristics.
constexpr int kPrimariesBt709 = 1;
constexpr int kPrimariesUnspecified = 2;
constexpr int kTransferBt709 = 1;
constexpr int kTransferUnspecified = 2;
constexpr int kTransferGamma22 = 4;
constexpr int kTransferGamma28 = 5;
constexpr int kTransferBt601 = 6;
constexpr int kTransferLinear = 8;
constexpr int kTransferSrgb = 13;
constexpr int kTransferBt2020Ten = 14;
constexpr int kTransferBt2020Twelve = 15;
constexpr int kTransferPq = 16;
constexpr int kTransferHlg = 18;

struct Primaries {
    int code;
    cmsCIExyY red, green, blue, white;
};

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
constexpr Primaries kKnownPrimaries[] = {
    {1, {0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}, kD65},               // BT.709
    {4, {0.670, 0.330, 1}, {0.210, 0.710, 1}, {0.140, 0.080, 1}, {0.310, 0.316, 1}},  // BT.470 M
    {5, {0.640, 0.330, 1}, {0.290, 0.600, 1}, {0.150, 0.060, 1}, kD65},               // BT.470 B, G
    {6, {0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}, kD65},               // BT.601
    {7, {0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}, kD65},               // SMPTE 240M
    {9, {0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}, kD65},               // BT.2020
    {11, {0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}, {0.314, 0.351, 1}},  // DCI-P3
    {12, {0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}, kD65},               // Display P3
    {22, {0.630, 0.340, 1}, {0.295, 0.605, 1}, {0.155, 0.077, 1}, kD65},               // EBU 3213
};

// The primaries a code names; unspecified ones are taken for BT.709's, as viewers do.
const Primaries* PrimariesOf(int code) {
    const int known = code == kPrimariesUnspecified ? kPrimariesBt709 : code;
    for (const Primaries& primaries : kKnownPrimaries) {
        if (primaries.code == known) {
            return &primaries;
        }
    }
    return nullptr;
}

bool IsSdrTransfer(int transfer) {
    return transfer == kTransferBt709 || transfer == kTransferUnspecified ||
           transfer == kTransferBt601 || transfer == kTransferSrgb ||
           transfer == kTransferBt2020Ten || transfer == kTransferBt2020Twelve;
}

struct CurveFree {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};

std::unique_ptr<cmsToneCurve, CurveFree> TransferCurve(int transfer) {
    if (IsSdrTransfer(transfer)) {
        // The sRGB curve: what viewers show BT.709-coded pictures with.
        const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        return std::unique_ptr<cmsToneCurve, CurveFree>(
            cmsBuildParametricToneCurve(nullptr, 4, srgb));
    }
    if (transfer == kTransferGamma22 || transfer == kTransferGamma28 ||
        transfer == kTransferLinear) {
        const double gamma = transfer == kTransferGamma22   ? 2.2
                             : transfer == kTransferGamma28 ? 2.8
                                                            : 1.0;
        return std::unique_ptr<cmsToneCurve, CurveFree>(cmsBuildGamma(nullptr, gamma));
    }
    return nullptr;
}

}  // namespace

std::vector<std::uint8_t> IccProfileForCicp(int colourPrimaries, int transferCharacteristics) {
    const bool srgbPrimaries =
        colourPrimaries == kPrimariesBt709 || colourPrimaries == kPrimariesUnspecified;
    if (srgbPrimaries && IsSdrTransfer(transferCharacteristics)) {
        return {};
    }
    const Primaries* primaries = PrimariesOf(colourPrimaries);
    const auto curve = TransferCurve(transferCharacteristics);
    if (primaries == nullptr || !curve) {
        return {};
    }
    const cmsCIExyYTRIPLE triple{primaries->red, primaries->green, primaries->blue};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const std::unique_ptr<void, ProfileClose> profile(
        cmsCreateRGBProfile(&primaries->white, &triple, curves));
    cmsUInt32Number length = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &length) || length == 0) {
        return {};
    }
    std::vector<std::uint8_t> bytes(length);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &length)) {
        return {};
    }
    return bytes;
}

std::optional<HdrToneMapper> HdrToneMapperForCicp(int colourPrimaries, int transferCharacteristics,
                                                  float peakNits, int sampleBits) {
    if (transferCharacteristics != kTransferPq && transferCharacteristics != kTransferHlg) {
        return std::nullopt;
    }
    const std::optional<Chromaticities> xy = ChromaticitiesOfCicp(colourPrimaries);
    if (!xy) {
        return std::nullopt;
    }
    return HdrToneMapper(
        transferCharacteristics == kTransferPq ? HdrTransfer::Pq : HdrTransfer::Hlg, *xy, peakNits,
        sampleBits);
}

std::optional<Chromaticities> ChromaticitiesOfCicp(int colourPrimaries) {
    const Primaries* primaries = PrimariesOf(colourPrimaries);
    if (primaries == nullptr) {
        return std::nullopt;
    }
    const auto f = [](double value) { return static_cast<float>(value); };
    return Chromaticities{f(primaries->red.x),   f(primaries->red.y),  f(primaries->green.x),
                          f(primaries->green.y), f(primaries->blue.x), f(primaries->blue.y),
                          f(primaries->white.x), f(primaries->white.y)};
}

}  // namespace fotoshuttle
