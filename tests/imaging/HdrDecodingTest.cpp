// HDR pictures (PQ, HLG) in HEIF, AVIF and JPEG XL as their encoders write them: tone-mapped
// from the decoder's full depth to the same sRGB in every format, so gradients keep their
// steps and reference white is one level; alpha put over the background after the mapping.
#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <QImage>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imaging/PictureOperations.h"
#include "imaging/codecs/CicpColour.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::PixelAt;

constexpr int kBt2020 = 9, kPq = 16, kHlg = 18;

// HDR reference white (203 nits) as coded by each transfer.
constexpr double kPqReferenceWhite = 0.58069;
constexpr double kHlgReferenceWhite = 0.75;

// Where SDR white is shown at level 214 (two thirds of white's light), as the JPEG XL decoder
// has always shown it.
constexpr int kReferenceWhiteLevel = 214;

// A grey picture of coded samples (0..1) with coverage, made by each format's encoder.
struct HdrPicture {
    int transfer;
    int width;
    int height;
    bool alpha;
    std::function<double(int x)> grey;
    std::function<double(int x)> coverage;
};

bool RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

std::uint16_t Sample(double value, int bits) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0, 1.0) * ((1 << bits) - 1)));
}

// A 16-bit PNG without any colour description: the encoders are told it.
std::string WritePng(const HdrPicture& picture, const std::string& path) {
    QImage image(picture.width, picture.height,
                 picture.alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
    for (int y = 0; y < picture.height; ++y) {
        auto* row = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < picture.width; ++x) {
            const std::uint16_t grey = Sample(picture.grey(x), 16);
            const std::uint16_t alpha = picture.alpha ? Sample(picture.coverage(x), 16) : 0xFFFF;
            row[x] = QRgba64::fromRgba64(grey, grey, grey, alpha);
        }
    }
    return image.save(QString::fromStdString(path), "PNG") ? path : std::string();
}

std::string EncodeAvif(const std::string& png, const HdrPicture& picture) {
    const std::string avif = png + ".avif";
    const QString cicp = QString("%1/%2/9").arg(kBt2020).arg(picture.transfer);
    return RunTool("avifenc", {"-d", "12", "-y", "444", "--cicp", cicp, "--ignore-icc", "-s", "8",
                               "--min", "0", "--max", "0", "--minalpha", "0", "--maxalpha", "0",
                               QString::fromStdString(png), QString::fromStdString(avif)})
               ? avif
               : std::string();
}

std::string EncodeJxl(const std::string& png, const HdrPicture& picture) {
    const std::string jxl = png + ".jxl";
    const QString space = picture.transfer == kPq ? "RGB_D65_202_Rel_PeQ" : "RGB_D65_202_Rel_HLG";
    return RunTool("cjxl", {QString::fromStdString(png), QString::fromStdString(jxl), "-d", "0",
                            "-x", "color_space=" + space})
               ? jxl
               : std::string();
}

// heif-enc 1.15 writes no colour code points into HEVC files, so libheif's own encoding is
// asked for them: 10 bits, 4:4:4, the code points in the container.
std::string EncodeHeif(const std::string& path, const HdrPicture& picture) {
    struct Free {
        void operator()(heif_context* context) const { heif_context_free(context); }
        void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
        void operator()(heif_image* image) const { heif_image_release(image); }
        void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
        void operator()(heif_encoding_options* options) const {
            heif_encoding_options_free(options);
        }
    };
    const std::unique_ptr<heif_context, Free> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    heif_image* rawImage = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder)
            .code != heif_error_Ok) {
        return {};
    }
    const std::unique_ptr<heif_encoder, Free> encoder(rawEncoder);
    heif_encoder_set_lossless(encoder.get(), 1);
    heif_encoder_set_parameter_string(encoder.get(), "chroma", "444");
    const heif_chroma chroma =
        picture.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
    heif_image_create(picture.width, picture.height, heif_colorspace_RGB, chroma, &rawImage);
    const std::unique_ptr<heif_image, Free> image(rawImage);
    if (!image || heif_image_add_plane(image.get(), heif_channel_interleaved, picture.width,
                                       picture.height, 10)
                          .code != heif_error_Ok) {
        return {};
    }
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const int channels = picture.alpha ? 4 : 3;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::uint16_t grey = Sample(picture.grey(x), 10);
            const std::uint16_t alpha = picture.alpha ? Sample(picture.coverage(x), 10) : 0;
            const std::uint16_t samples[4] = {grey, grey, grey, alpha};
            std::memcpy(plane + std::size_t(stride) * y + x * channels * 2, samples,
                        std::size_t(channels) * 2);
        }
    }
    const std::unique_ptr<heif_color_profile_nclx, Free> nclx(heif_nclx_color_profile_alloc());
    heif_nclx_color_profile_set_color_primaries(nclx.get(), kBt2020);
    heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), picture.transfer);
    heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), 9);
    nclx->full_range_flag = 1;
    heif_image_set_nclx_color_profile(image.get(), nclx.get());
    const std::unique_ptr<heif_encoding_options, Free> options(heif_encoding_options_alloc());
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    options->output_nclx_profile = nclx.get();
    const std::string heic = path + ".heic";
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr)
                .code != heif_error_Ok ||
        heif_context_write_to_file(context.get(), heic.c_str()).code != heif_error_Ok) {
        return {};
    }
    return heic;
}

class HdrDecoding : public ::testing::Test {
  protected:
    // The picture through each format's encoder and our loader, over the default background.
    std::vector<std::pair<std::string, BitmapHandle>> LoadInEveryFormat(const HdrPicture& picture,
                                                                        const std::string& name) {
        const std::string png = WritePng(picture, m_folder / (name + ".png"));
        std::vector<std::pair<std::string, BitmapHandle>> loaded;
        for (const std::string& file :
             {EncodeAvif(png, picture), EncodeHeif(m_folder / name, picture),
              EncodeJxl(png, picture)}) {
            EXPECT_FALSE(file.empty()) << name;
            if (!file.empty()) {
                LoadResult result = m_operations.LoadPictureFile(file, {});
                EXPECT_TRUE(result.bitmap) << file << ": " << LoadStatusName(result.status);
                loaded.emplace_back(file, std::move(result.bitmap));
            }
        }
        return loaded;
    }

    testing::TempFolder m_folder;
    CPictureOperations m_operations;
};

TEST_F(HdrDecoding, GradientsKeepTheirStepsAndReferenceWhiteIsOneLevelInEveryFormat) {
    for (const int transfer : {kPq, kHlg}) {
        SCOPED_TRACE(transfer);
        // Black to reference white over 960 columns, then reference white.
        const double white = transfer == kPq ? kPqReferenceWhite : kHlgReferenceWhite;
        const HdrPicture gradient{.transfer = transfer,
                                  .width = 1024,
                                  .height = 8,
                                  .alpha = false,
                                  .grey = [white](int x) { return white * std::min(x, 959) / 959; },
                                  .coverage = {}};
        std::vector<int> whites;
        for (const auto& [file, picture] :
             LoadInEveryFormat(gradient, transfer == kPq ? "pq" : "hlg")) {
            SCOPED_TRACE(file);
            ASSERT_TRUE(picture);
            std::set<std::uint32_t> levels;
            for (int x = 0; x < 960; ++x) {
                const std::uint32_t pixel = PixelAt(*picture, x, 4) & 0xFFFFFF;
                EXPECT_EQ(pixel, (pixel & 0xFF) * 0x010101u) << x;  // grey stays grey
                levels.insert(pixel & 0xFF);
            }
            // 8-bit samples before the curve gave 148 levels at most; every level from black
            // to reference white is there.
            EXPECT_GE(levels.size(), 200u);
            whites.push_back(static_cast<int>(PixelAt(*picture, 1000, 4) & 0xFF));
            EXPECT_NEAR(whites.back(), kReferenceWhiteLevel, 2);
        }
        ASSERT_EQ(whites.size(), 3u);
        EXPECT_LE(*std::max_element(whites.begin(), whites.end()) -
                      *std::min_element(whites.begin(), whites.end()),
                  2);
    }
}

TEST_F(HdrDecoding, AlphaIsPutOverTheBackgroundAfterToneMapping) {
    // Transparent brightest white, then half-covered and opaque reference white.
    const HdrPicture transparent{
        .transfer = kPq,
        .width = 48,
        .height = 8,
        .alpha = true,
        .grey = [](int x) { return x < 16 ? 1.0 : kPqReferenceWhite; },
        .coverage = [](int x) { return x < 16   ? 0.0
                                       : x < 32 ? 0.5
                                                : 1.0; }};
    const int background = BackgroundColor{}.green;
    for (const auto& [file, picture] : LoadInEveryFormat(transparent, "alpha")) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(picture);
        EXPECT_EQ(PixelAt(*picture, 8, 4), 0xFFF0F0F0u);
        const int opaque = static_cast<int>(PixelAt(*picture, 40, 4) & 0xFF);
        EXPECT_NEAR(opaque, kReferenceWhiteLevel, 2);
        // Half of each, in sRGB's levels.
        EXPECT_NEAR(static_cast<int>(PixelAt(*picture, 24, 4) & 0xFF), (opaque + background) / 2,
                    2);
    }
}

TEST(CicpColour, SdrCodePointsGetAProfileAndHdrOnesAToneMapper) {
    // sRGB in effect needs no profile; other primaries get one.
    EXPECT_TRUE(IccProfileForCicp(1, 13).empty());
    EXPECT_TRUE(IccProfileForCicp(2, 2).empty());
    EXPECT_FALSE(IccProfileForCicp(12, 13).empty());
    EXPECT_FALSE(HdrToneMapperForCicp(9, 13, kPqPeakNits, 10));
    // Code points that name no primaries we know give neither.
    EXPECT_TRUE(IccProfileForCicp(3, 13).empty());
    EXPECT_FALSE(HdrToneMapperForCicp(3, kPq, kPqPeakNits, 10));
    struct Case {
        int transfer;
        unsigned white, bright;  // 10-bit codes: reference white, a highlight above it
    };
    for (const Case& c : {Case{kPq, 594, 767}, Case{kHlg, 767, 921}}) {
        SCOPED_TRACE(c.transfer);
        EXPECT_TRUE(IccProfileForCicp(kBt2020, c.transfer).empty());
        const std::optional<HdrToneMapper> mapper =
            HdrToneMapperForCicp(kBt2020, c.transfer, kPqPeakNits, 10);
        ASSERT_TRUE(mapper);
        const auto level = [&mapper](unsigned code) {
            const unsigned samples[3] = {code, code, code};
            std::uint8_t rgb[3];
            mapper->MapSamples(samples, rgb);
            return static_cast<int>(rgb[1]);
        };
        // Reference white is a light grey; highlights keep their steps above it instead of
        // all clipping to white; the brightest is white; dark tones are not crushed.
        EXPECT_NEAR(level(c.white), kReferenceWhiteLevel, 2);
        EXPECT_GT(level(c.bright), level(c.white) + 10);
        EXPECT_LT(level(c.bright), 255);
        EXPECT_EQ(level(1023), 255);
        EXPECT_EQ(level(0), 0);
        EXPECT_GT(level(300), 30);
    }
}

}  // namespace
}  // namespace fotoshuttle
