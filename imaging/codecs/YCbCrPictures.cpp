#include "imaging/codecs/YCbCrPictures.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "imaging/codecs/CicpColour.h"

namespace fotoshuttle {

namespace {

struct Weights {
    double kr = 0.299;  // BT.601, also where the stream names no matrix
    double kb = 0.114;
};

// The luminance weights of red and blue in the primaries' own RGB (ITU-T H.273, E.2).
bool WeightsOfPrimaries(int primaries, Weights& weights) {
    // Unspecified primaries name no matrix either: BT.601 stays.
    const std::optional<Chromaticities> chromaticities =
        primaries == 2 ? std::nullopt : ChromaticitiesOfCicp(primaries);
    if (!chromaticities) {
        return false;
    }
    const Chromaticities& c = *chromaticities;
    const double xr = c.redX, yr = c.redY, xg = c.greenX, yg = c.greenY;
    const double xb = c.blueX, yb = c.blueY, xw = c.whiteX, yw = c.whiteY;
    const double zr = 1 - xr - yr, zg = 1 - xg - yg, zb = 1 - xb - yb, zw = 1 - xw - yw;
    const double denominator =
        yw * (xr * (yg * zb - yb * zg) + xg * (yb * zr - yr * zb) + xb * (yr * zg - yg * zr));
    if (denominator == 0) {
        return false;
    }
    weights.kr = yr *
                 (xw * (yg * zb - yb * zg) + yw * (xb * zg - xg * zb) + zw * (xg * yb - xb * yg)) /
                 denominator;
    weights.kb = yb *
                 (xw * (yr * zg - yg * zr) + yw * (xg * zr - xr * zg) + zw * (xr * yg - xg * yr)) /
                 denominator;
    return true;
}

inline std::uint8_t Clamp(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

YCbCrMatrix YCbCrMatrix::For(int matrixCoefficients, int colourPrimaries, bool fullRange) {
    Weights weights;
    switch (matrixCoefficients) {
        case 1:
            weights = {0.2126, 0.0722};
            break;
        case 4:
            weights = {0.30, 0.11};
            break;
        case 7:
            weights = {0.212, 0.087};
            break;
        case 9:
        case 10:
            weights = {0.2627, 0.0593};
            break;
        case 12:
        case 13:
            if (!WeightsOfPrimaries(colourPrimaries, weights)) {
                weights = Weights{};
            }
            break;
        default:
            break;  // 5, 6 and whatever names no matrix: BT.601
    }
    const double lumaFactor = fullRange ? 1.0 : 255.0 / 219.0;
    const double chromaFactor = fullRange ? 1.0 : 255.0 / 224.0;
    const double one = double(1 << kShift);
    const double chroma = chromaFactor * one / kChromaScale;
    const double kg = 1 - weights.kr - weights.kb;
    YCbCrMatrix matrix;
    matrix.lumaScale = int(std::lround(lumaFactor * one));
    matrix.lumaOffset = fullRange ? 0 : 16;
    matrix.redFromCr = int(std::lround(2 * (1 - weights.kr) * chroma));
    matrix.blueFromCb = int(std::lround(2 * (1 - weights.kb) * chroma));
    matrix.greenFromCb = int(std::lround(-2 * weights.kb * (1 - weights.kb) / kg * chroma));
    matrix.greenFromCr = int(std::lround(-2 * weights.kr * (1 - weights.kr) / kg * chroma));
    matrix.identity = matrixCoefficients == 0;
    return matrix;
}

void ConvertYCbCrToBgra(const YCbCrPlanes& planes, const YCbCrMatrix& matrix, std::uint8_t* bgra,
                        std::size_t stride, std::int16_t* scratch) {
    const int width = planes.width;
    const int half = 1 << (YCbCrMatrix::kShift - 1);
    constexpr int kCentre = 128 * YCbCrMatrix::kChromaScale;
    const bool grey = planes.cb == nullptr || planes.cr == nullptr;
    const int chromaWidth = (width + planes.chromaShiftX) >> planes.chromaShiftX;
    const int chromaHeight = (planes.height + planes.chromaShiftY) >> planes.chromaShiftY;
    std::int16_t* cbRow = scratch;
    std::int16_t* crRow = scratch + chromaWidth;
    std::int16_t* cbFull = scratch + 2 * chromaWidth;
    std::int16_t* crFull = cbFull + width;
    for (int y = 0; y < planes.height; ++y) {
        const std::uint8_t* luma = planes.luma + planes.lumaStride * std::size_t(y);
        std::uint8_t* out = bgra + stride * std::size_t(y);
        if (grey) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t v =
                    Clamp((matrix.lumaScale * (luma[x] - matrix.lumaOffset) + half) >>
                          YCbCrMatrix::kShift);
                out[4 * x] = v;
                out[4 * x + 1] = v;
                out[4 * x + 2] = v;
                out[4 * x + 3] = 255;
            }
            continue;
        }
        // Rows of chroma weighed four times: a subsampled row lies a quarter of the way to
        // the next chroma row from the nearer one.
        const int k = y >> planes.chromaShiftY;
        const int other = planes.chromaShiftY == 0 ? k
                          : (y & 1)                ? std::min(k + 1, chromaHeight - 1)
                                                   : std::max(k - 1, 0);
        const std::uint8_t* cb0 = planes.cb + planes.chromaStride * std::size_t(k);
        const std::uint8_t* cb1 = planes.cb + planes.chromaStride * std::size_t(other);
        const std::uint8_t* cr0 = planes.cr + planes.chromaStride * std::size_t(k);
        const std::uint8_t* cr1 = planes.cr + planes.chromaStride * std::size_t(other);
        for (int i = 0; i < chromaWidth; ++i) {
            cbRow[i] = std::int16_t(3 * cb0[i] + cb1[i]);
            crRow[i] = std::int16_t(3 * cr0[i] + cr1[i]);
        }
        // Across, eight times: on even columns the sample, on odd ones midway to the next.
        if (planes.chromaShiftX == 0) {
            for (int x = 0; x < width; ++x) {
                cbFull[x] = std::int16_t(2 * cbRow[x]);
                crFull[x] = std::int16_t(2 * crRow[x]);
            }
        } else {
            for (int i = 0; i + 1 < chromaWidth; ++i) {
                cbFull[2 * i] = std::int16_t(2 * cbRow[i]);
                cbFull[2 * i + 1] = std::int16_t(cbRow[i] + cbRow[i + 1]);
                crFull[2 * i] = std::int16_t(2 * crRow[i]);
                crFull[2 * i + 1] = std::int16_t(crRow[i] + crRow[i + 1]);
            }
            const int last = chromaWidth - 1;
            for (int x = 2 * last; x < width; ++x) {
                cbFull[x] = std::int16_t(2 * cbRow[last]);
                crFull[x] = std::int16_t(2 * crRow[last]);
            }
        }
        for (int x = 0; x < width; ++x) {
            const int l = matrix.lumaScale * (luma[x] - matrix.lumaOffset) + half;
            const int cb = cbFull[x] - kCentre;
            const int cr = crFull[x] - kCentre;
            out[4 * x] = Clamp((l + matrix.blueFromCb * cb) >> YCbCrMatrix::kShift);
            out[4 * x + 1] = Clamp((l + matrix.greenFromCb * cb + matrix.greenFromCr * cr) >>
                                   YCbCrMatrix::kShift);
            out[4 * x + 2] = Clamp((l + matrix.redFromCr * cr) >> YCbCrMatrix::kShift);
            out[4 * x + 3] = 255;
        }
    }
}

}  // namespace fotoshuttle
