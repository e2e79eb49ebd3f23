#pragma once

#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle::testing {

// Runs the program with these arguments and waits for it; true when it ended with status 0.
bool RunTool(const char* program, const std::vector<std::string>& arguments);
// Runs ImageMagick's convert with these arguments; true when it succeeded.
bool RunImageMagick(const std::vector<std::string>& arguments);

// What ImageMagick shows of the source's first picture after the options: written as plain
// 8-bit RGB without metadata into a new file in the folder and read back by Qt's reader. Null
// when either step fails.
BitmapHandle ImageMagickPicture(const std::string& source, const std::vector<std::string>& options,
                                const TempFolder& folder);

// What libvips reads of the source (its first picture, turned by the format's own
// orientation), as ImageMagick then shows it after the options: libvips writes a PNG of up to
// 16 bits with the source's colour profile and alpha (the first four bands), ImageMagick
// takes it from there. Null when either step fails.
BitmapHandle VipsPicture(const std::string& source, const std::vector<std::string>& options,
                         const TempFolder& folder);

// What libavif's own decoder, avifdec, shows of an AVIF, as ImageMagick then shows it after the
// options: the pixels as libavif converts them (range, matrix, grey, alpha and depth as the
// file says), carrying the primary picture's ICC profile, and neither turned, mirrored nor
// cropped by the container (avifdec leaves that to its caller). Lenient about the boxes, as
// viewers are. Null when either step fails.
BitmapHandle AvifdecPicture(const std::string& source, const std::vector<std::string>& options,
                            const TempFolder& folder);

// What libheif's own converter, heif-convert, shows of a HEIF or AVIF, as ImageMagick then
// shows it after the options: the primary picture turned, mirrored and cropped by the
// container, with its ICC profile. Null when either step fails.
BitmapHandle HeifConvertPicture(const std::string& source, const std::vector<std::string>& options,
                                const TempFolder& folder);

// Peak signal-to-noise ratio of the colour channels, in dB: infinite for equal pictures,
// 0 when the sizes differ.
double Psnr(const Bitmap& a, const Bitmap& b);

// One of the colour profiles of Debian's libgs-common: "srgb.icc", "a98.icc" (Adobe RGB
// 1998), "default_cmyk.icc", "default_gray.icc" ...
std::string SystemProfile(const std::string& name);

}  // namespace fotoshuttle::testing
