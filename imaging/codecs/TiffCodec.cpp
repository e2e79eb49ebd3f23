#include "imaging/codecs/TiffCodec.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/CaptureMetadata.h"
#include "imaging/FileBytes.h"
#include "imaging/RowConversion.h"
#include "imaging/codecs/LzwEncoder.h"
#include "imaging/codecs/TiffDataCheck.h"
#include "imaging/codecs/TiffSamples.h"

namespace fotoshuttle {

namespace {

// Beyond the largest picture's pixels, so a legitimate single-strip picture still reads.
constexpr tmsize_t kMaxSingleAllocation =
    static_cast<tmsize_t>(kMaxPicturePixels * 4 + (std::uint64_t{64} << 20));

// The source read through its descriptor where libtiff asks, never mapped.
struct StreamedFile {
    const SourceFile& file;
    std::uint64_t position = 0;
};

tmsize_t ReadStreamed(thandle_t handle, void* buffer, tmsize_t length) {
    auto* streamed = static_cast<StreamedFile*>(handle);
    if (length <= 0) {
        return 0;
    }
    const std::int64_t got =
        streamed->file.ReadAt(streamed->position, buffer, static_cast<std::size_t>(length));
    if (got < 0) {
        return -1;
    }
    streamed->position += static_cast<std::uint64_t>(got);
    return static_cast<tmsize_t>(got);
}

tmsize_t RefuseWrite(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t SeekStreamed(thandle_t handle, toff_t offset, int whence) {
    auto* streamed = static_cast<StreamedFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = streamed->position;
    } else if (whence == SEEK_END) {
        base = streamed->file.size;
    }
    // Seeking past the end is allowed; reads there return nothing.
    streamed->position = base + offset;
    return streamed->position;
}

int CloseNothing(thandle_t) {
    return 0;
}
toff_t SizeOfStreamed(thandle_t handle) {
    return static_cast<StreamedFile*>(handle)->file.size;
}

int NoMap(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapNothing(thandle_t, void*, toff_t) {}

// libtiff's messages would go to stderr; a failure is told by the results instead.
int IgnoreMessage(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OpenOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

std::unique_ptr<TIFFOpenOptions, OpenOptionsDeleter> QuietOptions() {
    std::unique_ptr<TIFFOpenOptions, OpenOptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (options) {
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxSingleAllocation);
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), IgnoreMessage, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreMessage, nullptr);
    }
    return options;
}

tmsize_t ReadOutput(thandle_t handle, void* buffer, tmsize_t length) {
    return static_cast<OutputFile*>(handle)->Read(buffer, static_cast<std::size_t>(length));
}
tmsize_t WriteOutput(thandle_t handle, void* buffer, tmsize_t length) {
    auto* out = static_cast<OutputFile*>(handle);
    return length >= 0 && out->Write(buffer, static_cast<std::size_t>(length)) ? length : -1;
}
toff_t SeekOutput(thandle_t handle, toff_t offset, int whence) {
    const off_t result = static_cast<OutputFile*>(handle)->Seek(static_cast<off_t>(offset), whence);
    return result < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(result);
}
toff_t SizeOfOutput(thandle_t handle) {
    const off_t size = static_cast<OutputFile*>(handle)->Size();
    return size < 0 ? 0 : static_cast<toff_t>(size);
}
// The layout nearly every RGB TIFF has: 8-bit red, green, blue interleaved in strips.
// Read strip by strip, it decodes in a third of the time of the general RGBA reader, to the
// same pixels.
bool IsPlainRgb(TIFF* tiff) {
    std::uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, format = 0;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    return TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
           photometric == PHOTOMETRIC_RGB && bits == 8 && samples == 3 && extraCount == 0 &&
           format == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff);
}

bool ReadPlainRgb(TIFF* tiff, Bitmap& bitmap) {
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const auto height = static_cast<std::uint32_t>(bitmap.height);
    if (rowsPerStrip == 0 || rowsPerStrip > height) {
        rowsPerStrip = height;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(bitmap.width) * 3;
    if (TIFFScanlineSize64(tiff) != static_cast<std::uint64_t>(rowBytes)) {
        return false;
    }
    const std::size_t stripBytes = rowBytes * rowsPerStrip;
    std::unique_ptr<std::uint8_t[]> strip(new (std::nothrow) std::uint8_t[stripBytes]);
    if (!strip) {
        return false;
    }
    for (std::uint32_t first = 0; first < height; first += rowsPerStrip) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - first);
        const tmsize_t wanted = static_cast<tmsize_t>(rowBytes * rows);
        const tstrip_t index = TIFFComputeStrip(tiff, first, 0);
        if (TIFFReadEncodedStrip(tiff, index, strip.get(), wanted) != wanted) {
            return false;
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint8_t* in = strip.get() + rowBytes * r;
            std::uint8_t* out = bitmap.TopDownRow(static_cast<int>(first + r));
            for (int x = 0; x < bitmap.width; ++x, in += 3, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 255;
            }
        }
    }
    return true;
}

// libtiff's general reader, rows as stored: the orientation is the next stage's to apply.
bool ReadRgbaAsStored(TIFF* tiff, Bitmap& bitmap) {
    char message[1024] = {};
    TIFFRGBAImage image{};
    if (TIFFRGBAImageBegin(&image, tiff, 1, message) != 1) {
        return false;
    }
    image.orientation = ORIENTATION_TOPLEFT;
    image.req_orientation = ORIENTATION_BOTLEFT;
    // Each pixel a little-endian word of r, g, b, a: in memory exactly the bytes r g b a,
    // premultiplied, and bottom row first as asked.
    const bool read =
        TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t*>(bitmap.pixels.get()),
                         static_cast<std::uint32_t>(bitmap.width),
                         static_cast<std::uint32_t>(bitmap.height)) == 1;
    TIFFRGBAImageEnd(&image);
    return read;
}

// What the directory says of showing the pixels: orientation and colour profile.
void ReadOrientationAndProfile(TIFF* tiff, DecodedPicture& picture) {
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    picture.orientation = orientation;
    std::uint32_t profileBytes = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileBytes, &profile) == 1 &&
        profile != nullptr && profileBytes > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(profile);
        picture.colour.iccProfile.assign(bytes, bytes + profileBytes);
    }
}

// A camera's EXIF, for the outputs that keep it; only read when the file has an EXIF or GPS
// directory. exiv2 needs the whole file for it, which is read and let go again before the
// picture's memory is set aside.
std::shared_ptr<CaptureMetadata> ReadCaptureMetadata(TIFF* tiff, const SourceFile& file) {
    toff_t directory = 0;
    if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &directory) != 1 &&
        TIFFGetField(tiff, TIFFTAG_GPSIFD, &directory) != 1) {
        return nullptr;
    }
    FileBytes bytes;
    if (ReadFileBytes(file, bytes) != LoadStatus::Ok) {
        return nullptr;
    }
    return ReadTiffCaptureMetadata(bytes.data.get(), bytes.size);
}

}  // namespace

DecodedPicture DecodeTiff(const SourceFile& file, const BackgroundColor& background) {
    if (!TiffFirstDirectoryInside(file)) {
        return LoadFailure(LoadStatus::Truncated);
    }
    auto options = QuietOptions();
    if (!options) {
        return LoadFailure(LoadStatus::OutOfMemory);
    }
    StreamedFile streamed{file};
    // "m": libtiff must not map the file either.
    TiffHandle tiff(TIFFClientOpenExt("picture", "rm", &streamed, ReadStreamed, RefuseWrite,
                                      SeekStreamed, CloseNothing, SizeOfStreamed, NoMap,
                                      UnmapNothing, options.get()));
    if (!tiff) {
        return LoadFailure(LoadStatus::Damaged);
    }
    std::uint32_t width = 0, height = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
        return LoadFailure(LoadStatus::Damaged);
    }
    if (!IsAcceptablePictureSize(width, height)) {
        return LoadFailure(LoadStatus::TooLarge);
    }
    DecodedPicture picture(LoadResult{nullptr, LoadStatus::Ok});
    ReadOrientationAndProfile(tiff.get(), picture);
    const bool samplesHere = NeedsSampleReader(tiff.get(), !picture.colour.iccProfile.empty());
    char message[1024] = {};
    if (!samplesHere && TIFFRGBAImageOK(tiff.get(), message) != 1) {
        return LoadFailure(LoadStatus::Unsupported);
    }
    const LoadStatus stripData = CheckTiffStripData(tiff.get(), file.size);
    if (stripData != LoadStatus::Ok) {
        return LoadFailure(stripData);
    }
    picture.captureMetadata = ReadCaptureMetadata(tiff.get(), file);
    std::uint16_t bitsPerSample = 1, samplesPerPixel = 1;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    BitmapHandle bitmap = CreateBitmap(static_cast<int>(width), static_cast<int>(height),
                                       bitsPerSample * samplesPerPixel);
    if (!bitmap) {
        return LoadFailure(LoadStatus::OutOfMemory);
    }
    if (samplesHere) {
        const LoadStatus status = ReadTiffSamples(tiff.get(), *bitmap, background, picture.colour);
        if (status != LoadStatus::Ok) {
            return LoadFailure(status);
        }
    } else if (IsPlainRgb(tiff.get())) {
        if (!ReadPlainRgb(tiff.get(), *bitmap)) {
            return LoadFailure(LoadStatus::Damaged);
        }
    } else {
        if (!ReadRgbaAsStored(tiff.get(), *bitmap)) {
            return LoadFailure(LoadStatus::Damaged);
        }
        FinishDecodedPixels(*bitmap, DecodedLayout::BottomUpRgbaPremultiplied, background);
        std::uint16_t photometric = 0;
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        picture.colour.grey =
            photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    }
    picture.bitmap = std::move(bitmap);
    return picture;
}

bool EncodeTiff(const Bitmap& bitmap, OutputFile& out) {
    auto options = QuietOptions();
    if (!options) {
        return false;
    }
    TiffHandle tiff(TIFFClientOpenExt("output", "w", &out, ReadOutput, WriteOutput, SeekOutput,
                                      CloseNothing, SizeOfOutput, NoMap, UnmapNothing,
                                      options.get()));
    if (!tiff) {
        return false;
    }
    TIFF* t = tiff.get();
    const std::size_t rowBytes = static_cast<std::size_t>(bitmap.width) * 3;
    // About 128 KiB of pixels per strip: few strips, each a fresh LZW table.
    const auto rowsPerStrip = static_cast<std::uint32_t>(std::clamp<std::size_t>(
        (std::size_t{128} << 10) / rowBytes, 1, static_cast<std::size_t>(bitmap.height)));
    const bool tagged =
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bitmap.width)) &&
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bitmap.height)) &&
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) &&
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
        // Differences of neighbouring pixels halve a photograph's LZW data.
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (!tagged) {
        return false;
    }
    // Strips are differenced and compressed here, then written as they are.
    const std::size_t stripBytes = rowBytes * rowsPerStrip;
    std::unique_ptr<std::uint8_t[]> strip(new (std::nothrow) std::uint8_t[stripBytes]);
    std::unique_ptr<std::uint8_t[]> encoded(
        new (std::nothrow) std::uint8_t[LzwEncoder::MaxEncodedBytes(stripBytes)]);
    LzwEncoder encoder;
    if (!strip || !encoded || !encoder.Init()) {
        return false;
    }
    const auto height = static_cast<std::uint32_t>(bitmap.height);
    for (std::uint32_t first = 0, index = 0; first < height; first += rowsPerStrip, ++index) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - first);
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t* row = strip.get() + rowBytes * r;
            BgraRowToRgb(bitmap.TopDownRow(static_cast<int>(first + r)), row, bitmap.width);
            for (std::size_t i = rowBytes - 1; i >= 3; --i) {
                row[i] = static_cast<std::uint8_t>(row[i] - row[i - 3]);
            }
        }
        const std::size_t size = encoder.EncodeStrip(strip.get(), rowBytes * rows, encoded.get());
        if (TIFFWriteRawStrip(t, index, encoded.get(), static_cast<tmsize_t>(size)) < 0) {
            return false;
        }
    }
    if (TIFFFlush(t) != 1) {
        return false;
    }
    return !out.Failed();
}

}  // namespace fotoshuttle
