#include "imaging/ColourConversion.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "imaging/ColourMatrix.h"
#include "imaging/DecoderThreads.h"
#include "imaging/ParallelWork.h"

namespace fotoshuttle {

namespace {

// Grey in the first byte of four, the other three passed over: a grey picture as we hold it.
constexpr cmsUInt32Number kGreyInBgra =
    COLORSPACE_SH(PT_GRAY) | EXTRA_SH(3) | CHANNELS_SH(1) | BYTES_SH(1);

using Matrix = ColourMatrix;

// The sRGB primaries adapted to D50 (Bradford), as profiles store their colorants: columns
// red, green, blue; rows X, Y, Z.
constexpr Matrix kSrgbToXyz = {{{0.4360747, 0.3850649, 0.1430804},
                                {0.2225045, 0.7168786, 0.0606169},
                                {0.0139322, 0.0971045, 0.7141733}}};

// A conversion that moves no colour by a whole 8-bit level is no conversion worth making: sRGB
// profiles of other makers differ from the standard's numbers by the rounding of their
// stored colorants, which moves dark colours by half a level at most.
constexpr double kLevelTolerance = 1.0;

// Below this many pixels a thread of its own costs more than it saves.
constexpr std::size_t kPixelsWorthAThread = std::size_t{1} << 18;

void IgnoreMessage(cmsContext, cmsUInt32Number, const char*) {}

class LcmsContext {
  public:
    LcmsContext() : m_handle(cmsCreateContext(nullptr, nullptr)) {
        if (m_handle != nullptr) {
            cmsSetLogErrorHandlerTHR(m_handle, IgnoreMessage);
        }
    }
    ~LcmsContext() {
        if (m_handle != nullptr) {
            cmsDeleteContext(m_handle);
        }
    }
    LcmsContext(const LcmsContext&) = delete;
    LcmsContext& operator=(const LcmsContext&) = delete;
    cmsContext get() const { return m_handle; }

  private:
    cmsContext m_handle;
};

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// A profile's header may name any four bytes as its colour space or connection space, most of
// them outside Little CMS's enumerations: the value becomes a number straight from the call and
// is never held in the enumeration's type.
std::uint32_t ColourSpaceOf(cmsHPROFILE profile) {
    return static_cast<std::uint32_t>(cmsGetColorSpace(profile));
}

std::uint32_t ConnectionSpaceOf(cmsHPROFILE profile) {
    return static_cast<std::uint32_t>(cmsGetPCS(profile));
}

constexpr std::uint32_t kRgbSpace = cmsSigRgbData;
constexpr std::uint32_t kGreySpace = cmsSigGrayData;
constexpr std::uint32_t kCmykSpace = cmsSigCmykData;
constexpr std::uint32_t kXyzSpace = cmsSigXYZData;

// Linear light to an sRGB level 0..255.
double SrgbLevel(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    const double encoded =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return encoded * 255.0;
}

bool HasLookupTables(cmsHPROFILE profile) {
    for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag,
                                cmsSigDToB1Tag, cmsSigDToB2Tag}) {
        if (cmsIsTag(profile, tag)) {
            return true;
        }
    }
    return false;
}

// Whether the conversion to sRGB moves no colour by a level: evaluated on the profile's
// own curves and colorants, which is all a matrix-shaper profile has, for every level of
// each channel alone and for a grid of mixed colours.
bool IsSrgbMatrixShaper(cmsHPROFILE profile) {
    if (!cmsIsMatrixShaper(profile) || HasLookupTables(profile) ||
        ConnectionSpaceOf(profile) != kXyzSpace) {
        return false;
    }
    const auto* curveRed = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag));
    const auto* curveGreen =
        static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGreenTRCTag));
    const auto* curveBlue = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigBlueTRCTag));
    const cmsCIEXYZ* colorants[3] = {
        static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag)),
        static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigGreenColorantTag)),
        static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigBlueColorantTag))};
    if (curveRed == nullptr || curveGreen == nullptr || curveBlue == nullptr ||
        colorants[0] == nullptr || colorants[1] == nullptr || colorants[2] == nullptr) {
        return false;
    }
    Matrix toXyz{};
    for (int column = 0; column < 3; ++column) {
        toXyz[0][column] = colorants[column]->X;
        toXyz[1][column] = colorants[column]->Y;
        toXyz[2][column] = colorants[column]->Z;
    }
    const Matrix fromXyz = Inverse(kSrgbToXyz);
    Matrix combined{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                combined[i][j] += fromXyz[i][k] * toXyz[k][j];
            }
        }
    }
    const cmsToneCurve* curves[3] = {curveRed, curveGreen, curveBlue};
    const auto moves = [&](const std::array<int, 3>& levels) {
        double linear[3];
        for (int c = 0; c < 3; ++c) {
            linear[c] = cmsEvalToneCurveFloat(curves[c], static_cast<float>(levels[c] / 255.0));
        }
        for (int c = 0; c < 3; ++c) {
            const double mixed = combined[c][0] * linear[0] + combined[c][1] * linear[1] +
                                 combined[c][2] * linear[2];
            if (std::abs(SrgbLevel(mixed) - levels[c]) >= kLevelTolerance) {
                return true;
            }
        }
        return false;
    };
    for (int level = 0; level < 256; ++level) {
        if (moves({level, 0, 0}) || moves({0, level, 0}) || moves({0, 0, level}) ||
            moves({level, level, level})) {
            return false;
        }
    }
    for (int r = 0; r < 256; r += 51) {
        for (int g = 0; g < 256; g += 51) {
            for (int b = 0; b < 256; b += 51) {
                if (moves({r, g, b})) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool IsSrgbGrey(cmsHPROFILE profile) {
    if (HasLookupTables(profile) || ConnectionSpaceOf(profile) != kXyzSpace) {
        return false;
    }
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag));
    if (curve == nullptr) {
        return false;
    }
    for (int level = 0; level < 256; ++level) {
        const double linear = cmsEvalToneCurveFloat(curve, static_cast<float>(level / 255.0));
        if (std::abs(SrgbLevel(linear) - level) >= kLevelTolerance) {
            return false;
        }
    }
    return true;
}

}  // namespace

struct SrgbConversion::State {
    LcmsContext context;
    Transform transform;
    bool setsAlpha = false;  // CMYK leaves black in the fourth byte
};

SrgbConversion::SrgbConversion(const SourceColour& colour) {
    if (colour.iccProfile.empty()) {
        return;
    }
    auto state = std::make_unique<State>();
    const cmsContext context = state->context.get();
    if (context == nullptr) {
        return;
    }
    const Profile source(cmsOpenProfileFromMemTHR(
        context, colour.iccProfile.data(), static_cast<cmsUInt32Number>(colour.iccProfile.size())));
    if (!source) {
        return;
    }
    const std::uint32_t space = ColourSpaceOf(source.get());
    cmsUInt32Number inputFormat = 0;
    if (colour.encoding != SampleEncoding::Bgra) {
        if (space != kCmykSpace) {
            return;
        }
        inputFormat =
            colour.encoding == SampleEncoding::InvertedCmyk ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
        state->setsAlpha = true;
    } else if (space == kRgbSpace) {
        if (IsSrgbMatrixShaper(source.get())) {
            m_alreadySrgb = true;
            return;
        }
        inputFormat = TYPE_BGRA_8;
    } else if (space == kGreySpace && colour.grey) {
        if (IsSrgbGrey(source.get())) {
            m_alreadySrgb = true;
            return;
        }
        inputFormat = kGreyInBgra;
    } else {
        return;
    }
    const Profile srgb(cmsCreate_sRGBProfileTHR(context));
    if (!srgb) {
        return;
    }
    // Without the cache of the last pixel, one transform serves several threads at once.
    state->transform.reset(cmsCreateTransformTHR(
        context, source.get(), inputFormat, srgb.get(), TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC,
        cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE));
    if (state->transform) {
        m_state = std::move(state);
    }
}

SrgbConversion::~SrgbConversion() = default;
SrgbConversion::SrgbConversion(SrgbConversion&&) noexcept = default;

void SrgbConversion::Apply(std::uint8_t* pixels, std::size_t count) const {
    if (!m_state) {
        return;
    }
    // In place: input and output take four bytes a pixel, which Little CMS allows. The alpha
    // byte is left alone; after CMYK it still holds black, so it is set here.
    constexpr std::size_t kMaxRun = std::size_t{1} << 30;
    for (std::size_t done = 0; done < count;) {
        const std::size_t run = std::min(count - done, kMaxRun);
        cmsDoTransform(m_state->transform.get(), pixels + 4 * done, pixels + 4 * done,
                       static_cast<cmsUInt32Number>(run));
        done += run;
    }
    if (m_state->setsAlpha) {
        for (std::size_t i = 0; i < count; ++i) {
            pixels[i * 4 + 3] = 255;
        }
    }
}

namespace {

// Without a profile: each colour is what its ink and the black leave of white.
void ConvertCmykNaively(Bitmap& picture, bool inkIsZero) {
    std::uint8_t* p = picture.pixels.get();
    const std::size_t count =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inkIsZero) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[3] = 255;
    }
}

}  // namespace

bool ConvertToSrgb(Bitmap& picture, const SourceColour& colour) {
    if (!IsUsableBitmap(&picture)) {
        return false;
    }
    const SrgbConversion conversion(colour);
    if (conversion.Converts()) {
        // In bands of rows on the processors no other picture holds.
        const std::size_t rowPixels = static_cast<std::size_t>(picture.width);
        const std::size_t rows = static_cast<std::size_t>(picture.height);
        const DecoderThreads threads(static_cast<int>(std::min<std::size_t>(
            rows, std::max<std::size_t>(1, rowPixels * rows / kPixelsWorthAThread))));
        const int bands = threads.Count();
        std::uint8_t* pixels = picture.pixels.get();
        RunInParallel(bands, [&](int band) {
            const std::size_t first = rows * std::size_t(band) / std::size_t(bands);
            const std::size_t last = rows * std::size_t(band + 1) / std::size_t(bands);
            conversion.Apply(pixels + first * rowPixels * 4, (last - first) * rowPixels);
        });
        return true;
    }
    if (!conversion.AlreadySrgb() && colour.encoding != SampleEncoding::Bgra) {
        ConvertCmykNaively(picture, colour.encoding == SampleEncoding::InvertedCmyk);
    }
    return false;
}

}  // namespace fotoshuttle
