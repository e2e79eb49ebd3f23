#include "tests/imaging/ReferenceTools.h"

#include <QProcess>
#include <QStringList>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>

#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/SourceSurgery.h"

namespace fotoshuttle::testing {

bool RunTool(const char* program, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, list);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool RunImageMagick(const std::vector<std::string>& arguments) {
    return RunTool("convert", arguments);
}

BitmapHandle ImageMagickPicture(const std::string& source, const std::vector<std::string>& options,
                                const TempFolder& folder) {
    static std::atomic<int> made{0};
    const std::string output = folder / ("reference" + std::to_string(++made) + ".ppm");
    std::vector<std::string> arguments = {"-quiet", source + "[0]"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Binary PPM: 8-bit RGB, and written much faster than a PNG of a large picture.
    arguments.insert(arguments.end(), {"-strip", "-depth", "8", "PPM:" + output});
    if (!RunImageMagick(arguments)) {
        return nullptr;
    }
    return DecodeWithQt(output, BackgroundColor{});
}

BitmapHandle VipsPicture(const std::string& source, const std::vector<std::string>& options,
                         const TempFolder& folder) {
    static std::atomic<int> made{0};
    const std::string output = folder / ("vips" + std::to_string(++made) + ".png");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start("vips", {"extract_band", QString::fromStdString(source),
                           QString::fromStdString(output), "0", "--n", "4"});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        // Fewer than four bands.
        process.start("vips",
                      {"copy", QString::fromStdString(source), QString::fromStdString(output)});
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            return nullptr;
        }
    }
    return ImageMagickPicture(output, options, folder);
}

BitmapHandle AvifdecPicture(const std::string& source, const std::vector<std::string>& options,
                            const TempFolder& folder) {
    static std::atomic<int> made{0};
    const std::string stem = folder / ("avifdec" + std::to_string(++made));
    // Sixteen bits: avifdec's 8-bit output takes libyuv's path, which leaves limited-range grey
    // unexpanded. libpng refuses to write some profiles (an illuminant not D50): the pixels
    // come without it, and ImageMagick is given the profile read from the file.
    if (!RunTool("avifdec",
                 {"--no-strict", "--ignore-icc", "--depth", "16", source, stem + ".png"})) {
        return nullptr;
    }
    std::vector<std::string> withProfile;
    const std::string profile = PrimaryPictureProfile(ReadFile(source));
    if (!profile.empty()) {
        WriteFile(stem + ".icc", profile);
        withProfile = {"-profile", stem + ".icc"};  // assigned, as the picture has none
    }
    withProfile.insert(withProfile.end(), options.begin(), options.end());
    return ImageMagickPicture(stem + ".png", withProfile, folder);
}

BitmapHandle HeifConvertPicture(const std::string& source, const std::vector<std::string>& options,
                                const TempFolder& folder) {
    static std::atomic<int> made{0};
    const std::string decoded = folder / ("heif-convert" + std::to_string(++made) + ".png");
    if (!RunTool("heif-convert", {"--quiet", source, decoded})) {
        return nullptr;
    }
    // A file of several pictures gives a file each, numbered in the order of the items; in the
    // suites' files the primary picture comes first.
    const std::string first = decoded.substr(0, decoded.size() - 4) + "-1.png";
    return ImageMagickPicture(std::filesystem::exists(decoded) ? decoded : first, options, folder);
}

double Psnr(const Bitmap& a, const Bitmap& b) {
    if (a.width != b.width || a.height != b.height) {
        return 0;
    }
    double squares = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.PixelBytes(); ++i) {
        if (i % 4 != 3) {
            const double difference = static_cast<double>(a.pixels[i]) - b.pixels[i];
            squares += difference * difference;
            ++count;
        }
    }
    if (squares == 0) {
        return std::numeric_limits<double>::infinity();
    }
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / squares);
}

std::string SystemProfile(const std::string& name) {
    return "/usr/share/color/icc/ghostscript/" + name;
}

}  // namespace fotoshuttle::testing
