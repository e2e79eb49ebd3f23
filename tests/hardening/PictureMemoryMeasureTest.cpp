// What the batch expects a conversion to hold, learned from the header, against what the
// conversion is measured to hold: the process's peak resident size around it. The estimate
// must cover the peak (the batch runs pictures side by side on it) without going far beyond it,
// and count at least the largest picture the conversion really holds.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QImage>
#include <QProcess>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <string>

#include "convert/HiddenOutput.h"
#include "convert/PictureMemory.h"
#include "imaging/PictureFormats.h"
#include "tests/convert/ConversionTestSupport.h"
#include "tests/hardening/ProcessMemory.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle::testing {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

bool RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The deepest pictures HEIF and AVIF hold, 12 bits 4:4:4 with alpha, as their encoders write
// them from a 16-bit PNG: their decoders hold the most beside the picture.
void WriteDeepHeifAndAvif(const std::string& heic, const std::string& avif, int width, int height) {
    QImage image(width, height, QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const auto level = [](int value, int range) {
                return static_cast<std::uint16_t>(std::uint64_t{65535} * value / range);
            };
            row[x] = QRgba64::fromRgba64(level(x, width), level(y, height),
                                         level(x + y, width + height), level(width - x, width));
        }
    }
    const QString png = QString::fromStdString(avif + ".png");
    ASSERT_TRUE(image.save(png, "PNG"));
    ASSERT_TRUE(RunTool("avifenc",
                        {"-d", "12", "-y", "444", "-s", "10", png, QString::fromStdString(avif)}));
    ASSERT_TRUE(RunTool("heif-enc", {"-b", "12", "-p", "chroma=444", "-q", "50", png, "-o",
                                     QString::fromStdString(heic)}));
}

TEST(PictureMemoryMeasured, TheEstimateCoversThePeakOfEachConversion) {
    if (UnderSanitizer() || !ResetPeakResidentBytes()) {
        GTEST_SKIP() << "no meaningful peak resident size here";
    }
    // Every large block straight from the system and back to it when freed, so that each
    // conversion's peak shows in the resident size rather than in memory kept from the last.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    TempFolder folder;
    // 2400 x 1800: a picture of 16.5 MiB, far above the libraries' own small needs.
    for (const char* source : {"photo.jpg", "photo.png", "photo.bmp", "photo.gif", "photo.tif"}) {
        WritePicture(folder / source, 2400, 1800);
    }
    WriteDeepHeifAndAvif(folder / "deep.heic", folder / "deep.avif", 1600, 1200);
    const std::string turned = std::string(FOTOSHUTTLE_CORPUS_DIR) +
                               "/jpeg-exif-orientation/Portrait_6.jpg";  // 1800 x 1200
    struct Case {
        std::string source;
        const char* output;
        int width = 0;  // resized to width x height when set
        int height = 0;
    };
    const Case cases[] = {
        {folder / "photo.jpg", ".jpg"},
        {folder / "photo.jpg", ".png"},
        {folder / "photo.png", ".tif"},
        {folder / "photo.bmp", ".gif"},
        {folder / "photo.gif", ".bmp"},
        {folder / "photo.tif", ".jpg"},
        {folder / "photo.jpg", ".avif"},
        {folder / "photo.jpg", ".tif", 4800, 3600},  // enlarged
        {folder / "photo.png", ".png", 600, 450},    // reduced
        {turned, ".png"},
        {turned, ".jpg", 3000, 4000},
        {folder / "deep.heic", ".bmp"},
        {folder / "deep.avif", ".bmp"},
    };
    CPictureOperations operations;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " to " + c.output);
        PictureTask task;
        task.sourcePath = c.source;
        task.temporaryPath = folder / (std::string(".output") + c.output);
        task.outputFormat = FindFormatByOutputExtension(c.output);
        ASSERT_NE(task.outputFormat, nullptr);
        task.save = task.outputFormat->save;
        task.resize = c.width > 0;
        task.width = c.width;
        task.height = c.height;
        const PictureMemory estimate = EstimatePictureMemory(task);

        ResetPeakResidentBytes();
        const std::uint64_t before = ResidentBytes();
        const HiddenOutput output = ConvertIntoHiddenFile(operations, task, {});
        const std::uint64_t peak = PeakResidentBytes() - before;

        ASSERT_TRUE(output.written);
        std::printf("[ memory   ] %s -> %s%s: peak %llu KiB, estimate %llu KiB\n",
                    c.source.substr(c.source.rfind('/') + 1).c_str(), c.output,
                    task.resize ? " resized" : "", static_cast<unsigned long long>(peak / 1024),
                    static_cast<unsigned long long>(estimate.peakBytes / 1024));
        EXPECT_FALSE(estimate.unknown);
        // Beside the picture's own memory, libraries keep a little of their own (tables,
        // buffers of a few rows): up to 2 MiB of it is not the estimate's business.
        EXPECT_LE(peak, estimate.peakBytes + 2 * kMiB);
        // A safe budget, yet not a lavish one: an estimate far above the peak runs pictures one
        // at a time that would have fit side by side. Today's come within 1.4 times the peak.
        EXPECT_LE(estimate.peakBytes, 2 * peak + 2 * kMiB);
        EXPECT_GE(peak, estimate.pictureBytes);
        ::unlink(task.temporaryPath.c_str());
    }
}

}  // namespace
}  // namespace fotoshuttle::testing
