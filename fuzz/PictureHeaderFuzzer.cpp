// Fuzz target for the header readers, which a batch runs on its workers on whatever lands in
// the input folder: the bytes become a real file (in memory), every format's reader reads it
// whatever its signature, and ReadPictureHeader reads it as a batch does. Readers follow
// offsets from the file anywhere up to 2^64; none may read outside what it was given, and a
// size they declare is never empty.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/ScratchFolder.h"
#include "imaging/PictureFormats.h"
#include "imaging/PictureHeader.h"
#include "platform/FileDescriptor.h"

namespace {

void CheckDimensions(const std::optional<fotoshuttle::PictureDimensions>& dimensions) {
    if (dimensions && (dimensions->width == 0 || dimensions->height == 0)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fotoshuttle::fuzzing::WriteScratchFile("picture", data, size);
    const fotoshuttle::FileDescriptor file(
        path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen()) {
        return 0;
    }
    for (const auto need :
         {fotoshuttle::HeaderBytes::Need::SizeAndTurn, fotoshuttle::HeaderBytes::Need::SizeOnly}) {
        const fotoshuttle::HeaderBytes bytes(file.get(), need);
        for (const fotoshuttle::PictureFormat& format : fotoshuttle::PictureFormats()) {
            if (format.readDimensions != nullptr) {
                CheckDimensions(format.readDimensions(bytes));
            }
        }
    }
    const std::optional<fotoshuttle::PictureHeader> header = fotoshuttle::ReadPictureHeader(path);
    if (!header || header->fileBytes != size ||
        header->format != fotoshuttle::FindFormatByContent(data, size)) {
        std::abort();
    }
    CheckDimensions(header->dimensions);
    return 0;
}
