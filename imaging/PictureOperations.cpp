#include "imaging/PictureOperations.h"

#include "imaging/CaptureMetadata.h"
#include "imaging/OutputFile.h"
#include "imaging/PictureDecoder.h"
#include "imaging/Resampling.h"

namespace fotoshuttle {

LoadResult CPictureOperations::LoadPictureFile(const std::string& path,
                                               const BackgroundColor& background) {
    return DecodePictureFile(path, background);
}

int CPictureOperations::SaveAsBmp(const std::string& path, const Bitmap* bitmap) {
    return SaveInFormat(path, bitmap, "BMP");
}

int CPictureOperations::SaveAsPng(const std::string& path, const Bitmap* bitmap) {
    return SaveInFormat(path, bitmap, "PNG");
}

int CPictureOperations::SaveAsJpeg(const std::string& path, const Bitmap* bitmap) {
    return SaveInFormat(path, bitmap, "JPEG");
}

int CPictureOperations::SaveAsGif(const std::string& path, const Bitmap* bitmap) {
    return SaveInFormat(path, bitmap, "GIF");
}

int CPictureOperations::SaveAsTiff(const std::string& path, const Bitmap* bitmap) {
    return SaveInFormat(path, bitmap, "TIFF");
}

int CPictureOperations::SaveAsWebp(const std::string& path, const Bitmap* bitmap) {
    return SaveInFormat(path, bitmap, "WEBP");
}

int CPictureOperations::SaveAsEmf(const std::string& path, const Bitmap* bitmap) {
    return SaveInFormat(path, bitmap, "EMF");
}

int CPictureOperations::SaveAsAvif(const std::string& path, const Bitmap* bitmap) {
    return SaveInFormat(path, bitmap, "AVIF");
}

int CPictureOperations::GetEncoderClsid(const std::string& mimeType, EncoderId* clsid) {
    if (clsid == nullptr) {
        return -1;
    }
    const auto encoders = FormatsWithEncoder();
    for (std::size_t position = 0; position < encoders.size(); ++position) {
        if (encoders[position]->mimeType == mimeType) {
            *clsid = encoders[position]->encoderId;
            return static_cast<int>(position);
        }
    }
    return -1;
}

BitmapHandle CPictureOperations::ResizeBitmap(const Bitmap* source, int newWidth, int newHeight) {
    BitmapHandle resized = ResampleBilinear(source, newWidth, newHeight);
    if (resized) {
        resized->captureMetadata = source->captureMetadata;
    }
    return resized;
}

int CPictureOperations::SaveInFormat(const std::string& path, const Bitmap* bitmap,
                                     std::string_view formatName) {
    const PictureFormat* format = FindFormatByName(formatName);
    EncoderId id;
    if (format == nullptr || GetEncoderClsid(std::string(format->mimeType), &id) < 0) {
        return 0;
    }
    const PictureFormat* encoder = FindFormatByEncoder(id);
    if (encoder == nullptr || !IsUsableBitmap(bitmap)) {
        return 0;
    }
    OutputFile out;
    if (!out.Open(path)) {
        return 0;
    }
    if (!encoder->encode(*bitmap, out)) {
        return 0;  // out's destructor removes the temporary file
    }
    if (encoder->keepsCaptureMetadata && bitmap->captureMetadata &&
        !(out.Flush() && WriteCaptureMetadata(out.TemporaryPath(), *bitmap->captureMetadata,
                                              bitmap->width, bitmap->height))) {
        // The metadata could not be written and may have left the file half rewritten: the
        // picture is written again, without it.
        if (!out.Restart() || !encoder->encode(*bitmap, out)) {
            return 0;
        }
    }
    return out.Commit() ? 1 : 0;
}

}  // namespace fotoshuttle
