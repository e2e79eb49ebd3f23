// Fuzz target for the header readers, which a batch runs on its workers on whatever lands in
// the input folder: the bytes become a real (in-memory) file, every format's reader reads it
// whatever its signature, and ReadPictureHeader reads it as a batch does. Readers follow
// offsets from the file anywhere up to 2^64; none may read outside what it was given, and a
// size they declare is never empty.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/PictureFormats.h"
#include "imaging/PictureHeader.h"
#include "platform/FileDescriptor.h"

namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    return fotoshuttle::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(data), size));
}

void CheckDimensions(const std::optional<fotoshuttle::PictureDimensions>& dimensions) {
    if (dimensions && (dimensions->width == 0 || dimensions->height == 0)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("fuzz-header", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (WriteAll(fd, data, size)) {
        for (const auto need : {fotoshuttle::HeaderBytes::Need::SizeAndTurn,
                                fotoshuttle::HeaderBytes::Need::SizeOnly}) {
            const fotoshuttle::HeaderBytes bytes(fd, need);
            for (const fotoshuttle::PictureFormat& format : fotoshuttle::PictureFormats()) {
                if (format.readDimensions != nullptr) {
                    CheckDimensions(format.readDimensions(bytes));
                }
            }
        }
        const std::optional<fotoshuttle::PictureHeader> header =
            fotoshuttle::ReadPictureHeader("/proc/self/fd/" + std::to_string(fd));
        if (!header || header->fileBytes != size ||
            header->format != fotoshuttle::FindFormatByContent(data, size)) {
            std::abort();
        }
        CheckDimensions(header->dimensions);
    }
    ::close(fd);
    return 0;
}
