#include "convert/HiddenOutput.h"

#include "imaging/CaptureMetadata.h"
#include "imaging/DecoderThreads.h"
#include "imaging/EncoderThreads.h"

namespace fotoshuttle {

DecodedSource DecodeSource(CPictureOperations& operations, const std::string& path,
                           const BackgroundColor& background) {
    DecodedSource source;
    source.path = path;
    source.before = ReadFileSignature(path);
    LoadResult loaded = operations.LoadPictureFile(path, background);
    source.picture = std::move(loaded.bitmap);
    if (!source.picture) {
        source.failure = loaded.status == LoadStatus::Ok ? LoadStatus::NotAPicture : loaded.status;
    }
    return source;
}

HiddenOutput ConvertIntoHiddenFile(CPictureOperations& operations, const PictureTask& task,
                                   const BackgroundColor& background) {
    // Held for the whole picture: a decoder's own threads go only to processors left free.
    const PictureInWork inWork;
    DecodedSource source = DecodeSource(operations, task.sourcePath, background);
    return WriteHiddenOutput(operations, std::move(source), task);
}

HiddenOutput WriteHiddenOutput(CPictureOperations& operations, DecodedSource source,
                               const PictureTask& task) {
    HiddenOutput output;
    output.sourcePath = task.sourcePath;
    output.temporaryPath = task.temporaryPath;
    output.before = source.before;
    output.loaded = source.picture != nullptr;
    output.loadFailure = source.failure;
    if (!output.loaded) {
        return output;
    }
    BitmapHandle picture = std::move(source.picture);
    // Once, before any encoder sees the capture data, so no format can carry the location on.
    if (task.removeLocation && picture->captureMetadata) {
        picture->captureMetadata = WithoutLocation(*picture->captureMetadata);
    }
    if (task.resize) {
        picture = operations.ResizeBitmap(picture.get(), task.width, task.height);
    }
    {
        const EncoderThreads threads(task.encoderThreads);
        output.written = (operations.*task.save)(task.temporaryPath, picture.get()) == 1;
    }
    picture.reset();
    if (!output.written) {
        RemoveFile(task.temporaryPath);
    }
    return output;
}

}  // namespace fotoshuttle
