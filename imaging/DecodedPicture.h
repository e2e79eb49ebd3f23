#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "imaging/CaptureMetadata.h"
#include "imaging/ColourConversion.h"
#include "imaging/LoadStatus.h"
#include "imaging/Orientation.h"

namespace fotoshuttle {

// A codec's result: the pixels as the file stores them, and what it says about showing them.
// The stages after decoding (colour, orientation) turn it into the picture a viewer shows.
struct DecodedPicture {
    // Every failure, and a picture without anything to add, is a plain load result.
    DecodedPicture(LoadResult loaded)  // NOLINT(google-explicit-constructor)
        : bitmap(std::move(loaded.bitmap)), status(loaded.status) {}

    // Takes the source's EXIF block (JPEG APP1, PNG eXIf): its orientation, and the block
    // itself for the outputs that keep it.
    void TakeExif(const std::uint8_t* exif, std::size_t size) {
        orientation = ReadExifOrientation(exif, size);
        captureMetadata = std::make_shared<CaptureMetadata>();
        captureMetadata->exif.assign(exif, exif + size);
    }

    BitmapHandle bitmap;  // set exactly when status is Ok
    LoadStatus status;
    SourceColour colour;
    // The decoder made the colours sRGB itself (tile by tile, say); colour is then empty.
    bool coloursConverted = false;
    int orientation = kUpright;
    std::shared_ptr<CaptureMetadata> captureMetadata;  // null when the source has none
};

}  // namespace fotoshuttle
