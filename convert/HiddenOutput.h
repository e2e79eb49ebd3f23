#pragma once

#include <memory>
#include <optional>
#include <string>

#include "convert/SourceFileOperations.h"
#include "imaging/PictureOperations.h"
#include "platform/FileDescriptor.h"

namespace fotoshuttle {

// One source picture as read for a conversion.
struct DecodedSource {
    std::string path;
    // Taken just before the file was read, so a later look can tell whether the picture is
    // still the file's.
    std::optional<FileSignature> before;
    BitmapHandle picture;                 // null when the file did not load
    LoadStatus failure = LoadStatus::Ok;  // why, when it did not
};

// Reads the picture at path through the operations' LoadPictureFile: one read and one decode.
DecodedSource DecodeSource(CPictureOperations& operations, const std::string& path,
                           const BackgroundColor& background);

// What one picture's hidden work needs besides its decoded source.
struct PictureTask {
    std::string sourcePath;
    // The subfolder sourcePath leads through (ReachedEntry), held open as long as the task is.
    std::shared_ptr<const FileDescriptor> sourceFolder;
    // A hidden name in the output folder that nobody else uses.
    std::string temporaryPath;
    SaveRoutine save = nullptr;
    const PictureFormat* outputFormat = nullptr;  // the format save writes
    bool resize = false;
    int width = 0;
    int height = 0;
    // The output carries no trace of where the picture was taken.
    bool removeLocation = false;
    // Threads the encoding may divide its work into (imaging/EncoderThreads.h).
    int encoderThreads = 1;
};

// The result of the hidden work: the source's state before it was read, and either a complete
// output under the task's temporary name or the reason there is none.
struct HiddenOutput {
    std::string sourcePath;
    std::string temporaryPath;
    std::optional<FileSignature> before;
    bool loaded = false;
    LoadStatus loadFailure = LoadStatus::Ok;  // when not loaded
    bool written = false;                     // the temporary file holds the whole output
};

// The part of converting one picture that nobody outside can see, in its steps: decode the
// source, resize it as asked and encode it under the hidden temporary name (removed again when
// writing failed). It touches no name a user or a collector looks at, so it runs on any of the
// batch's workers; what makes the result visible is the batch's, on its own thread and in list
// order. Every step a picture gets on its way belongs here.
HiddenOutput ConvertIntoHiddenFile(CPictureOperations& operations, const PictureTask& task,
                                   const BackgroundColor& background);

// The steps after decoding: resize and encode into the hidden temporary file.
HiddenOutput WriteHiddenOutput(CPictureOperations& operations, DecodedSource source,
                               const PictureTask& task);

}  // namespace fotoshuttle
