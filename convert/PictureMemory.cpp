#include "convert/PictureMemory.h"

#include <algorithm>

#include "imaging/Bitmap.h"
#include "imaging/PictureHeader.h"
#include "platform/AvailableMemory.h"

namespace fotoshuttle {

namespace {

std::uint64_t Sixteenths(std::uint64_t bytes, int sixteenths) {
    return bytes / 16 * static_cast<std::uint64_t>(sixteenths);
}

}  // namespace

PictureMemory EstimatePictureMemory(const PictureTask& task) {
    PictureMemory memory;
    const std::optional<PictureHeader> header = ReadPictureHeader(task.sourcePath);
    if (!header) {
        return memory;  // unreadable: the decoder gives up before it holds anything
    }
    if (header->format == nullptr) {
        // Not a picture (or the start of one still being written): only the file is read.
        memory.peakBytes = header->fileBytes;
        memory.pictureBytes = header->fileBytes;
        return memory;
    }
    if (!header->dimensions) {
        memory.unknown = true;
        return memory;
    }
    const PictureDimensions& size = *header->dimensions;
    if (!IsAcceptablePictureSize(size.width, size.height)) {
        memory.peakBytes = header->fileBytes;  // refused before the picture is allocated
        memory.pictureBytes = header->fileBytes;
        return memory;
    }
    const std::uint64_t decoded = size.PictureBytes();
    const std::uint64_t resized = task.resize
                                      ? std::uint64_t{static_cast<std::uint32_t>(task.width)} *
                                            static_cast<std::uint32_t>(task.height) * 4
                                      : 0;
    const std::uint64_t saved = task.resize ? resized : decoded;
    const int encodeSixteenths =
        task.outputFormat != nullptr ? task.outputFormat->encodeSixteenths : 16;
    // Decoding holds the file, the picture and the decoder's own memory; turning a quarter
    // (once the file is let go) the picture and its turned copy; resizing the picture and its
    // resized copy; encoding the picture it saves and the encoder's memory. Colours are
    // converted in place, with tables of Little CMS far smaller than a picture.
    const std::uint64_t decoding =
        header->fileBytes + decoded + Sixteenths(decoded, header->format->decodeSixteenths);
    const std::uint64_t turning = size.quarterTurn ? 2 * decoded : 0;
    const std::uint64_t resizing = task.resize ? decoded + resized : 0;
    const std::uint64_t encoding = saved + Sixteenths(saved, encodeSixteenths);
    memory.pictureBytes = std::max(decoded, resized);
    memory.peakBytes = std::max({decoding, turning, resizing, encoding});
    return memory;
}

std::uint64_t BatchMemoryBudget() {
    return AvailableMemoryBytes() / 2;
}

bool FitWithinBudget(std::span<const PictureMemory> pictures, std::uint64_t budget) {
    if (pictures.size() <= 1) {
        return true;
    }
    std::uint64_t total = 0;
    for (const PictureMemory& picture : pictures) {
        if (picture.unknown) {
            return false;
        }
        total += picture.peakBytes;
    }
    return total <= budget;
}

}  // namespace fotoshuttle
